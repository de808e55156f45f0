// The meters' arithmetic (SWR scale, dBm, peak hold and decay, needle angle) and their
// drawing on the main screen's meter faces.
#include "ui/meters.h"

#include "core/globals.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "ui/spectrum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The SWR scale: (SWR, meter position) pairs.
constexpr struct {
    // Both columns must rise, because CalcolaSWR takes the first point not below the reading and
    // divides by the gap to the point before. The scale is stretched at the low end: SWR 1 to 2
    // fills 20 steps, 10 to 100 only 10.
    float swr, pos;
} CONV_SWR[12] = {{1, 0},   {1.5, 11}, {2, 20},  {3, 30},  {4, 36},  {5, 40},
                  {6, 43},  {7, 45},   {8, 47},  {9, 48},  {10, 50}, {100, 60}};

// The needle geometry of the meter faces: centres, length, tip offset.
constexpr int kMeter1CenterX = 210;
constexpr int kMeter2CenterX = 590;
constexpr int kMeterCenterY = 260;
constexpr double kNeedleLength = 200;
constexpr double kNeedleTip = 15;
constexpr double kNeedlePi = 3.141692653;       // the meter faces' scale was drawn with it
// Half of kNeedlePi; change the two together.
constexpr double kNeedleQuarter = 1.5708463265;
constexpr float kFullScale60 = 60;
constexpr float kFullScale120 = 120;
constexpr int kMeterFont = 8;

// Angle 0 stands upright and a positive angle leans left. Adding a quarter turn makes the cosine
// about -sin(a) and the sine about cos(a), so the tip lies about 215 sin(a) to the left of the
// centre and 185 cos(a) above it.
void drawNeedle(works* w, int cx, float a, uint8_t r, uint8_t g, uint8_t b)
{
    const int tx = static_cast<int>(cx - kNeedleLength * std::sin(a) + kNeedleTip * std::cos(a + kNeedleQuarter));
    const int ty = static_cast<int>(kMeterCenterY - kNeedleLength * std::cos(a) +
                                    kNeedleTip * std::sin(a + kNeedleQuarter));
    Framebuffer* fb = w->ui.fb;
    // Three lines from neighbouring base points meet in one tip, which makes the needle taper.
    for (int dx : {0, -1, 1})
        DrawLine(cx + dx, kMeterCenterY, tx, ty, r, g, b, fb);
}

void caption(works* w, const char* text, int x, int y)
{
    putString(kMeterFont, x, y, text, 0, 0, 0, w->ui.fb);
}

// While the hold runs, a reading that is not higher changes nothing here, and an equal one does
// not restart the hold. After it, the old peak weighs k against 1 for the reading: with k 9, peak
// 50 and reading 40 the result is (450 + 40) / 10 = 49.
void peakStep(works* w, PeakMeter& p, float v)
{
    if (v > p.peakValue) {
        p.peakValue = v;
        p.peakHoldMs = TimerPeakSec.load();
    } else if (p.peakHoldMs <= 0) {
        const float k = static_cast<float>(fattoremedia.load());
        p.peakValue = (k * p.peakValue + v) / (k + 1);
    }
}

// NaN, infinity and negative readings all become 0, so the needle rests at the left end instead of
// getting an unusable angle.
float capped(double v, float top)
{
    if (!std::isfinite(v) || v < 0)
        return 0;
    return static_cast<float>(std::min<double>(v, top));
}

} // namespace

float CalcolaSWR(float swr)
{
    // Written as a negated comparison so that NaN is also caught and gives 0.
    if (!(swr >= CONV_SWR[0].swr))
        return 0;
    for (int i = 1; i < 12; ++i)
        if (swr <= CONV_SWR[i].swr) {
            // SWR 1.75 falls between (1.5, 11) and (2, 20): 11 + 0.25 * 9 / 0.5 = 15.5.
            const auto& lo = CONV_SWR[i - 1];
            const auto& hi = CONV_SWR[i];
            return lo.pos + (swr - lo.swr) * (hi.pos - lo.pos) / (hi.swr - lo.swr);
        }
    return CONV_SWR[11].pos;  // at or beyond the last point: the scale's end
}

double ConvertW_to_dBm(double watts)
{
    // The factor 1000 turns watts into milliwatts: 1 W gives 30 dBm. Zero watts gives minus
    // infinity and a negative power NaN, which formatPowerText shows as dashes.
    return 10 * std::log10(watts * 1000);
}

void formatPowerText(works* w, double watts, char* out, size_t size)
{
    if (!w->cfg.powerUnitsDbm.load()) {
        std::snprintf(out, size, "%02.01fW", watts);
        return;
    }
    const double dbm = ConvertW_to_dBm(watts);
    // The negated test also catches NaN, which a plain "dbm < 0" would let through to the number
    // format.
    if (!(dbm >= 0))
        std::snprintf(out, size, "---dBm");
    else
        std::snprintf(out, size, "%02.01fdBm", dbm);
}

