// Bytes the supervisory loop writes to the display per second, against the floor: the
// bytes of the pixels that changed on the screen from one pass to the next. The loop runs
// as the station runs it, 25 passes a second in real time, on a station record in the
// generic use mode: the idle main screen (the clock moves once a second), the main
// screen with both needles and their values moving every pass, and the plot with a trace
// that changes every pass. A page change copies a whole screen; none happens here, so the
// floor is the changed pixels alone. Prints its own lines, not Google Benchmark's table.
//
//   bench_screen_bytes [SECONDS]      (each case, default 10)
#include "alarms/alarms.h"
#include "app/timer.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "ui/menu.h"
#include "ui/menustates.h"
#include "ui/spectrum.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace {

struct Station {
    Kovasetup setup{};
    std::mutex serMut;
    SpectrumBlock spectrum{};
    std::unique_ptr<works> rec = std::make_unique<works>();
    works* w = rec.get();
    Framebuffer* fb = fbCreate(800, 480, 32);
    Station()
    {
        w->setup = &setup;
        w->trx.serMut = &serMut;
        w->trx.spectrum = &spectrum;
        InitGlobalVar(w);
        initSetup(w);
        initAlarmCatalogue(w);
        InitGrid();
        InitMenuKova(w);
        w->ui.fb = fb;
        w->station.modeWorkIdx.store(USE_MODE_GENERIC);
        w->station.bankRowIdx.store(-1);
        w->net.lanInfoBusy.store(1);  // no network check thread
        w->ui.lastKeyTime.store(std::time(nullptr));
        w->frequency.store(14070000);
        w->meas.tempBoard.store(31.5);
        w->meas.rawCurrent.store(2400);
        w->input.auxReply[3].store(160);
        // A picture with detail in every pixel, as the page pictures have.
        for (int i = 0; i < fb->size; ++i)
            fb->background[i] = static_cast<uint8_t>((i / 4 % 800) * 3 + i / 3200);
        fbBackgroundChanged(fb);
    }
    ~Station() { fbFree(fb); }
};

struct Figures {
    double shown = 0, changed = 0;  // bytes per second
};

// `seconds` of real-time passes; `step` changes the record before each pass.
Figures run(Station& s, int seconds, const std::function<void(works*, int)>& step)
{
    works* w = s.w;
    Framebuffer* fb = s.fb;
    TimerState st;
    st.lastTick = clk::now();
    // One pass to settle the page (its first frame is whole).
    step(w, 0);
    timerPass(w, &st, std::time(nullptr));
    timerTick(w, &st);
    std::vector<uint8_t> before(fb->screen, fb->screen + fb->size);
    const unsigned long long shown0 = fb->bytesShown.load();
    unsigned long long changed = 0;
    const auto t0 = std::chrono::steady_clock::now();
    int pass = 1;
    while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(seconds)) {
        step(w, pass++);
        timerPass(w, &st, std::time(nullptr));
        for (int i = 0; i < fb->size; i += 4)
            if (std::memcmp(fb->screen + i, before.data() + i, 4) != 0) {
                changed += 4;
                std::memcpy(before.data() + i, fb->screen + i, 4);
            }
        timerTick(w, &st);
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    return {static_cast<double>(fb->bytesShown.load() - shown0) / t, static_cast<double>(changed) / t};
}

void report(const char* what, const Figures& f)
{
    std::printf("%-36s %10.0f B/s to the screen, %10.0f B/s of changed pixels: %.2f x the floor (goal: at most 2)\n",
                what, f.shown, f.changed, f.changed > 0 ? f.shown / f.changed : 0.0);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    setInstallRoot("");
    LogCapture quiet;
    ShellRecorder noCommands;  // the processor temperature and the like are not asked for
    loadStationFonts();
    TTFLoad("/usr/share/fonts/truetype/paratype/PTS55F.ttf", 22, 2);
    TTFLoad("/usr/share/fonts/truetype/paratype/PTS75F.ttf", 24, 4);
    {
        Station s;
        s.w->ui.viewPage.store(1);
        report("idle main screen", run(s, seconds, [](works*, int) {}));
    }
    {
        Station s;
        s.w->ui.viewPage.store(1);
        report("main screen, needles moving", run(s, seconds, [](works* w, int pass) {
                   w->meas.pwrFwd.store(30 + 25 * std::sin(pass * 0.15));
                   w->meas.pwrRefl.store(3 + 2 * std::sin(pass * 0.1));
               }));
    }
    {
        Station s;
        s.w->ui.viewPage.store(4);
        setPlotView(s.w, 16, 160000, 854);
        report("plot, trace changing every pass", run(s, seconds, [&s](works*, int pass) {
                   std::lock_guard<std::mutex> g(s.serMut);
                   for (int i = 0; i < kSpectrumPoints; ++i)
                       s.spectrum.plot[i] = static_cast<float>(-110 + 6 * std::sin(i * 0.3 + pass) +
                                                               (i % 97 == pass % 97 ? 50 : 0));
               }));
    }
    ttfUnloadAll();
    return 0;
}
