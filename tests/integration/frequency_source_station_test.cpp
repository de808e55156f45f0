// The whole station against its simulators while the frequency source starts up: an
// FT-817 on 14.07 MHz brings the calibration row's protection thresholds to the amplifier
// with the first band-following pass (the defaults went out before it), and in the maker's
// transceiver's use mode without a transceiver no frequency goes to the amplifier at all.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Command texts the amplifier simulator received, oldest first.
std::vector<std::string> sentCommands(const std::string& log)
{
    std::vector<std::string> out;
    static const std::regex rx(" rx [0-9a-fA-F]{2}([A-Z]{2}[^;\\s]*;)");
    const std::string text = readFile(log);
    for (std::sregex_iterator it(text.begin(), text.end(), rx), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

int indexOf(const std::vector<std::string>& wire, const std::string& cmd, size_t from = 0)
{
    for (size_t i = from; i < wire.size(); ++i)
        if (wire[i] == cmd)
            return static_cast<int>(i);
    return -1;
}

int countPrefix(const std::vector<std::string>& wire, const std::string& prefix)
{
    int n = 0;
    for (const std::string& c : wire)
        n += c.compare(0, prefix.size(), prefix) == 0;
    return n;
}

} // namespace

TEST(FrequencySourceStation, Ft817OnTheFirstRowGetsThatRowsThresholds)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!817\n20m 14000000 14350000 1 1 0 0 0.0\n");
    // One row from 14.0 MHz (k = 1e-4 for every sensor; 1 W input, 10 A, 100 W reflected,
    // 1000 W forward), closed at 14.35 MHz.
    writeFile(root.at("/opt/set/config.txt"),
              "14000000 0 100 1000 100 1000 100 1000 0 1 10 100 1000 0 0 0 0 0 0 0 0 0 0 0\n"
              "14350000\n");
    const std::string ampLog = root.at("/var/log/amp.log");
    SimProcess amp;
    amp.start("amp", root.path(), {"--log", "cmds"}, ampLog, OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000)) << readFile(ampLog);
    SimProcess rig;
    rig.start("ft817", root.path(), {"--freq", "14070000"}, root.at("/var/log/ft817.log"), OutMode::Truncate);
    ASSERT_TRUE(rig.ready("/dev/ZARV817", 5000)) << readFile(root.at("/var/log/ft817.log"));

    StationProcess station(root.path());
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(waitFor([&] { return indexOf(sentCommands(ampLog), "FA00014070000;") >= 0; }, 40000))
        << station.stderrText() << readFile(ampLog);
    // The row's thresholds in counts: input 100, forward 3162, reflected 1000, current 2915.
    ASSERT_TRUE(waitFor([&] { return indexOf(sentCommands(ampLog), "TS0100316210002915;") >= 0; }, 10000))
        << readFile(ampLog);
    const std::vector<std::string> wire = sentCommands(ampLog);
    const int defaults = indexOf(wire, "TS4095409515003700;");
    EXPECT_GE(defaults, 0);  // the start-up set, before any frequency
    EXPECT_GT(indexOf(wire, "TS0100316210002915;"), defaults);
    EXPECT_EQ(indexOf(wire, "FA00000000000;"), -1);

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0) << station.stderrText();
}

TEST(FrequencySourceStation, NoFrequencyGoesOutBeforeTheTransceiverReports)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!Vek\n20m 14000000 14350000 1 1 0 0 0.0\n");
    const std::string ampLog = root.at("/var/log/amp.log");
    SimProcess amp;
    amp.start("amp", root.path(), {"--log", "all"}, ampLog, OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000)) << readFile(ampLog);

    StationProcess station(root.path());
    ASSERT_TRUE(station.started());
    // The start-up set has gone out, and the loop has run for a while after it.
    ASSERT_TRUE(waitFor([&] { return indexOf(sentCommands(ampLog), "MR0;") >= 0; }, 40000))
        << station.stderrText() << readFile(ampLog);
    const size_t polls = static_cast<size_t>(countPrefix(sentCommands(ampLog), "ST;"));
    ASSERT_TRUE(waitFor([&] { return static_cast<size_t>(countPrefix(sentCommands(ampLog), "ST;")) > polls + 150; },
                        30000));
    EXPECT_EQ(countPrefix(sentCommands(ampLog), "FA"), 0) << readFile(ampLog);

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0) << station.stderrText();
}
