// The spectrum plot: grid and axis labels from the plot settings, the trace of the plot
// buffer that the data link fills, and the frequency readout.
#include "ui/spectrum.h"

#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "links/trxparams.h"
#include "ui/paint.h"

#include <cmath>
#include <cstdio>
#include <cstring>

std::atomic<int> SchermoWidth{800}, SchermoHeight{280};
std::atomic<int> divX{16}, divY{10};
std::atomic<int> borderLeft{70}, borderRight{40}, borderTop{60}, borderBottom{50};
std::atomic<int> xRangeStart{0}, xRangeEnd{854};
// These and the bounds below are derived values; they start as what deriveGeometry computes from
// the defaults above.
std::atomic<int> r_x{43}, r_y{17};
std::atomic<int> bound_left{70}, bound_right{758}, b_top{60}, b_bottom{230};

namespace {
constexpr int kTraceBins = static_cast<int>(kPlotBins); // levels across the whole plot on view 4
constexpr int kHalfSpanFirstBin = 213; // view 5 shows the middle half, twice as wide
constexpr int kFontAxis = 6;
constexpr int kFontUnit = 8;
constexpr int kFontFreq = 4;
constexpr int kFontStale = 8;
// A set sends about ten spectra a second: two seconds without one and it is unplugged,
// off, or no longer sending, and the trace is only the last one it sent.
constexpr long long kSpectrumStaleMs = 2000;
constexpr Rgb kTrace{255, 255, 255}, kStaleTrace{150, 150, 150}, kStaleText{250, 150, 0};

// Integer division drops the remainder, so the right and bottom edges are rebuilt from whole
// divisions: (800 - 70 - 40) / 16 = 43 and 43 x 16 + 70 = 758, not 760.
void deriveGeometry()
{
    // A count of zero or less must not reach the divisions below.
    const int dx = divX.load() > 0 ? divX.load() : 1;
    const int dy = divY.load() > 0 ? divY.load() : 1;
    r_x = (SchermoWidth - borderLeft - borderRight) / dx;
    r_y = (SchermoHeight - borderTop - borderBottom) / dy;
    bound_left = borderLeft.load();
    bound_right = r_x * divX + bound_left;
    b_top = borderTop.load();
    b_bottom = r_y * divY + b_top;
}

void label(works* w, int slot, int x, int y, const char* s)
{
    putString(slot, x, y, s, 180, 180, 180, w->ui.fb);
}
} // namespace

void InitGrid()
{
    SchermoWidth = 800;
    SchermoHeight = 280;
    divX = 16;
    divY = 10;
    borderLeft = 70;
    borderRight = 40;
    borderTop = 60;
    borderBottom = 50;
    xRangeStart = 0;
    xRangeEnd = 854;
    deriveGeometry();
}

void setPlotView(works* w, int divisionsX, int spanHz, int bins)
{
    divX = divisionsX;
    w->ui.plotSpan.store(spanHz);
    xRangeEnd = bins;
}

// Scales linearly within the bounds. With the start-up geometry and a range of -100 to 0, bin 427
// at -50 lands at x = 70 + 0.5 x 688 = 414 and y = 230 - 0.5 x 170 = 145.
PlotPoint CalculatePoint(float low, float high, float x, float level)
{
    PlotPoint p;
    p.x = bound_left + (x - xRangeStart) / static_cast<float>(xRangeEnd - xRangeStart) *
                           static_cast<float>(bound_right - borderLeft);
    p.y = b_bottom - (level - low) / (high - low) * static_cast<float>(b_bottom - borderTop);
    // A flat range (no dB per division) or a level that is no number puts the trace on
    // the bottom line instead of at an undefined pixel.
    if (!std::isfinite(p.y))
        p.y = static_cast<float>(b_bottom.load());
    // Levels outside the range run along the top or bottom line instead of leaving the plot.
    p.y = std::fmax(static_cast<float>(borderTop.load()), std::fmin(p.y, static_cast<float>(b_bottom.load())));
    return p;
}

