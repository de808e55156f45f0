// The page redraw: the menu state's row says what is drawn over the main screen.
#include "ui/redraw.h"

#include "core/works.h"
#include "ui/mainscreen.h"
#include "ui/menustates.h"
#include "ui/pages.h"

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
} // namespace

// The captions are refreshed before the button bar is drawn, or it would show the texts of the
// previous pass.
void LoadButtons(works* w, TrxParams params)
{
    const int state = w->ui.menuState.load(relaxed);
    const MenuStateRow* row = menuStateRow(state);
    refreshDynamicCaptions(w);
    drawButtonBar(w, state, row && row->offersAlarmReset);
    DrawParameters(w);
    DrawError(w);
    ViewStatusInfo(w, params);
    ViewStatusTX(w);
}

void DrawParameters(works* w)
{
    if (w->errorState.load(relaxed) > 0)
        return;
    const MenuStateRow* row = menuStateRow(w->ui.menuState.load(relaxed));
    if (row && row->page) {
        row->page(w);
        return;
    }
    // Reached only when the menu state has no page of its own. The order of the tests is the
    // precedence: a firmware request hides the other pages, and with both page bits set (6) the
    // memory page wins.
    const int screen = w->ui.screenFlags.load(relaxed);
    if (w->ui.serviceFlags.load(relaxed) & SERVICE_FW_REQUEST)
        drawFirmwareNotice(w);
    else if (screen & SCREEN_MEMORY)
        drawMemoryPage(w);
    else if (screen & SCREEN_FILTERS)
        drawFilterPage(w);
    else if (screen != SCREEN_INFO)
        drawStatusStrip(w);
}
