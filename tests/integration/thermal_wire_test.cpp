// The whole station against the amplifier simulator: an overheated heatsink switches the
// protection on and puts the amplifier in standby, and cooling down brings it back in
// line, as seen on the controller's wire, in the simulator's state and in the station's
// standard error.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The commands the controller received, in order, each as its text after the CRC.
std::vector<std::string> received(const StationRig& rig)
{
    std::vector<std::string> out;
    std::istringstream in(readFile(rig.log("amp")));
    std::string line;
    while (std::getline(in, line)) {
        size_t p = line.find(" rx ");
        if (p != std::string::npos && line.size() > p + 6)
            out.push_back(line.substr(p + 6));
    }
    return out;
}

// Position of `cmd` in `wire` at or after `from`, or -1.
int indexOf(const std::vector<std::string>& wire, const std::string& cmd, int from)
{
    for (int i = std::max(from, 0); i < static_cast<int>(wire.size()); ++i)
        if (wire[i] == cmd)
            return i;
    return -1;
}

} // namespace

TEST(ThermalWire, OverheatedHeatsinkTakesTheAmplifierOutOfLineUntilItCools)
{
    StationRig rig(std::nullopt);
    ASSERT_TRUE(rig.sim("amp", {"--log", "cmds"}));
    ASSERT_TRUE(rig.start());
    StationProcess& st = rig.station();

    // "MR0;" follows "CPFFFF;" in the start-up set: once it is on the wire, the answer
    // to "CPFFFF;" has been decoded and alarms are recorded.
    ASSERT_TRUE(waitFor([&] { return indexOf(received(rig), "MR0;", 0) >= 0; }, 15000))
        << readFile(rig.log("amp"));
    const int start = static_cast<int>(received(rig).size());

    // Past the heatsink's default set point of 80 degrees: the alarm, the protection and
    // the amplifier to standby.
    rig.send("amp", "temp 90 heatsink");
    ASSERT_TRUE(st.waitFor("!!!!  TEMP ALLARM: ", 10000)) << st.stderrText();
    ASSERT_TRUE(st.waitFor(" (22)\n", 1000));
    ASSERT_TRUE(waitFor([&] { return indexOf(received(rig), "AB1;", start) >= 0; }, 5000));
    std::vector<std::string> wire = received(rig);
    const int mp1 = indexOf(wire, "MP1;", start);
    const int at11 = indexOf(wire, "AT11;", mp1);
    const int ab1 = indexOf(wire, "AB1;", at11);
    EXPECT_GE(mp1, 0);
    EXPECT_GT(at11, mp1);
    EXPECT_GT(ab1, at11);
    EXPECT_EQ(indexOf(wire, "AB0;", start), -1);
    EXPECT_NE(st.stderrText().find("PROTEZIONE ON -------------\n"), std::string::npos);
    EXPECT_NE(st.stderrText().find("Add: N: 1 err:22\n"), std::string::npos);
    EXPECT_TRUE(waitFor(
        [&] {
            return rig.ask("amp", "state").find("standby 1") != std::string::npos;
        },
        5000));

    // Cooled: back in line, as the operator had it.
    rig.send("amp", "temp 25 heatsink");
    ASSERT_TRUE(st.waitFor("!!!! END TEMPERATURE ERROR (22)\n", 10000)) << st.stderrText();
    ASSERT_TRUE(waitFor([&] { return indexOf(received(rig), "AB0;", ab1) >= 0; }, 5000));
    wire = received(rig);
    EXPECT_EQ(indexOf(wire, "AB1;", ab1 + 1), -1);  // the alarm was raised once
    ASSERT_TRUE(waitFor(
        [&] {
            return rig.ask("amp", "state").find("standby 0") != std::string::npos;
        },
        5000));

    EXPECT_TRUE(rig.stop(10000));
}
