// Erasing the stored banks in a simulated root: each deletion shows in the stand-ins' log
// inside its own remount, and the factory default leaves the first-start settings file.
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "station/reset.h"
#include "support/process.h"
#include "support/setupfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
// The files of banks 0..n-1 as the station names them, four per bank.
std::vector<std::string> bankFiles(int n)
{
    // Bank by bank, so bank b's file k sits at index 4*b + k. The tests rely on this order when
    // they compare whole lists or cut at an index.
    std::vector<std::string> v;
    for (int b = 0; b < n; ++b)
        for (int k = 0; k < 4; ++k)
            v.push_back(bankDataFile(b, k));
    return v;
}

// The destructor body runs before any member is destroyed, so the install root is cleared while
// the folder of root still exists. setup is declared before w, which points to it, and so outlives
// it.
struct Fixture {
    SimRoot root;
    Kovasetup setup{};
    std::unique_ptr<works> w = std::make_unique<works>();
    LogCapture log;

    Fixture()
    {
        setInstallRoot(root.path());
        w->setup = &setup;
        initSetup(w.get());
        w->running.store(0);  // no link thread is started by a bank reload here
        // Twenty banks although the settings below allow 12, so a reset that stopped at MAXbank
        // would leave files behind and show.
        for (const std::string& f : bankFiles(20))
            writeFile(root.at(f), "stored\n");
        for (const char* keep : {"/opt/set/filter.txt", "/opt/set/config.txt", "/opt/set/name.txt"})
            writeFile(root.at(keep), "kept\n");
        // Values that differ from the defaults expected after a reset (bank 1, 3 banks), so an
        // unchanged setting can't pass for a restored one.
        writeFile(root.at("/opt/set/setup.txt"), "EnableKeyb: 0\nNumBanco: 7\nMAXbank: 12\n");
        readSetup(w.get());
        // Emptied last, with the captured messages, so that what the tests find there comes from
        // the reset and not from this setup.
        writeFile(root.at("/var/log/commands.log"), "");
        log.clear();
    }
    ~Fixture() { setInstallRoot(""); }
};
} // namespace

TEST(FactoryReset, DeletesAllTwentyBanksAndWritesTheDefaults)
{
    Fixture fx;
    ASSERT_TRUE(fx.root.laidOut());
    ASSERT_EQ(fx.w->cfg.maxBanks.load(), 12);
    factoryDefault(fx.w.get());

    // 80 files at three commands each, then one remount pair with no rm inside it: 242 lines. The
    // comparison is exact, so an extra command or another order fails too.
    std::vector<std::string> expect;
    for (const std::string& f : bankFiles(20))
        expect.insert(expect.end(), {"mount -o remount defaults,rw /opt/set", "rm -f " + f,
                                     "mount -v -n -o remount -r /opt/set"});
    expect.insert(expect.end(), {"mount -o remount defaults,rw /opt/set", "mount -v -n -o remount -r /opt/set"});
    EXPECT_EQ(commandLog(fx.root), expect);
    for (const std::string& f : bankFiles(20))
        EXPECT_FALSE(fileExists(fx.root.at(f))) << f;
    for (const char* keep : {"/opt/set/filter.txt", "/opt/set/config.txt", "/opt/set/name.txt"})
        EXPECT_EQ(readFile(fx.root.at(keep)), "kept\n") << keep;
    EXPECT_EQ(readFile(fx.root.at("/opt/set/setup.txt")), kDefaultFile);
    EXPECT_EQ(fx.w->cfg.maxBanks.load(), 3);
    EXPECT_EQ(fx.w->cfg.bankIdx.load(), 1);
    EXPECT_TRUE(fx.log.contains("NumBanco: -1-"));  // the settings were read back
    EXPECT_FALSE(fx.log.contains("can't"));
}

