// Band following of the whole station, one test per frequency source: a frequency change
// at a simulator (the amplifier's own counter, the FT-817, the maker's transceiver)
// reaches the amplifier wire as the commands of the bank row it falls in, and a second
// change inside the same row sends none of them again.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <string>
#include <vector>

namespace {

// 40 m: amplifier in line on antenna 3 (start-up selects antenna 1, so only band following
// sends "SA3;"), tuner in line, 0 dB. 20 m: amplifier in standby on antenna 2, tuner bypassed.
const char* kRows = "40m 7000000 7300000 1 3 0 0 0.0\n"
                    "20m 14000000 14350000 0 2 1 2 0.0\n";

struct Source {
    const char* mode;      // first line of the bank file
    const char* sim;       // simulator that sets the frequency, besides the amplifier
    const char* freqCmd;   // its control command, %d the frequency
};

// The amplifier's own counter reads only while it is driven, and band following waits
// while it transmits: the operator transmits on the new frequency, and the bands switch
// when the transmission ends.
bool transmitBurst(StationRig& rig, int hz)
{
    const std::string log = rig.log("amp");
    char reply[32];
    std::snprintf(reply, sizeof reply, "FM1%011d;", hz);
    const size_t before = readFile(log).size();
    if (rig.send("amp", "drive 0.1") != 0)
        return false;
    const bool measured = waitFor([&] { return readFile(log).find(reply, before) != std::string::npos; }, 5000);
    return rig.send("amp", "drive 0") == 0 && measured;
}

class BandFollowStation : public ::testing::TestWithParam<Source> {};

TEST_P(BandFollowStation, AFrequencyChangeBringsTheRowsCommandsOnce)
{
    const Source src = GetParam();
    StationRig rig;
    rig.bank(std::string(src.mode) + "\n" + kRows);
    const std::string ampLog = rig.log("amp");
    ASSERT_TRUE(rig.sim("amp", {"--freq", "7100000"}));
    if (src.sim) {
        ASSERT_TRUE(rig.sim(src.sim));
    }
    ASSERT_EQ(rig.send("amp", "log all"), 0);
    auto setFreq = [&](int hz) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, src.freqCmd, hz);
        int rc = rig.send(src.sim ? src.sim : "amp", cmd);
        if (rc == 0 && !src.sim)
            rc = transmitBurst(rig, hz) ? 0 : 1;
        return rc;
    };
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("CPFFFF;") != std::string::npos; }, 10000));
    ASSERT_EQ(setFreq(7100000), 0);
    // The loop's first pass applies the 40 m row.
    ASSERT_TRUE(waitFor([&] { return rig.ampSentSince(0, "SA3;"); }, 40000)) << rig.err() << readFile(ampLog);

    size_t mark = rig.ampSent().size();
    ASSERT_EQ(setFreq(14200000), 0);
    EXPECT_TRUE(waitFor([&] { return rig.ampSentSince(mark, "SA2;") && rig.ampSentSince(mark, "AB1;"); },
                        10000, 20))
        << readFile(ampLog);

    // Inside the same row: no antenna, attenuator or standby command again.
    mark = rig.ampSent().size();
    ASSERT_EQ(setFreq(14250000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const char* again : {"SA2;", "AB1;", "AB0;", "AT00;", "AT01;", "AT10;", "AT11;"})
        EXPECT_FALSE(rig.ampSentSince(mark, again)) << again << "\n" << readFile(ampLog);

    EXPECT_TRUE(rig.stop());
}

INSTANTIATE_TEST_SUITE_P(UseModes, BandFollowStation,
                         ::testing::Values(Source{"!Gen", nullptr, "freq %d"}, Source{"!817", "ft817", "freq %d"},
                                           Source{"!Vek", "trx", "freq %d"}),
                         [](const ::testing::TestParamInfo<Source>& i) {
                             return std::string(i.param.sim ? i.param.sim : "amplifier");
                         });

} // namespace
