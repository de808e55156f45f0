// One frame of the main screen as the supervisory loop draws it, against the two
// full-screen copies of 1.5 MB a frame cost before the copies carried only the bands
// drawn (what a page change still costs). Three frames: about 60 strings in mixed
// slots with the needles (the lettering alone); the station's own main-screen pass
// (restore the background, the meters' needles and captions, the buttons, the status
// strip, six alarm boxes, the TX box, the frequency, show it); and the spectrum pass
// (the same with the plot's grid, labels and trace instead of the meters). Prints each
// frame's cost as a ratio to the floor; the main-screen pass also as the loop composes it,
// a retained frame, idle and with the needles moving. BM_ButtonsOnly is LoadButtons alone on a warm
// buffer: what the buttons, strip, alarm boxes and TX box cost without the copies.
#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "links/trxparams.h"
#include "platform/log.h"
#include "platform/root.h"
#include "ui/mainscreen.h"
#include "ui/menu.h"
#include "ui/menustates.h"
#include "ui/redraw.h"
#include "ui/spectrum.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {
Framebuffer* screen()
{
    static Framebuffer* fb = [] {
        setInstallRoot("");
        LogCapture quiet;
        loadStationFonts();
        // The two ParaType faces from the host's own package, where the board has them
        // under /opt/fonts.
        TTFLoad("/usr/share/fonts/truetype/paratype/PTS55F.ttf", 22, 2);
        TTFLoad("/usr/share/fonts/truetype/paratype/PTS75F.ttf", 24, 4);
        Framebuffer* f = fbCreate(800, 480, 32);
        for (int i = 0; i < f->size; ++i)
            f->background[i] = static_cast<uint8_t>(i * 7);
        return f;
    }();
    return fb;
}

struct Label {
    int slot, x, y;
    const char* text;
};

// What a busy main screen carries: status line, meter captions and values, frequency,
// status strip, temperatures, six two-line buttons and a row of alarm boxes.
const std::vector<Label> kLabels = {
    {6, 25, 17, "IW2ABC"}, {6, 560, 17, "LAN OK 192.168.1.20 18/12/2026 14:58"},
    {8, 155, 160, "FORWARD"}, {8, 180, 180, "45.3W"}, {8, 535, 160, "REFLECTED"}, {8, 565, 180, "0.8W"},
    {4, 339, 52, "14.070MHz"},
    {8, 10, 298, "Generic"}, {8, 125, 298, "  Coax:RTX"}, {8, 275, 298, "Band:20m"}, {8, 415, 298, "Att 0dB"},
    {8, 535, 298, "Ant 1"}, {8, 615, 298, "Atu: On"}, {8, 725, 298, "Local"},
    {8, 10, 327, "PA1:31.5\xC2\xB0" "C   P2:29.0\xC2\xB0" "C    CPU:48.2\xC2\xB0" "C"},
    {8, 415, 327, "PA Voltage: 13.8V       Current: 08.2A"},
    {8, 5, 350, "Entering second function..."},
    {0, 20, 445, "  MEM"}, {1, 30, 472, " 1 "}, {0, 143, 445, " IN-ATT"}, {1, 153, 472, " 0dB"},
    {0, 276, 445, "   ANT"}, {1, 286, 472, " 1"}, {0, 409, 445, "  TUNE"}, {1, 419, 472, " AUTO"},
    {0, 542, 445, "   SET"}, {1, 552, 472, " "}, {0, 675, 445, "   VIEW "}, {1, 695, 472, " 1 "},
    {10, 669, 390, "HIGH SWR"}, {10, 669, 410, "check antenna"}, {10, 536, 390, "TEMP"}, {10, 536, 410, "PA hot"},
    {10, 403, 390, "DRIVE"}, {10, 403, 410, "too high"}, {10, 270, 390, "COMM"}, {10, 270, 410, "no reply"},
    {10, 137, 390, "FAN"}, {10, 137, 410, "stopped"}, {10, 9, 390, "VOLT"}, {10, 9, 410, "PA supply"},
    {8, 15, 245, "PW 0123 FWD 2345 REFL 0012  (9C)"}, {8, 510, 245, "freq 14070000 L12,C130,CL"},
    {8, 345, 165, "SWR:01.12"}, {8, 550, 135, "PWR IN:05.1"}, {8, 390, 200, "TX"},
    {2, 40, 90, "Bank 1"}, {4, 600, 90, "20m"}, {7, 300, 240, "Tuning..."}, {11, 100, 380, "Remote"},
    {9, 300, 400, "Loading ... 9"}, {5, 700, 260, "v01.000"}, {6, 600, 420, "12:00"},
    {8, 100, 120, "0"}, {8, 200, 70, "30"}, {8, 330, 120, "60"}, {8, 480, 120, "0"}, {8, 580, 70, "30"},
    {8, 700, 120, "60"}, {1, 300, 30, "\xE2\x82\xAC\xE2\x88\x9E"},
};

