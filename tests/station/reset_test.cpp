// Deleting the stored data of a bank.
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "station/reset.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <memory>

// Kinds 0 to 2 are the tuner files of antennas 1 to 3, and kind 3 is the antenna table. Bank 0 has
// no suffix and banks 1 to 19 add _b and their number. Anything outside these ranges gives an
// empty path.
TEST(DeleteFileConf, FileNamesOfEveryKind)
{
    struct Case {
        int bank, kind;
        const char* path;
    } cases[] = {
        {0, 0, "/opt/set/atu_ant1.txt"},      {0, 1, "/opt/set/atu_ant2.txt"},
        {0, 2, "/opt/set/atu_ant3.txt"},      {0, 3, "/opt/set/antenna.txt"},
        {1, 0, "/opt/set/atu_ant1_b1.txt"},   {19, 2, "/opt/set/atu_ant3_b19.txt"},
        {19, 3, "/opt/set/antenna_b19.txt"},  {20, 0, ""},
        {-1, 3, ""},                          {5, 4, ""},
        {5, -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(bankDataFile(c.bank, c.kind), c.path) << c.bank << "/" << c.kind;
}

TEST(DeleteFileConf, RemountsAroundEachRemoval)
{
    TempRoot root;
    ShellRecorder rec(0);
    auto w = std::make_unique<works>();
    EXPECT_EQ(DeleteFileConf(w.get(), 7, 1), 0);
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, "rm -f /opt/set/atu_ant2_b7.txt", kMountRo}));
    rec.clear();
    // A bank or kind that has no path is refused before any command runs, so the disk is not even
    // remounted.
    EXPECT_EQ(DeleteFileConf(w.get(), 20, 1), -1);
    EXPECT_EQ(DeleteFileConf(w.get(), 0, 4), -1);
    EXPECT_TRUE(rec.commands().empty());
}

TEST(DeleteFileConf, FailuresAreLogged)
{
    TempRoot root;
    ShellRecorder rec(0);
    auto w = std::make_unique<works>();
    // 256 is how a wait status expresses exit code 1.
    rec.setStatusFor("rm -f", 256);
    LogCapture log;
    EXPECT_NE(DeleteFileConf(w.get(), 3, 3), 0);
    EXPECT_EQ(log.syslogLines(), (std::vector<std::string>{"can't delete file bank 3"}));
    // The remount to read-only follows even when the removal fails, so the disk is not left
    // writable.
    EXPECT_EQ(rec.commands().back(), kMountRo);

    rec.clear();
    log.clear();
    rec.setStatusFor(kMountRw, 1);
    DeleteFileConf(w.get(), 3, 3);
    // Without write access the function stops after the first command and attempts no removal.
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw}));
    EXPECT_EQ(log.stderrText().rfind("can't mount rw /opt/set/ error ", 0), 0u);
}

TEST(DeleteFileConf, RemovesTheFileUnderTheRoot)
{
    TempRoot root;
    writeFile(root.at("/opt/set/antenna_b4.txt"), "!Gen\n");
    // No ShellRecorder is used here, so the commands really run; this script stands in for mount
    // and reports success.
    writeFile(root.at("/bin/mount"), "#!/bin/sh\nexit 0\n");
    std::filesystem::permissions(root.at("/bin/mount"), std::filesystem::perms::owner_all);
    auto w = std::make_unique<works>();
    LogCapture log;
    EXPECT_EQ(DeleteFileConf(w.get(), 4, 3), 0);
    EXPECT_FALSE(fileExists(root.at("/opt/set/antenna_b4.txt")));
    EXPECT_EQ(DeleteFileConf(w.get(), 4, 3), 0);  // already gone: not an error
    EXPECT_TRUE(log.syslogLines().empty());
}
