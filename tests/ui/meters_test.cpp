// The meters' arithmetic: the SWR scale, dBm texts, where a needle points on each model,
// and the peak needle's hold, decay and return to the live reading.
#include "ui/meters.h"

#include "core/globals.h"
#include "core/works.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

TEST(Meters, SwrScalePositions)
{
    struct Case {
        float swr, pos;
    } cases[] = {{0.5f, 0}, {0.99f, 0}, {1, 0}, {1.2f, 4.4f}, {1.5f, 11}, {2.5f, 25}, {3, 30},
                 {10, 50}, {55, 55}, {100, 60}, {150, 60}, {NAN, 0}};
    for (const Case& c : cases)
        EXPECT_NEAR(CalcolaSWR(c.swr), c.pos, 1e-4) << "SWR " << c.swr;
}

TEST(Meters, PowerTextsInWattsAndDbm)
{
    auto w = std::make_unique<works>();
    char t[32];
    formatPowerText(w.get(), 12.34, t, sizeof t);
    EXPECT_STREQ(t, "12.3W");
    w->cfg.powerUnitsDbm.store(1);
    struct Case {
        double watts;
        const char* text;
    } cases[] = {{1, "30.0dBm"}, {100, "50.0dBm"}, {0.0005, "---dBm"}, {0, "---dBm"}};
    for (const Case& c : cases) {
        formatPowerText(w.get(), c.watts, t, sizeof t);
        EXPECT_STREQ(t, c.text) << c.watts;
    }
    EXPECT_NEAR(ConvertW_to_dBm(1), 30.0, 1e-9);
}

TEST(Meters, SeventyWattsCapsOnTheSmallModelOnly)
{
    auto w = std::make_unique<works>();
    w->meas.pwrFwd.store(70);
    number_ofStep_meter_FWD.store(60);
    drawMeters(w.get(), true);
    EXPECT_FLOAT_EQ(w->ui.needle[NEEDLE_MAIN_1], needleAngle(60, 60)) << "right end of the 60 W scale";
    EXPECT_NEAR(needleAngle(60, 60), -0.24 * 3.141692653, 1e-6);

    w->id.hwVariant.store('1');
    number_ofStep_meter_FWD.store(120);
    drawMeters(w.get(), true);
    EXPECT_FLOAT_EQ(w->ui.needle[NEEDLE_MAIN_1], needleAngle(70, 120)) << "70/120 of the 120 W scale";
    EXPECT_NEAR(needleAngle(0, 60), 0.24 * 3.141692653, 1e-6) << "0 at the left end";
}

TEST(Meters, PeakHoldsThenSinksThenFollowsTheReading)
{
    auto w = std::make_unique<works>();
    TimerPeakSec.store(3000);
    PeakDecrement.store(1.0);
    PeakDecrementTime.store(1);
    fattoremedia.store(2);

    CalcolaPwrPeak(w.get(), 50);
    const PeakMeter& p = w->ui.peak[0];
    EXPECT_EQ(p.peakValue, 50);
    EXPECT_EQ(p.peakHoldMs, 3000);

    // Passes of 100 ms of processor time with a live reading of 10 W: the hold counts
    // down and the peak falls by 1.0 on every second pass.
    std::vector<float> held;
    for (int pass = 0; pass < 30; ++pass) {
        CalcolaPwrPeak(w.get(), 10);
        peakMetersTick(w.get(), 100);
        held.push_back(p.peakValue);
    }
    EXPECT_EQ(held[0], 50);
    EXPECT_EQ(held[1], 49);
    EXPECT_EQ(held[2], 49);
    EXPECT_EQ(held[3], 48);
    EXPECT_EQ(held[29], 35);
    EXPECT_LE(p.peakHoldMs, 0);

    // Hold over: the peak follows the reading with weight 2 and no longer decays.
    CalcolaPwrPeak(w.get(), 10);
    EXPECT_FLOAT_EQ(p.peakValue, (2 * 35.0f + 10) / 3);
    peakMetersTick(w.get(), 100);
    EXPECT_FLOAT_EQ(p.peakValue, (2 * 35.0f + 10) / 3);
    // A new high reading holds again.
    CalcolaPwrPeak(w.get(), 60);
    EXPECT_EQ(p.peakValue, 60);
    EXPECT_EQ(p.peakHoldMs, 3000);
}