void needle(Framebuffer* fb, int cx, double x, double n, uint8_t r)
{
    const double a = (0.24 - x * 0.48 / n) * 3.141692653;
    const int tx = static_cast<int>(cx - 200 * std::sin(a) + 15 * std::cos(a + 1.5708463265));
    const int ty = static_cast<int>(260 - 200 * std::cos(a) + 15 * std::sin(a + 1.5708463265));
    for (int d = -1; d <= 1; ++d)
        DrawLine(cx + d, 260, tx, ty, r, 0, 0, fb);
}

void drawFrame(Framebuffer* fb, int pass)
{
    fbSetBack(fb);
    for (const Label& l : kLabels)
        putString(l.slot, l.x, l.y, l.text, 250, 150, 0, fb);
    needle(fb, 210, 20 + pass % 40, 60, 255);
    needle(fb, 210, 50, 60, 0);
    needle(fb, 590, 3, 60, 255);
    needle(fb, 590, 8, 60, 0);
    for (int i = 0; i < 6; ++i)
        DrawHorizontalLine(133 * i, 420, 133 * i + 130, 120, 120, 120, fb);
    fbRealize(fb);
}

void BM_TwoScreenCopies(benchmark::State& state)
{
    Framebuffer* fb = screen();
    for (auto _ : state) {
        fbBackgroundChanged(fb);  // a new page: both copies carry the whole screen
        fbSetBack(fb);
        fbRealize(fb);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_TwoScreenCopies);

void BM_Frame(benchmark::State& state)
{
    Framebuffer* fb = screen();
    textCacheEnable(state.range(0) != 0);
    int pass = 0;
    for (auto _ : state) {
        drawFrame(fb, pass++);
        benchmark::ClobberMemory();
    }
    textCacheEnable(true);
    state.SetLabel(state.range(0) ? "glyph cache" : "no glyph cache");
}
BENCHMARK(BM_Frame)->Arg(1)->Arg(0);

// A station record as the main screen shows it while transmitting with six alarms up.
struct Station {
    Kovasetup setup{};
    std::mutex serMut;
    SpectrumBlock spectrum{};
    std::unique_ptr<works> w = std::make_unique<works>();
    Station()
    {
        LogCapture quiet;
        works* r = w.get();
        r->setup = &setup;
        r->trx.serMut = &serMut;
        r->trx.spectrum = &spectrum;
        initSetup(r);
        InitGrid();
        InitMenuKova(r);
        r->ui.fb = screen();
        r->station.modeWorkIdx.store(1);
        r->meas.ampStatus2.store(1);
        r->meas.tempBoard.store(31.5);
        r->meas.rawCurrent.store(2400);
        r->input.auxReply[3].store(160);
        r->alarm.alarmsMuted.store(0);
        for (int code : {1, 4, 8, 12, 13, 19})
            AddErrore(r, code);
        for (int i = 0; i < kSpectrumPoints; ++i)
            spectrum.plot[i] = static_cast<float>(-110 + 8 * std::sin(i * 0.3) + (i % 97 == 0 ? 50 : 0));
    }
};

Station& station()
{
    static Station s;
    return s;
}

// The meters as the supervisory loop draws them: two needles each, captions and values.
void meters(Framebuffer* fb, int pass)
{
    needle(fb, 210, 20 + pass % 40, 60, 255);
    needle(fb, 210, 50, 60, 0);
    needle(fb, 590, 3, 60, 255);
    needle(fb, 590, 8, 60, 0);
    putString(8, 155, 160, "FORWARD", 255, 255, 255, fb);
    putString(8, 180, 180, "45.3W", 255, 255, 255, fb);
    putString(8, 535, 160, "REFLECTED", 255, 255, 255, fb);
    putString(8, 565, 180, "0.8W", 255, 255, 255, fb);
}

void BM_MainScreenPass(benchmark::State& state)
{
    works* w = station().w.get();
    w->ui.viewPage.store(1);
    setPlotView(w, 16, 160000, 854);
    const TrxParams params{};
    int pass = 0;
    for (auto _ : state) {
        fbSetBack(w->ui.fb);
        meters(w->ui.fb, pass++);
        DrawFreq(w);
        LoadButtons(w, params);
        fbRealize(w->ui.fb);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MainScreenPass);

// The same pass as the loop composes it, a retained frame: with the needles moving every
// pass (argument 1) and with nothing changed since the last pass (0), the idle screen.
void BM_RetainedMainScreenPass(benchmark::State& state)
{
    works* w = station().w.get();
    w->ui.viewPage.store(1);
    setPlotView(w, 16, 160000, 854);
    const TrxParams params{};
    const bool moving = state.range(0) != 0;
    int pass = 0;
    for (auto _ : state) {
        fbBeginFrame(w->ui.fb);
        meters(w->ui.fb, moving ? pass++ : 0);
        DrawFreq(w);
        LoadButtons(w, params);
        fbEndFrame(w->ui.fb);
        benchmark::ClobberMemory();
    }
    state.SetLabel(moving ? "needles moving" : "idle");
}
BENCHMARK(BM_RetainedMainScreenPass)->Arg(1)->Arg(0);

void BM_ButtonsOnly(benchmark::State& state)
{
    works* w = station().w.get();
    w->ui.viewPage.store(1);
    const TrxParams params{};
    for (auto _ : state) {
        LoadButtons(w, params);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ButtonsOnly);

void BM_SpectrumPass(benchmark::State& state)
{
    works* w = station().w.get();
    w->ui.viewPage.store(4);
    setPlotView(w, 16, 160000, 854);
    const TrxParams params{};
    for (auto _ : state) {
        fbSetBack(w->ui.fb);
        LoadButtons(w, params);
        DrawGrid(w);
        fbRealize(w->ui.fb);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpectrumPass);

// Keeps each benchmark's best repetition so the ratios can be printed after the table:
// on a shared machine the other programs' load only ever adds time, so the fastest of
// several runs is the steadiest figure.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.benchmark_name();
            const double t = r.GetAdjustedRealTime();
            if (!times.count(name) || t < times[name])
                times[name] = t;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    // Five repetitions unless the command line asks for another number.
    std::vector<char*> args(argv, argv + argc);
    bool repetitions = false;
    for (int i = 1; i < argc; ++i)
        repetitions |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    static char five[] = "--benchmark_repetitions=5";
    if (!repetitions)
        args.push_back(five);
    argc = static_cast<int>(args.size());
    args.push_back(nullptr);
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.times["BM_TwoScreenCopies"];
    if (floor > 0) {
        const std::pair<const char*, const char*> frames[] = {
            {"BM_Frame/1", "frame with glyph cache"},
            {"BM_Frame/0", "frame without glyph cache"},
            {"BM_MainScreenPass", "main-screen pass"},
            {"BM_RetainedMainScreenPass/1", "retained main-screen pass, needles moving"},
            {"BM_RetainedMainScreenPass/0", "retained main-screen pass, idle"},
            {"BM_SpectrumPass", "spectrum pass"},
        };
        for (const auto& [name, what] : frames)
            if (reporter.times.count(name))
                std::printf("%s: %.2f x the floor of two 1.5 MB copies (best of the repetitions)\n", what, reporter.times[name] / floor);
    }
    benchmark::Shutdown();
    return 0;
}
