// The whole station started on a settings file that is there but cannot be read: it runs
// on the defaults, says so on standard error, and leaves the operator's file as it was.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(UnreadableSettings, TheStationRunsOnDefaultsAndLeavesTheFileAlone)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    // A link to itself cannot be opened, even by root, as a file without read permission
    // cannot be for the station's own user.
    const std::string setup = root.at("/opt/set/setup.txt");
    std::filesystem::remove(setup);
    std::filesystem::create_symlink("setup.txt", setup);
    const std::string ampLog = root.at("/var/log/amp.log");
    SimProcess amp;
    amp.start("amp", root.path(), {"--log", "cmds"}, ampLog, OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000)) << readFile(ampLog);

    StationProcess station(root.path());
    ASSERT_TRUE(station.started());
    ASSERT_TRUE(station.waitFor(setup + " cannot be read (", 20000)) << station.stderrText();
    // Running: the start-up set has reached the amplifier.
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("MR0;") != std::string::npos; }, 40000))
        << station.stderrText();
    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0) << station.stderrText();

    EXPECT_TRUE(std::filesystem::is_symlink(setup));
    EXPECT_EQ(std::filesystem::read_symlink(setup), "setup.txt");
    EXPECT_FALSE(std::filesystem::exists(setup + ".tmp"));
    EXPECT_EQ(station.stderrText().find("Init Setup! "), std::string::npos);
}
