// The whole station against its simulators while the frequency source starts up: an
// FT-817 on 14.07 MHz brings the calibration row's protection thresholds to the amplifier
// with the first band-following pass (the defaults went out before it), and in the maker's
// transceiver's use mode without a transceiver no frequency goes to the amplifier at all.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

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
    StationRig rig;
    rig.bank("!817\n20m 14000000 14350000 1 1 0 0 0.0\n");
    // One row from 14.0 MHz (k = 1e-4 for every sensor; 1 W input, 10 A, 100 W reflected,
    // 1000 W forward), closed at 14.35 MHz.
    writeFile(rig.root.at("/opt/set/config.txt"),
              "14000000 0 100 1000 100 1000 100 1000 0 1 10 100 1000 0 0 0 0 0 0 0 0 0 0 0\n"
              "14350000\n");
    const std::string ampLog = rig.log("amp");
    ASSERT_TRUE(rig.sim("amp", {"--log", "cmds"}));
    ASSERT_TRUE(rig.sim("ft817", {"--freq", "14070000"}));

    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(waitFor([&] { return indexOf(rig.ampSent(), "FA00014070000;") >= 0; }, 40000))
        << rig.err() << readFile(ampLog);
    // The row's thresholds in counts: input 100, forward 3162, reflected 1000, current 2915.
    ASSERT_TRUE(waitFor([&] { return indexOf(rig.ampSent(), "TS0100316210002915;") >= 0; }, 10000))
        << readFile(ampLog);
    const std::vector<std::string> wire = rig.ampSent();
    const int defaults = indexOf(wire, "TS4095409515003700;");
    EXPECT_GE(defaults, 0);  // the start-up set, before any frequency
    EXPECT_GT(indexOf(wire, "TS0100316210002915;"), defaults);
    EXPECT_EQ(indexOf(wire, "FA00000000000;"), -1);

    EXPECT_TRUE(rig.stop());
}

TEST(FrequencySourceStation, NoFrequencyGoesOutBeforeTheTransceiverReports)
{
    StationRig rig;
    rig.bank("!Vek\n20m 14000000 14350000 1 1 0 0 0.0\n");
    const std::string ampLog = rig.log("amp");
    ASSERT_TRUE(rig.sim("amp", {"--log", "all"}));

    ASSERT_TRUE(rig.start());
    // The start-up set has gone out, and the loop has run for a while after it.
    ASSERT_TRUE(waitFor([&] { return indexOf(rig.ampSent(), "MR0;") >= 0; }, 40000))
        << rig.err() << readFile(ampLog);
    const size_t polls = static_cast<size_t>(countPrefix(rig.ampSent(), "ST;"));
    ASSERT_TRUE(waitFor([&] { return static_cast<size_t>(countPrefix(rig.ampSent(), "ST;")) > polls + 150; },
                        30000));
    EXPECT_EQ(countPrefix(rig.ampSent(), "FA"), 0) << readFile(ampLog);

    EXPECT_TRUE(rig.stop());
}
