// The coarse-to-fine planner on its own: where it starts at each end of the bands, that it
// never sends a setting twice, that a sample without power never becomes the best, and
// that it finds the bottom of a bowl on either network.
#include "atu/coarse.h"
#include "atu/tuneword.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <vector>

namespace {

// Runs the planner to its end against an SWR function; returns the settings it asked for.
std::vector<TunerSetting> run(CoarseSearch& s, uint32_t freqHz, const std::function<float(const TunerSetting&)>& swrOf)
{
    std::vector<TunerSetting> asked;
    s.start(freqHz);
    while (auto p = s.pending()) {
        asked.push_back(*p);
        if (asked.size() > 2000)
            break;
        s.measured(swrOf(*p));
    }
    return asked;
}

} // namespace

TEST(CoarseSearch, TheGridScalesWithTheFrequency)
{
    struct {
        uint32_t hz;
        TunerSetting first;
        size_t gridPoints;
    } cases[] = {
        {0, {TUNE_MODE_CL, 32, 32}, 18},         // no frequency: as the lowest band
        {1800000, {TUNE_MODE_CL, 32, 32}, 18},
        {14100000, {TUNE_MODE_CL, 4, 4}, 18},    // 32, 128, 480 x 1.8/14.1: 4, 16, 61
        {54000000, {TUNE_MODE_CL, 1, 1}, 18},    // 1, 4, 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hz);
        CoarseSearch s;
        s.start(c.hz);
        ASSERT_TRUE(s.pending());
        EXPECT_EQ(*s.pending(), c.first);
        // Flat ground: the grid, then nothing lower anywhere, so each descent only halves.
        std::vector<TunerSetting> asked = run(s, c.hz, [](const TunerSetting&) { return 3.0f; });
        ASSERT_GE(asked.size(), c.gridPoints);
        int cl = 0;
        for (size_t i = 0; i < c.gridPoints; ++i)
            cl += asked[i].network == TUNE_MODE_CL;
        EXPECT_EQ(cl, 9);  // the CL grid first, then the LC grid
    }
}

TEST(CoarseSearch, NoSettingIsSentTwiceAndTheBowlsBottomIsFound)
{
    struct {
        int network, l0, c0;
        uint32_t hz;
    } bowls[] = {{TUNE_MODE_CL, 73, 492, 1850000}, {TUNE_MODE_LC, 30, 17, 14100000}, {TUNE_MODE_LC, 0, 8, 50150000},
                 {TUNE_MODE_CL, 511, 0, 1830000}};
    for (const auto& b : bowls) {
        SCOPED_TRACE(b.l0 * 1000 + b.c0);
        CoarseSearch s;
        auto bowl = [&](const TunerSetting& t) {
            float d = static_cast<float>(std::abs(t.L - b.l0) + std::abs(t.C - b.c0));
            return 1.02f + 0.01f * d + (t.network == b.network ? 0.0f : 1.5f);
        };
        std::vector<TunerSetting> asked = run(s, b.hz, bowl);
        for (size_t i = 0; i < asked.size(); ++i)
            for (size_t j = 0; j < i; ++j)
                ASSERT_FALSE(asked[i] == asked[j]) << "setting " << i << " repeats " << j;
        EXPECT_EQ(s.samples(), static_cast<int>(asked.size()));
        EXPECT_EQ(s.best(), (TunerSetting{b.network, b.l0, b.c0}));
        EXPECT_FLOAT_EQ(s.bestSwr(), 1.02f);
        EXPECT_FALSE(s.pending());
    }
}

TEST(CoarseSearch, ASampleWithoutPowerIsNeverTheBest)
{
    CoarseSearch s;
    // Every CL setting is measured without power (SWR 0); LC reads 2.5 everywhere.
    run(s, 7100000, [](const TunerSetting& t) { return t.network == TUNE_MODE_CL ? 0.0f : 2.5f; });
    EXPECT_EQ(s.best().network, TUNE_MODE_LC);
    EXPECT_FLOAT_EQ(s.bestSwr(), 2.5f);
}