float needleAngle(float x, int steps)
{
    // Keeps the division below from a zero or negative step count.
    if (steps <= 0)
        steps = 60;
    // On 60 steps, x 0 gives 0.24 pi (about 43 degrees left), 30 gives upright and 60 gives -0.24
    // pi. Nothing is limited here, so callers cap x first.
    return static_cast<float>((0.24 - x * 0.48 / steps) * kNeedlePi);
}

void CalcolaPwrPeak(works* w, float value)
{
    peakStep(w, w->ui.peak[0], value);
}

void CalcolaPwrPeak2(works* w, float value)
{
    peakStep(w, w->ui.peak[1], value);
}

void peakMetersTick(works* w, double elapsedMs)
{
    for (PeakMeter& p : w->ui.peak) {
        // Sinking happens only while the hold is running; once it has run out, peakStep alone
        // moves the peak.
        if (p.peakHoldMs <= 0)
            continue;
        p.peakHoldMs -= static_cast<int32_t>(elapsedMs);
        // With PeakDecrementTime 3, three passes count up and the fourth lowers the peak and
        // restarts the count.
        if (p.peakDecayCount < PeakDecrementTime.load()) {
            ++p.peakDecayCount;
        } else {
            p.peakValue = std::max(0.0f, p.peakValue - static_cast<float>(PeakDecrement.load()));
            p.peakDecayCount = 0;
        }
    }
}

void drawMeters(works* w, bool primePeaks)
{
    char text[32];
    const bool peaks = w->cfg.pwrPeakEnable.load() == 1;

    // Meter 1: forward power.
    const float top1 = w->id.hwVariant.load() == '1' ? kFullScale120 : kFullScale60;
    const int steps1 = number_ofStep_meter_FWD.load();
    const float x1 = capped(w->meas.pwrFwd.load(), top1);
    w->ui.needle[NEEDLE_MAIN_1] = needleAngle(x1, steps1);
    if (peaks) {
        // The peak is fed from pwrFwdPeak, not from the reading behind the red needle. This runs
        // on the first pass too, so that the next pass has a peak to draw.
        CalcolaPwrPeak(w, capped(w->meas.pwrFwdPeak.load(), top1));
        if (!primePeaks) {
            // Readings are capped already; this limit matters if top1 drops from 120 to 60 while a
            // higher peak is still stored.
            w->ui.needle[NEEDLE_PEAK_1] = needleAngle(std::min(w->ui.peak[0].peakValue, top1), steps1);
            drawNeedle(w, kMeter1CenterX, w->ui.needle[NEEDLE_PEAK_1], 0, 0, 0);
        }
    }
    // Drawn after the peak needle, so red covers black where they overlap.
    drawNeedle(w, kMeter1CenterX, w->ui.needle[NEEDLE_MAIN_1], 255, 0, 0);
    caption(w, "FORWARD", 155, 160);
    // The text uses the uncapped reading and can exceed the end of the scale.
    formatPowerText(w, w->meas.pwrFwd.load(), text, sizeof text);
    caption(w, text, 180, 180);

    // Meter 2 by view page.
    float x2 = 0;
    int steps2 = number_ofStep_meter_REFL.load();
    switch (w->ui.viewPage.load()) {
    case 2: {
        double s = w->meas.swr.load();
        // Finiteness is tested first because clamp would pass NaN through.
        s = std::isfinite(s) ? std::clamp(s, 0.0, 100.0) : 0;
        // From here x2 is a scale position, not a ratio, and meter 2's peak holds positions too.
        x2 = CalcolaSWR(static_cast<float>(s));
        steps2 = number_ofStep_meter_SWR.load();
        caption(w, "SWR", 570, 160);
        std::snprintf(text, sizeof text, "%02.01f", s);
        caption(w, text, 580, 180);
        break;
    }
    case 3:
        x2 = capped(w->meas.pwrIn.load(), kFullScale60);
        steps2 = number_ofStep_meter_PW.load();
        caption(w, "PRWIN", 560, 160);
        formatPowerText(w, w->meas.pwrIn.load(), text, sizeof text);
        caption(w, text, 570, 180);
        break;
    default:
        x2 = capped(w->meas.pwrRefl.load(), kFullScale60);
        caption(w, "REFLECTED", 535, 160);
        formatPowerText(w, w->meas.pwrRefl.load(), text, sizeof text);
        caption(w, text, 565, 180);
        break;
    }
    w->ui.needle[NEEDLE_MAIN_2] = needleAngle(x2, steps2);
    if (peaks) {
        // Each branch above already limits x2 to 60, so this peak needs no further cap.
        CalcolaPwrPeak2(w, x2);
        if (!primePeaks) {
            w->ui.needle[NEEDLE_PEAK_2] = needleAngle(w->ui.peak[1].peakValue, steps2);
            drawNeedle(w, kMeter2CenterX, w->ui.needle[NEEDLE_PEAK_2], 0, 0, 0);
        }
    }
    drawNeedle(w, kMeter2CenterX, w->ui.needle[NEEDLE_MAIN_2], 255, 0, 0);

    DrawFreq(w);
}
