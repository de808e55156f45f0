// The whole station started on a settings file that is there but cannot be read: it runs
// on the defaults, says so on standard error, and leaves the operator's file as it was.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

TEST(UnreadableSettings, TheStationRunsOnDefaultsAndLeavesTheFileAlone)
{
    StationRig rig;
    // A link to itself cannot be opened, even by root, as a file without read permission
    // cannot be for the station's own user.
    const std::string setup = rig.root.at("/opt/set/setup.txt");
    std::filesystem::remove(setup);
    std::filesystem::create_symlink("setup.txt", setup);
    ASSERT_TRUE(rig.sim("amp", {"--log", "cmds"}));

    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says(setup + " cannot be read (", 20000));
    // Running: the start-up set has reached the amplifier.
    ASSERT_TRUE(waitFor([&] { return readFile(rig.log("amp")).find("MR0;") != std::string::npos; }, 40000))
        << rig.err();
    EXPECT_TRUE(rig.stop());

    EXPECT_TRUE(std::filesystem::is_symlink(setup));
    EXPECT_EQ(std::filesystem::read_symlink(setup), "setup.txt");
    EXPECT_FALSE(std::filesystem::exists(setup + ".tmp"));
    EXPECT_EQ(rig.err().find("Init Setup! "), std::string::npos);
}
