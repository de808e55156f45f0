// Band following of the whole station, one test per frequency source: a frequency change
// at a simulator (the amplifier's own counter, the FT-817, the maker's transceiver)
// reaches the amplifier wire as the commands of the bank row it falls in, and a second
// change inside the same row sends none of them again.
#include "support/process.h"
#include "support/tempdir.h"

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

std::vector<std::string> sentCommands(const std::string& log)
{
    return ampCommandsSent(readFile(log));
}

bool sentSince(const std::string& log, size_t mark, const std::string& cmd)
{
    auto all = sentCommands(log);
    for (size_t i = mark; i < all.size(); ++i)
        if (all[i] == cmd)
            return true;
    return false;
}

struct Source {
    const char* mode;      // first line of the bank file
    const char* sim;       // simulator that sets the frequency, besides the amplifier
    const char* port;      // its port in the root
    const char* freqCmd;   // its control command, %d the frequency
};

// The amplifier's own counter reads only while it is driven, and band following waits
// while it transmits: the operator transmits on the new frequency, and the bands switch
// when the transmission ends.
bool transmitBurst(SimProcess& amp, const std::string& root, int hz)
{
    const std::string log = root + "/var/log/amp.log";
    const std::string sendLog = root + "/var/log/send.log";
    char reply[32];
    std::snprintf(reply, sizeof reply, "FM1%011d;", hz);
    const size_t before = readFile(log).size();
    if (amp.send("drive 0.1", sendLog, OutMode::Append) != 0)
        return false;
    const bool measured = waitFor([&] { return readFile(log).find(reply, before) != std::string::npos; }, 5000);
    return amp.send("drive 0", sendLog, OutMode::Append) == 0 && measured;
}

class BandFollowStation : public ::testing::TestWithParam<Source> {};

TEST_P(BandFollowStation, AFrequencyChangeBringsTheRowsCommandsOnce)
{
    const Source src = GetParam();
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    writeFile(root.at("/opt/set/antenna_b1.txt"), std::string(src.mode) + "\n" + kRows);
    const std::string ampLog = root.at("/var/log/amp.log");
    SimProcess amp;
    amp.start("amp", root.path(), {"--freq", "7100000"}, ampLog, OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000)) << readFile(ampLog);
    SimProcess other;
    SimProcess* setter = &amp;
    if (src.sim) {
        other.start(src.sim, root.path(), {}, root.at("/var/log/other.log"), OutMode::Truncate);
        ASSERT_TRUE(other.ready(src.port, 5000)) << readFile(root.at("/var/log/other.log"));
        setter = &other;
    }
    ASSERT_EQ(amp.send("log all", root.at("/var/log/send.log"), OutMode::Append), 0);
    auto setFreq = [&](int hz) {
        char cmd[64];
        std::snprintf(cmd, sizeof cmd, src.freqCmd, hz);
        int rc = setter->send(cmd, root.at("/var/log/send.log"), OutMode::Append);
        if (rc == 0 && !src.sim)
            rc = transmitBurst(amp, root.path(), hz) ? 0 : 1;
        return rc;
    };
    StationProcess station(root.path());
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("CPFFFF;") != std::string::npos; }, 10000));
    ASSERT_EQ(setFreq(7100000), 0);
    // The loop's first pass applies the 40 m row.
    ASSERT_TRUE(waitFor([&] { return sentSince(ampLog, 0, "SA3;"); }, 40000))
        << station.stderrText() << readFile(ampLog);

    size_t mark = sentCommands(ampLog).size();
    ASSERT_EQ(setFreq(14200000), 0);
    EXPECT_TRUE(waitFor([&] { return sentSince(ampLog, mark, "SA2;") && sentSince(ampLog, mark, "AB1;"); },
                        10000, 20))
        << readFile(ampLog);

    // Inside the same row: no antenna, attenuator or standby command again.
    mark = sentCommands(ampLog).size();
    ASSERT_EQ(setFreq(14250000), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    for (const char* again : {"SA2;", "AB1;", "AB0;", "AT00;", "AT01;", "AT10;", "AT11;"})
        EXPECT_FALSE(sentSince(ampLog, mark, again)) << again << "\n" << readFile(ampLog);

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0) << station.stderrText();
}

INSTANTIATE_TEST_SUITE_P(UseModes, BandFollowStation,
                         ::testing::Values(Source{"!Gen", nullptr, nullptr, "freq %d"},
                                           Source{"!817", "ft817", "/dev/ZARV817", "freq %d"},
                                           Source{"!Vek", "trx", "/dev/ZARVSER", "freq %d"}),
                         [](const ::testing::TestParamInfo<Source>& i) {
                             return std::string(i.param.sim ? i.param.sim : "amplifier");
                         });

} // namespace
