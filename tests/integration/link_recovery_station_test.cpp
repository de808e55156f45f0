// The whole station against its simulators while a transceiver comes and goes: an FT-817
// switched on after the station is followed and its failure leaves the screen (the
// status strip is back), and the maker's transceiver, switched on late and then
// restarted (its data link's pseudo-terminal deleted and made anew), is followed each
// time, with alarm 25 cleared once its port opens. The pictures after each recovery stay
// in the build folder (link-recovery-*.png) for a look.
#include "support/display.h"
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The main screen: its status strip, or a link failure in the strip's place.
struct Screen : Display {
    using Display::Display;
    // The status strip: the left edges of its first two boxes and of its first panel.
    bool statusStrip() const
    {
        for (int y = 282; y <= 300; ++y)
            if (!is(1, y, 200, 200, 200) || !is(115, y, 200, 200, 200))
                return false;
        return is(1, 320, 100, 100, 100);
    }
    // A link failure's text in the strip's place (the strip is not drawn meanwhile).
    bool linkFailure() const
    {
        if (statusStrip())
            return false;
        int lit = 0;
        for (int y = 270; y < 370; ++y)
            for (int x = 0; x < kWidth; ++x)
                lit += is(x, y, 250, 250, 250);
        return lit > 50;
    }
};

void keepPicture(const SimRoot& root, const std::string& name)
{
    runTo({simProgram(), "screen", root.path(), buildDir() + "/" + name}, "/dev/null", OutMode::Append);
}

// A station of time scale 0.1 waits for its radio as a station without the scale waits 20 s.
constexpr int kTwentySecondsScaled = 2000;

// A station at the quick time scale whose current bank takes its frequency from the radio
// of `modeLine` ("!817", "!Vek"), with the amplifier's controller logging the commands it
// gets, and no radio yet.
class LinkRecoveryStation : public ::testing::Test {
protected:
    void startStation(const char* modeLine)
    {
        rig.bank(std::string(modeLine) + "\n"
                 "40m 7000000 7200000 1 1 0 0 0.0\n"
                 "20m 14000000 14350000 1 1 0 0 0.0\n");
        ASSERT_TRUE(rig.sim("amp", {"--log", "cmds"}));
        ASSERT_TRUE(rig.start());
    }
    bool ampSent(const std::string& cmd) const { return rig.ampSentSince(0, cmd); }

    StationRig rig;
    const SimRoot& root = rig.root;
};

TEST_F(LinkRecoveryStation, AnFt817SwitchedOnLateIsFollowedAndItsFailureLeavesTheScreen)
{
    ASSERT_NO_FATAL_FAILURE(startStation("!817"));

    StationProcess& st = rig.station();
    ASSERT_TRUE(waitFor([&] { return Screen(root).linkFailure(); }, 60000, 50)) << st.stderrText();
    std::this_thread::sleep_for(std::chrono::milliseconds(kTwentySecondsScaled));
    ASSERT_TRUE(Screen(root).linkFailure());

    const std::string rigLog = rig.log("ft817");
    ASSERT_TRUE(rig.sim("ft817", {"--freq", "7074000"}));
    // Its first answer: from then on the failure has 5 s to leave the screen.
    ASSERT_TRUE(waitFor([&] { return readFile(rigLog).find(" tx ") != std::string::npos; }, 20000))
        << readFile(rigLog);
    EXPECT_TRUE(waitFor([&] { return Screen(root).statusStrip(); }, 5000, 20));
    EXPECT_TRUE(waitFor([&] { return ampSent("FA00007074000;"); }, 10000)) << readFile(rig.log("amp"));
    keepPicture(root, "link-recovery-ft817.png");
    EXPECT_FALSE(Screen(root).linkFailure());

    EXPECT_TRUE(rig.stop());
}

TEST_F(LinkRecoveryStation, TheMakersTransceiverSwitchedOnLateAndRestartedIsFollowedEachTime)
{
    ASSERT_NO_FATAL_FAILURE(startStation("!Vek"));

    StationProcess& st = rig.station();
    // No transceiver yet: its port's failure and alarm 25.
    ASSERT_TRUE(st.waitFor("Add: N: 1 err:25\n", 60000)) << st.stderrText();
    ASSERT_TRUE(waitFor([&] { return Screen(root).linkFailure(); }, 20000, 50)) << st.stderrText();
    std::this_thread::sleep_for(std::chrono::milliseconds(kTwentySecondsScaled));

    ASSERT_TRUE(rig.sim("trx", {"--freq", "14074000"}));
    EXPECT_TRUE(waitFor([&] { return ampSent("FA00014074000;"); }, 10000)) << st.stderrText();
    static const std::regex cleared("Del ERROR: N: [0-9]+ err:25\n");
    EXPECT_TRUE(waitFor([&] { return std::regex_search(st.stderrText(), cleared); }, 5000)) << st.stderrText();
    EXPECT_TRUE(waitFor([&] { return Screen(root).statusStrip(); }, 5000, 20));
    keepPicture(root, "link-recovery-trx-late.png");

    // Restarted: the old pseudo-terminal goes, a new one takes its place at the same path.
    rig.simulator("trx").stop();
    ASSERT_TRUE(rig.says("Serial: port /dev/ZARVSER hung up or failed, reopening\n", 10000));
    ASSERT_TRUE(rig.sim("trx", {"--freq", "7074000"}));
    EXPECT_TRUE(waitFor([&] { return ampSent("FA00007074000;"); }, 5000)) << st.stderrText();
    EXPECT_TRUE(waitFor([&] { return Screen(root).statusStrip(); }, 5000, 20));
    keepPicture(root, "link-recovery-trx-restarted.png");
    const std::string err = st.stderrText();
    EXPECT_EQ(err.find("hung up or failed"), err.rfind("hung up or failed")) << "the loss is logged once";

    EXPECT_TRUE(rig.stop());
}

} // namespace
