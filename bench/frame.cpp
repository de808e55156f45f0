// One frame of the main screen as the supervisory loop draws it (restore the background,
// about 60 strings in mixed slots, the needles, show it), against the floor every frame
// pays: two full-screen copies of 1.5 MB. Prints the frame's cost as a ratio to that floor.
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/log.h"
#include "platform/root.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {
Framebuffer* screen()
{
    static Framebuffer* fb = [] {
        setInstallRoot("");
        LogCapture quiet;
        loadStationFonts();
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

// Keeps each run's time so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            times[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};
} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double floor = reporter.times["BM_TwoScreenCopies"];
    if (floor > 0) {
        for (const char* name : {"BM_Frame/1", "BM_Frame/0"})
            if (reporter.times.count(name))
                std::printf("%s: %.2f x the floor of two 1.5 MB copies\n",
                            std::strcmp(name, "BM_Frame/1") == 0 ? "frame with glyph cache"
                                                                 : "frame without glyph cache",
                            reporter.times[name] / floor);
    }
    benchmark::Shutdown();
    return 0;
}
