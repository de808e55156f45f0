// The tuner model: what a setting does to a load, and the grid yardstick.
#include "sim/ampmodel.h"

#include "atu/tuneword.h"

#include <gtest/gtest.h>

using namespace ampmodel;

TEST(AmpModel, BypassShowsTheAntennaItself)
{
    EXPECT_NEAR(swrFor({NET_BYPASS, 300, 300}, 14.1e6, {150, 0}), 3.0, 1e-9);
    EXPECT_NEAR(swrFor({NET_BYPASS, 0, 0}, 7e6, {50, 0}), 1.0, 1e-9);
    EXPECT_NEAR(swrOf({0, 0}), kSwrMax, 1e-9);  // a short reflects everything
    EXPECT_NEAR(reflectedShare({150, 0}), 0.25, 1e-12);
}

TEST(AmpModel, NetworksTransformTheWayTheirNamesSay)
{
    // 150 ohms needs the capacitor on the antenna side (LC); 16.7 ohms on the transmitter side (CL).
    Best high = bestReachable(14.1e6, {150, 0});
    EXPECT_EQ(high.setting.network, NET_LC);
    EXPECT_LT(high.swr, 1.1);
    Best low = bestReachable(14.1e6, {16.7, 0});
    EXPECT_EQ(low.setting.network, NET_CL);
    EXPECT_LT(low.swr, 1.1);
    EXPECT_GT(swrFor({NET_CL, high.setting.L, high.setting.C}, 14.1e6, {150, 0}), 2.0);
}

TEST(AmpModel, SettingOfATuneWord)
{
    Setting s = settingFromWord(0x00B8FFFE);  // CL, C 511, L 511
    EXPECT_EQ(s.network, NET_CL);
    EXPECT_EQ(s.L, 511);
    EXPECT_EQ(s.C, 511);
    s = settingFromWord(0x0014D554);  // LC, C 511, L 0
    EXPECT_EQ(s.network, NET_LC);
    EXPECT_EQ(s.L, 0);
    EXPECT_EQ(s.C, 511);
    EXPECT_EQ(settingFromWord(0x00292AAA).network, NET_BYPASS);
    EXPECT_EQ(settingFromWord(0).network, NET_BYPASS);
    EXPECT_EQ(settingFromWord(0x00840000).network, NET_BYPASS);  // two network bits

    // One relay at a time: the word bit of each step weight.
    const struct {
        uint32_t word;
        int L, C;
    } relays[] = {
        {0x00808000, 0, 1},   {0x00800004, 0, 2},   {0x00800010, 0, 4},   {0x00800040, 0, 8},
        {0x00804000, 0, 16},  {0x00801000, 0, 32},  {0x00800400, 0, 64},  {0x00800100, 0, 128},
        {0x00900000, 0, 256}, {0x00800002, 1, 0},   {0x00800008, 2, 0},   {0x00800020, 4, 0},
        {0x00800080, 8, 0},   {0x00802000, 16, 0},  {0x00800800, 32, 0},  {0x00800200, 64, 0},
        {0x00880000, 128, 0}, {0x00A00000, 256, 0},
    };
    for (const auto& r : relays) {
        const Setting one = settingFromWord(r.word);
        EXPECT_EQ(one.network, NET_CL) << std::hex << r.word;
        EXPECT_EQ(one.L, r.L) << std::hex << r.word;
        EXPECT_EQ(one.C, r.C) << std::hex << r.word;
    }
}

TEST(AmpModel, EveryCatalogueLoadCanBeMatched)
{
    const auto& loads = tuneLoads();
    ASSERT_GE(loads.size(), 20u);
    for (const Load& l : loads) {
        SCOPED_TRACE(l.name);
        EXPECT_LT(bestReachable(l.freqHz, {l.r, l.x}).swr, 1.2);
    }
}
