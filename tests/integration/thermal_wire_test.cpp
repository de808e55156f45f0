// The whole station against the amplifier simulator: an overheated heatsink switches the
// protection on and puts the amplifier in standby, and cooling down brings it back in
// line, as seen on the controller's wire, in the simulator's state and in the station's
// standard error.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

struct AmpSimProcess : SimProcess {
    const SimRoot& root;
    explicit AmpSimProcess(const SimRoot& r) : root(r)
    {
        start("amp", root.path(), {"--log", "cmds"}, root.at("/var/log/sim-amp.log"), OutMode::Truncate);
    }
    bool ready() const { return SimProcess::ready("/dev/ttyAMA0", 5000); }
    void send(const std::string& cmd) const
    {
        SimProcess::send(cmd, root.at("/var/log/send.out"), OutMode::Truncate);
    }
    // The commands the controller received, in order, each as its text after the CRC.
    std::vector<std::string> received() const
    {
        std::vector<std::string> out;
        std::istringstream in(readFile(root.at("/var/log/sim-amp.log")));
        std::string line;
        while (std::getline(in, line)) {
            size_t p = line.find(" rx ");
            if (p != std::string::npos && line.size() > p + 6)
                out.push_back(line.substr(p + 6));
        }
        return out;
    }
};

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
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    AmpSimProcess amp(root);
    ASSERT_GT(amp.pid(), 0);
    ASSERT_TRUE(amp.ready());
    StationProcess st(root.path());
    ASSERT_TRUE(st.started());

    // "MR0;" follows "CPFFFF;" in the start-up set: once it is on the wire, the answer
    // to "CPFFFF;" has been decoded and alarms are recorded.
    ASSERT_TRUE(waitFor([&] { return indexOf(amp.received(), "MR0;", 0) >= 0; }, 15000))
        << readFile(root.at("/var/log/sim-amp.log"));
    const int start = static_cast<int>(amp.received().size());

    // Past the heatsink's default set point of 80 degrees: the alarm, the protection and
    // the amplifier to standby.
    amp.send("temp 90 heatsink");
    ASSERT_TRUE(st.waitFor("!!!!  TEMP ALLARM: ", 10000)) << st.stderrText();
    ASSERT_TRUE(st.waitFor(" (22)\n", 1000));
    ASSERT_TRUE(waitFor([&] { return indexOf(amp.received(), "AB1;", start) >= 0; }, 5000));
    std::vector<std::string> wire = amp.received();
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
            amp.send("state");
            return readFile(root.at("/var/log/send.out")).find("standby 1") != std::string::npos;
        },
        5000));

    // Cooled: back in line, as the operator had it.
    amp.send("temp 25 heatsink");
    ASSERT_TRUE(st.waitFor("!!!! END TEMPERATURE ERROR (22)\n", 10000)) << st.stderrText();
    ASSERT_TRUE(waitFor([&] { return indexOf(amp.received(), "AB0;", ab1) >= 0; }, 5000));
    wire = amp.received();
    EXPECT_EQ(indexOf(wire, "AB1;", ab1 + 1), -1);  // the alarm was raised once
    ASSERT_TRUE(waitFor(
        [&] {
            amp.send("state");
            return readFile(root.at("/var/log/send.out")).find("standby 0") != std::string::npos;
        },
        5000));

    st.signal(SIGTERM);
    EXPECT_EQ(st.waitExit(10000), 0);
}
