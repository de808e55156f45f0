// Key dispatch of the whole station, pressed on the simulated front panel: MEM changes
// the bank and band following sends the new bank's row to the amplifier; the SET menu
// enables automatic tuning and saves it; TUNE then TUNE C runs a complete search against
// the amplifier simulator's load and stores the match in the tuner memory of the new
// bank and antenna.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

TEST(KeysStation, BankChangeThenACompleteTuneFromTheButtons)
{
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the whole search takes longer than the test may run.
    GTEST_SKIP() << "a complete tune of the whole station is too slow under ThreadSanitizer";
#endif
    StationRig rig;
    const SimRoot& root = rig.root;
    // Two banks on the FT-817's frequency: antenna 1 in bank 1, antenna 3 in bank 2.
    rig.bank("!817\n20m 14000000 14350000 1 1 0 0 0.0\n", 1);
    rig.bank("!817\n20m 14000000 14350000 1 3 0 0 0.0\n", 2);
    const std::string ampLog = rig.log("amp");
    ASSERT_TRUE(rig.sim("amp", {"--freq", "14100000"}));
    ASSERT_TRUE(rig.sim("ft817"));
    ASSERT_TRUE(rig.sim("panel"));
    ASSERT_EQ(rig.send("ft817", "freq 14100000"), 0);
    ASSERT_EQ(rig.send("amp", "load 150 0"), 0);

    ASSERT_TRUE(rig.start());
    // The loop's first pass applies bank 1's row; the station answers its buttons then.
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("FA00014100000;") != std::string::npos; }, 40000))
        << rig.err();

    // MEM: the next bank, whose row puts antenna 3 on the amplifier.
    ASSERT_EQ(rig.press("1"), 0);
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("SA3;") != std::string::npos; }, 20000))
        << readFile(ampLog);

    // SET, seven times DOWN to "Enable Tune", ENTER, "+", ENTER (saved), then BACK. The
    // front panel saves the settings before it reads the next button, which on a loaded
    // machine takes longer than an operator's next press: BACK waits until the save has
    // ended, the file written and its folder read-only again.
    ASSERT_EQ(rig.pressScript("5\n4\n4\n4\n4\n4\n4\n4\n6\n5\n6\n"), 0);
    const auto saved = [&] {
        if (readFile(root.at("/opt/set/setup.txt")).find("AutoTuneMode: 1") == std::string::npos)
            return false;
        const std::vector<std::string> commands = commandLog(root);
        for (auto c = commands.rbegin(); c != commands.rend(); ++c)
            if (c->find(" remount ") != std::string::npos)
                return c->find(" -r /opt/set") != std::string::npos;
        return false;
    };
    ASSERT_TRUE(waitFor(saved, 20000)) << readFile(root.at("/opt/set/setup.txt"));
    ASSERT_EQ(rig.press("1"), 0);

    // TUNE, TUNE C with a carrier: a complete search, stored for bank 2, antenna 3.
    ASSERT_EQ(rig.send("amp", "drive 0.1"), 0);
    ASSERT_EQ(rig.press("4"), 0);
    ASSERT_EQ(rig.press("3"), 0);
    EXPECT_TRUE(waitFor([&] { return readFile(ampLog).find("MT1") != std::string::npos; }, 5000));
    // The search itself has begun (a tune word went out at start-up already).
    ASSERT_TRUE(rig.says("START AUTO TUNE", 20000));
    const std::string slot = root.at("/opt/set/atu_ant3_b2.txt");
    EXPECT_TRUE(waitFor([&] { return readFile(slot).find("14100000") != std::string::npos; }, 90000, 100))
        << rig.err().substr(0, 4000);

    EXPECT_TRUE(rig.stop());
}
