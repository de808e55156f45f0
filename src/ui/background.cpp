// The background pictures of the view pages and of the pages over the main screen.
#include "ui/background.h"

#include "core/setupblock.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "ui/spectrum.h"

#include <cstdio>
#include <mutex>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

void loadBackground(works* w, const char* name)
{
    const std::lock_guard<std::recursive_mutex> frame(w->ui.frameLock);
    std::snprintf(w->ui.backImageName, sizeof w->ui.backImageName, "%s", name);
    getPng(w, 1);
    fbSetBack(w->ui.fb);
}

void SetWorkImg(works* w)
{
    const bool big = w->id.hwVariant.load(relaxed) == '1';
    switch (w->ui.viewPage.load(relaxed)) {
    case 2:
        loadBackground(w, big ? "img3b" : "img3");
        break;
    case 4:
        setPlotView(w, 16, 160000, 854);
        loadBackground(w, "m5a");
        break;
    case 5:
        setPlotView(w, 8, 80000, 427);
        loadBackground(w, "m5a");
        break;
    default:  // views 1 and 3 (and a view page out of range) show the power meters
        loadBackground(w, big ? "img1b" : "img1");
        break;
    }
    if (w->station.modeWorkIdx.load(relaxed) != USE_MODE_VEK && w->setup)
        setSetupCell(w->setup, CELL_SERIAL, '0');
}

int EscFromStatus(works* w)
{
    if (!(w->ui.screenFlags.load(relaxed) & SCREEN_INFO))
        return 0;
    w->ui.screenFlags.fetch_and(~SCREEN_INFO);
    SetWorkImg(w);
    return 1;
}
