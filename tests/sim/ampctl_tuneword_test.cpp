// The simulated controller puts every tune word it is sent on its L network: the SWR it
// reports is the one of the setting the station's own encoding names.
#include "atu/tuneword.h"
#include "sim/ampctl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {
std::string mt1(uint32_t word)
{
    char t[16];
    std::snprintf(t, sizeof t, "MT1%08X;", word);
    return t;
}
uint32_t networkBit(int net)
{
    return net == ampmodel::NET_CL ? TUNE_BIT_CL : net == ampmodel::NET_LC ? TUNE_BIT_LC : TUNE_BIT_BYPASS;
}
} // namespace

TEST(AmpSimTuneWord, TheWordSetsTheNetworkTheStationMeans)
{
    ampsim::Controller c;
    c.driveW = 5;
    const double freq = c.freqHz;
    const auto z = c.antennaImpedance();
    const double bypassSwr = ampmodel::swrOf(z);
    EXPECT_NEAR(c.reading().swr, bypassSwr, 1e-9);  // starts bypassed

    const ampmodel::Best best = ampmodel::bestReachable(freq, z);
    const uint32_t word = EncodeCapacita(best.setting.C) | EncodeInduttanza(best.setting.L) | networkBit(best.setting.network);
    c.handle(mt1(word));
    EXPECT_EQ(c.tuneWord, word);
    EXPECT_NEAR(c.reading().swr, best.swr, 1e-9);
    const ampmodel::Setting s = ampmodel::settingFromWord(word);
    EXPECT_EQ(s.C, best.setting.C);
    EXPECT_EQ(s.L, best.setting.L);
    EXPECT_EQ(s.network, best.setting.network);

    // The bypass command keeps the steps and only takes the network out of line.
    c.handle(mt1((word | TUNE_BIT_BYPASS) & ~(TUNE_BIT_CL | TUNE_BIT_LC)));
    EXPECT_NEAR(c.reading().swr, bypassSwr, 1e-9);

    // A word that is not eight hex digits is refused and changes nothing.
    const uint32_t before = c.tuneWord;
    c.handle("MT1XYZ00000;");
    EXPECT_EQ(c.tuneWord, before);
}
