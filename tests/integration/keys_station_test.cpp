// Key dispatch of the whole station, pressed on the simulated front panel: MEM changes
// the bank and band following sends the new bank's row to the amplifier; the SET menu
// enables automatic tuning and saves it; TUNE then TUNE C runs a complete search against
// the amplifier simulator's load and stores the match in the tuner memory of the new
// bank and antenna.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

int pressKey(const std::string& root, const std::string& key, const std::string& log)
{
    return runTo({simProgram(), "press", root, key}, log, OutMode::Append);
}

} // namespace

TEST(KeysStation, BankChangeThenACompleteTuneFromTheButtons)
{
#if defined(__SANITIZE_THREAD__)
    // Under ThreadSanitizer the whole search takes longer than the test may run.
    GTEST_SKIP() << "a complete tune of the whole station is too slow under ThreadSanitizer";
#endif
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    // Two banks on the FT-817's frequency: antenna 1 in bank 1, antenna 3 in bank 2.
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!817\n20m 14000000 14350000 1 1 0 0 0.0\n");
    writeFile(root.at("/opt/set/antenna_b2.txt"), "!817\n20m 14000000 14350000 1 3 0 0 0.0\n");
    const std::string ampLog = root.at("/var/log/amp.log");
    const std::string sends = root.at("/var/log/send.log");
    SimProcess amp, ft817, panel;
    amp.start("amp", root.path(), {"--freq", "14100000"}, ampLog, OutMode::Truncate);
    ft817.start("ft817", root.path(), {}, root.at("/var/log/ft817.log"), OutMode::Truncate);
    panel.start("panel", root.path(), {}, root.at("/var/log/panel.log"), OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000));
    ASSERT_TRUE(ft817.ready("/dev/ZARV817", 5000));
    ASSERT_TRUE(waitFor([&] { return fileExists(root.at("/var/run/panel.sock")); }, 5000));
    ASSERT_EQ(ft817.send("freq 14100000", sends, OutMode::Append), 0);
    ASSERT_EQ(amp.send("load 150 0", sends, OutMode::Append), 0);

    StationProcess station(root.path());
    // The loop's first pass applies bank 1's row; the station answers its buttons then.
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("FA00014100000;") != std::string::npos; }, 40000))
        << station.stderrText();

    // MEM: the next bank, whose row puts antenna 3 on the amplifier.
    ASSERT_EQ(pressKey(root.path(), "1", sends), 0);
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("SA3;") != std::string::npos; }, 20000))
        << readFile(ampLog);

    // SET, seven times DOWN to "Enable Tune", ENTER, "+", ENTER (saved), then BACK. The
    // front panel saves the settings before it reads the next button, which on a loaded
    // machine takes longer than an operator's next press: BACK waits until the save has
    // ended, the file written and its folder read-only again.
    const std::string script = root.at("/var/log/enable-tune.keys");
    writeFile(script, "5\n4\n4\n4\n4\n4\n4\n4\n6\n5\n6\n");
    ASSERT_EQ(runTo({simProgram(), "press", root.path(), "--script", script}, sends, OutMode::Append), 0);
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
    ASSERT_EQ(pressKey(root.path(), "1", sends), 0);

    // TUNE, TUNE C with a carrier: a complete search, stored for bank 2, antenna 3.
    ASSERT_EQ(amp.send("drive 0.1", sends, OutMode::Append), 0);
    ASSERT_EQ(pressKey(root.path(), "4", sends), 0);
    ASSERT_EQ(pressKey(root.path(), "3", sends), 0);
    EXPECT_TRUE(waitFor([&] { return readFile(ampLog).find("MT1") != std::string::npos; }, 5000));
    // The search itself has begun (a tune word went out at start-up already).
    ASSERT_TRUE(station.waitFor("START AUTO TUNE", 20000)) << station.stderrText().substr(0, 4000);
    const std::string slot = root.at("/opt/set/atu_ant3_b2.txt");
    EXPECT_TRUE(waitFor([&] { return readFile(slot).find("14100000") != std::string::npos; }, 90000, 100))
        << station.stderrText().substr(0, 4000);

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0);
}