void DrawGrid(works* w)
{
    if (w->ui.screenFlags.load() != 0)
        return;
    deriveGeometry();
    Framebuffer* fb = w->ui.fb;
    const int perDiv = w->cfg.plotPointDiv.load();
    const int low = w->cfg.plotRefLevel.load() - w->cfg.plotRefPos.load() * perDiv;
    const int high = perDiv * divY + low;
    char s[32];

    label(w, kFontUnit, bound_left - 35, b_top - r_y, "dBm");
    for (int i = 0; i <= divY; ++i) {
        const int y = r_y * i + b_top;
        DrawHorizontalLine(bound_left, y, bound_right, 120, 120, 120, fb);
        std::snprintf(s, sizeof s, "%d", high - perDiv * i);
        label(w, kFontAxis, bound_left - 35, y, s);
    }
    const int halfSpanKHz = w->ui.plotSpan.load() / 2000;
    for (int i = 0; i <= divX; ++i) {
        const int x = r_x * i + bound_left;
        DrawLine(x, b_top, x, b_bottom, 120, 120, 120, fb);
        const int o = 10 * i - halfSpanKHz;
        std::snprintf(s, sizeof s, o > 0 ? "+%d" : "%d", o);
        label(w, kFontAxis, o == 0 ? x : x - 10, b_bottom + 13, s);
    }

    // Silence (all 0 dB) while no data link block exists.
    float bins[kPlotBins] = {};
    getPlotSpectrum(w, bins);
    const int first = w->ui.viewPage.load() == 5 ? kHalfSpanFirstBin : 0;
    const float offset = static_cast<float>(w->cfg.plotOffset.load());
    const int last = std::min(xRangeEnd.load(), kTraceBins - first) - 2;
    const long long age = spectrumAgeMs(w);
    const bool stale = age < 0 || age > kSpectrumStaleMs;
    const Rgb c = stale ? kStaleTrace : kTrace;
    // Each point ends one segment and starts the next.
    PlotPoint a = CalculatePoint(low, high, 0, bins[first] + offset);
    for (int i = 0; i <= last; ++i) {
        const PlotPoint b = CalculatePoint(low, high, i + 1, bins[i + first + 1] + offset);
        DrawLine(static_cast<int>(a.x), static_cast<int>(a.y), static_cast<int>(b.x), static_cast<int>(b.y), c.r,
                 c.g, c.b, fb);
        a = b;
    }
    if (stale) {
        const char* text = "No spectrum";
        // On a plate of its own, so the old trace under it does not cross the letters.
        const int width = getStringSpace(kFontStale, text);
        const int x = (bound_left + bound_right - width) / 2, y = (b_top + b_bottom) / 2 + 8;
        fillRows(w, x - 10, y - 22, x + width + 10, y + 8, {0, 0, 0});
        putString(kFontStale, x, y, text, kStaleText.r, kStaleText.g, kStaleText.b, fb);
    }
    DrawFreq(w);
}

void DrawFreq(works* w)
{
    const double f = w->frequency.load();
    if (!(f > 0))
        return;
    char s[32];
    formatFrequency(f, s);
    const int x = (bound_right - bound_left) / 2 + bound_left - 75;
    const int y = b_top - r_y / 2;
    if (w->ui.viewPage.load() > 3)
        putString(kFontFreq, x, y, s, 250, 150, 0, w->ui.fb);
    else
        putString(kFontFreq, x, y, s, 0, 0, 0, w->ui.fb);
}

void formatFrequency(double f, char (&s)[32])
{
    if (f < 1000)
        std::snprintf(s, sizeof s, "%.00fHz", f);
    else if (f < 1000000)
        std::snprintf(s, sizeof s, "%.03fkHz", f / 1000);
    else
        std::snprintf(s, sizeof s, "%.03fMHz", f / 1000000);
}