TEST(FactoryReset, AllBanksResetStopsAtMaxBanksAndReloadsTheCurrentBank)
{
    Fixture fx;
    ASSERT_TRUE(fx.root.laidOut());
    fx.w->cfg.maxBanks.store(3);
    fx.w->cfg.bankIdx.store(2);
    // An argument equal to maxBanks asks for all banks, here 0 to 2; the next test passes 0 and
    // gets that single bank.
    resetBanco(fx.w.get(), 3);
    std::vector<std::string> removed;
    // The remounts are in the log as well; rfind from position 0 keeps just the lines that begin
    // with rm.
    for (const std::string& l : commandLog(fx.root))
        if (l.rfind("rm ", 0) == 0)
            removed.push_back(l);
    std::vector<std::string> expect;
    for (const std::string& f : bankFiles(3))
        expect.push_back("rm -f " + f);
    EXPECT_EQ(removed, expect);
    const std::vector<std::string> all = bankFiles(20);
    // Index 11 is the last file of bank 2 and must be gone; index 12 is the first of bank 3 and
    // must remain.
    for (size_t i = 0; i < all.size(); ++i)
        EXPECT_EQ(fileExists(fx.root.at(all[i])), i >= 12) << all[i];  // banks 3..19 keep theirs
    // Bank 2 was current and its files are gone, so these are the values a reload leaves without
    // them.
    EXPECT_EQ(fx.w->station.modeWorkIdx.load(), 1);
    EXPECT_EQ(fx.w->station.bankRowCount.load(), 11);
    EXPECT_EQ(fx.w->station.bankRowIdx.load(), -1);
}

TEST(FactoryReset, RemovalFailuresAreLoggedAndTheResetGoesOn)
{
    Fixture fx;
    ASSERT_TRUE(fx.root.laidOut());
    writeFile(fx.root.at("/var/fail-rm"), "");
    fx.w->cfg.maxBanks.store(3);
    resetBanco(fx.w.get(), 0);
    // One message for each of the bank's four files: a failed removal doesn't end the loop.
    std::vector<std::string> expect(4, "can't delete file bank 0");
    // The current bank's file, kept, is then read again: its "stored" line is no row.
    expect.push_back(fx.root.at("/opt/set/antenna_b7.txt") +
                     " cannot be used as it is (a row without its start or stop): left as it is, defaults used");
    EXPECT_EQ(fx.log.syslogLines(), expect);
    EXPECT_TRUE(fileExists(fx.root.at("/opt/set/antenna.txt")));
    clearUnreadable();
}

TEST(FactoryReset, RemovalStandInNeverLeavesTheRoot)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    TempRoot outside;  // another folder, not part of the simulated root
    setInstallRoot("");
    writeFile(outside.at("/victim"), "x");
    writeFile(root.at("/opt/set/gone.txt"), "x");
    writeFile(root.at("/victim"), "x");
    auto run = [&](const std::string& args) {
        std::string cmd = "PATH='" + root.path() + "/bin':\"$PATH\" rm " + args + " 2>/dev/null";
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    };
    EXPECT_EQ(run("-f " + root.at("/opt/set/gone.txt")), 0);
    EXPECT_FALSE(fileExists(root.at("/opt/set/gone.txt")));
    EXPECT_NE(run("-f " + outside.at("/victim")), 0);
    EXPECT_NE(run("-f " + root.at("/opt/set/../../") + outside.at("/victim").substr(1)), 0);
    // This resolves to a file inside the root, yet the ".." alone is enough for a refusal.
    EXPECT_NE(run("-f " + root.at("/opt/../victim")), 0);
    EXPECT_NE(run("-rf " + root.at("/opt/set")), 0);
    // An exit status doesn't prove that nothing was deleted, so the targets are looked up as well.
    EXPECT_TRUE(fileExists(outside.at("/victim")));
    EXPECT_TRUE(fileExists(root.at("/victim")));
    EXPECT_TRUE(fileExists(root.at("/opt/set")));
}
