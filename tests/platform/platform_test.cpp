// The platform layer: root resolution, command re-rooting and recording, and the
// persistent-file critical section with its atomic replace.
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "support/heldwriter.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <vector>
#include <mutex>
#include <atomic>
#include <thread>

#include <fstream>
#include <csignal>
#include <sys/wait.h>

TEST(Root, ResolvesAbsolutePathsOnly)
{
    TempRoot root;
    EXPECT_EQ(rootPath("/opt/set/setup.txt"), root.path() + "/opt/set/setup.txt");
    // A relative path comes back unchanged, as does one that already lies under the root, so
    // resolving a path twice does no harm.
    EXPECT_EQ(rootPath("relative/x"), "relative/x");
    EXPECT_EQ(rootPath(root.path() + "/dev/fb0"), root.path() + "/dev/fb0");  // never nested
    // With "/" as the root nothing is put in front, so the station's real paths are used as
    // written.
    setInstallRoot("/");
    EXPECT_EQ(rootPath("/opt/set/setup.txt"), "/opt/set/setup.txt");
}

TEST(Shell, ReRootsAbsolutePathsInsideCommands)
{
    TempRoot root;
    const std::string r = root.path();
    EXPECT_EQ(shellRooted("mount -o remount defaults,rw /opt/set"), "mount -o remount defaults,rw " + r + "/opt/set");
    EXPECT_EQ(shellRooted("rm /opt/set/atu_ant1.txt"), "rm " + r + "/opt/set/atu_ant1.txt");
    // A path counts as absolute after a space or directly after a redirection sign. The slash
    // inside `a/b` below starts no path and stays as it is.
    EXPECT_EQ(shellRooted("cat /etc/a >/tmp/b"), "cat " + r + "/etc/a >" + r + "/tmp/b");
    EXPECT_EQ(shellRooted("echo a/b"), "echo a/b");
}

TEST(Shell, RecorderTakesCommandsInsteadOfRunning)
{
    // The 0 is the status given to commands that have no status of their own.
    ShellRecorder rec(0);
    // A status set for "false" also answers "false x", so the whole command need not be given. 256
    // is the raw wait status of a process that exited with code 1.
    rec.setStatusFor("false", 256);
    rec.setOutput("my_temp", "temp=42.0'C\n");
    EXPECT_EQ(shellRun("reboot"), 0);
    EXPECT_EQ(shellRun("false x"), 256);
    std::string out;
    EXPECT_EQ(shellRead("my_temp", out), 0);
    EXPECT_EQ(out, "temp=42.0'C\n");
    // Commands run for their output are recorded too, in one list and in the order they were
    // called.
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{"reboot", "false x", "my_temp"}));
}

TEST(Persist, RemountsAroundTheWriteAndReplacesTheFile)
{
    TempRoot root;
    ShellRecorder rec(0);
    ASSERT_TRUE(persistReplace("/opt/set/x.txt", "new\n"));
    EXPECT_EQ(readFile(root.path() + "/opt/set/x.txt"), "new\n");
    // Exactly one pair, read-write first and read-only last, so the folder does not stay writable
    // after the change.
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
    ASSERT_TRUE(persistAppend("/opt/set/x.txt", "more\n"));
    EXPECT_EQ(readFile(root.path() + "/opt/set/x.txt"), "new\nmore\n");
}

TEST(Persist, FailedReadWriteRemountWritesNothing)
{
    TempRoot root;
    ShellRecorder rec(0);
    rec.setStatusFor("mount -o remount defaults,rw", 1);
    LogCapture log;
    errno = 0;
    EXPECT_FALSE(persistReplace("/opt/set/x.txt", "new\n", {.echoStderr = true}));
    // After a refused read-write remount there is no read-only one either, since nothing was
    // changed that would need undoing.
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw}));
    EXPECT_FALSE(fileExists(root.path() + "/opt/set/x.txt"));
    ASSERT_EQ(log.syslogLines().size(), 1u);
    EXPECT_EQ(log.syslogLines()[0].rfind("can't mount rw /opt/set/ error ", 0), 0u);
    EXPECT_EQ(log.stderrText().rfind("can't mount rw /opt/set/ error ", 0), 0u);
}

TEST(Persist, NestedSectionsRemountOnce)
{
    TempRoot root;
    ShellRecorder rec(0);
    // Each replace opens a section of its own inside the outer one. Only the outermost remounts;
    // otherwise there would be four commands here, and the first replace would make the folder
    // read-only before the second.
    persistSection([&] { return persistReplace("/opt/set/a", "a") && persistReplace("/opt/set/b", "b"); });
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
}

TEST(Persist, FailedReplaceLeavesTheOldFileWhole)
{
    TempRoot root;
    const std::string path = root.at("/opt/set/setup.txt");
    writeFile(path, "old content\n");
    // The temporary file cannot be created (a folder stands in its way, which refuses
    // even root): the replace fails and the old file is untouched.
    std::filesystem::create_directories(path + ".tmp");
    EXPECT_FALSE(replaceFileAtomic(path, "new content\n"));
    EXPECT_EQ(readFile(path), "old content\n");
}

TEST(Persist, WriterKilledMidWriteLeavesOldOrNewNeverHalf)
{
    TempRoot root;
    const std::string path = root.at("/opt/set/setup.txt");
    const std::string oldText(1000, 'o');
    // 64 MiB, so that writing takes long enough for a kill to land in the middle. The delays aim
    // at a child that has hardly begun and at later points.
    const std::string newText(64 << 20, 'n');
    for (int delayUs : {0, 2000, 20000}) {
        // Put back each round, because the child of the round before may have finished its
        // replace.
        writeFile(path, oldText);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            replaceFileAtomic(path, newText);
            // `_exit` skips the exit handlers and buffers inherited from the test process, which
            // must not run a second time in the child.
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delayUs));
        kill(pid, SIGKILL);  // the power cut
        int st;
        // The child has to be gone before the file is read, or it could still swap the file during
        // the check.
        waitpid(pid, &st, 0);
        std::string now = readFile(path);
        // Only the size is printed on failure, as the content may be 64 MiB.
        EXPECT_TRUE(now == oldText || now == newText) << "size " << now.size();
    }
}

// What a power cut leaves beside the station's files goes at start-up, inside one pair
// of remounts; what is not the station's stays.
TEST(Persist, StaleTemporariesOfTheStationsFilesAreRemoved)
{
    TempRoot root;
    ShellRecorder shell(0);
    LogCapture log;
    const std::vector<std::string> stale{"setup.txt.tmp", "ventola.txt.tmp", "antenna_b19.txt.tmp",
                                         "atu_ant2_b3.txt.tmp", "atu_ant1.txt.tmp", "filter.txt.tmp"};
    // Near misses: a plain file, names without ".txt", an unknown name, an antenna number with a
    // second digit and a bare ".tmp". A looser match on the ending alone would delete someone
    // else's files.
    const std::vector<std::string> kept{"setup.txt", "notes.tmp", "setup.tmp", "mine.txt.tmp",
                                        "atu_ant12.txt.tmp", ".tmp"};
    for (const std::string& n : stale)
        writeFile(root.at("/opt/set/" + n), "half");
    for (const std::string& n : kept)
        writeFile(root.at("/opt/set/" + n), "theirs");
    EXPECT_EQ(removeStaleTemporaries(), static_cast<int>(stale.size()));
    for (const std::string& n : stale)
        EXPECT_FALSE(fileExists(root.at("/opt/set/" + n))) << n;
    for (const std::string& n : kept)
        EXPECT_EQ(readFile(root.at("/opt/set/" + n)), "theirs") << n;
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
    EXPECT_TRUE(log.contains("removed /opt/set/setup.txt.tmp left by an interrupted write"));

    // Nothing left over: nothing remounted.
    shell.clear();
    EXPECT_EQ(removeStaleTemporaries(), 0);
    EXPECT_TRUE(shell.commands().empty());
}

TEST(Log, SilencedLogGoesNowhere)
{
    LogCapture log;
    logSilence(true);
    logSys(LOG_ERR, "not %s", "seen");
    logErr("nor %s\n", "this");
    logSilence(false);
    logErr("this one\n");
    // Silenced messages are not even recorded by the capture, and they are not held back to appear
    // once logging is on again.
    ASSERT_EQ(log.entries().size(), 1u);
    EXPECT_EQ(log.stderrText(), "this one\n");
}

TEST(Log, InsideASimulatedRootSyslogLinesAlsoReachStandardErrorOneLineEach)
{
    TempRoot root;
    testing::internal::CaptureStderr();
    logSys(LOG_ERR, "Unable to open device %s", "/dev/ttyS9");
    logSys(LOG_INFO, "ended\n");
    logErr("plain\n");
    // A report written to both logs shows once, whichever comes first; a line repeated by
    // one log shows every time.
    logSys(LOG_ERR, "pair");
    logErr("pair\n");
    logErr("rev\n");
    logSys(LOG_ERR, "rev");
    logErr("twice\n");
    logErr("twice\n");
    logSys(LOG_ERR, "twice");
    logSys(LOG_ERR, "again");
    logSys(LOG_ERR, "again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Unable to open device /dev/ttyS9\nended\nplain\npair\nrev\ntwice\ntwice\nagain\nagain\n");
    {
        LogCapture log;  // a capture sees the line once, as a syslog line
        logSys(LOG_ERR, "once");
        ASSERT_EQ(log.entries().size(), 1u);
        EXPECT_TRUE(log.entries()[0].syslog);
        EXPECT_EQ(log.stderrText(), "");
    }
}

TEST(Persist, LaterJobsRunInOrderOffTheCallingThreadAndDrainWaitsForThem)
{
    std::vector<int> ran;
    std::mutex m;
    const std::thread::id caller = std::this_thread::get_id();
    // Atomic because the jobs write it from another thread while the test thread owns it.
    std::atomic<bool> offCaller{true};
    for (int i = 0; i < 50; ++i)
        persistLater([&, i] {
            if (std::this_thread::get_id() == caller)
                offCaller = false;
            std::lock_guard<std::mutex> g(m);
            ran.push_back(i);
        });
    persistDrain();
    std::vector<int> want(50);
    for (int i = 0; i < 50; ++i)
        want[static_cast<size_t>(i)] = i;
    std::lock_guard<std::mutex> g(m);
    // One comparison shows that the fifty jobs each ran once and in the order they were handed
    // over.
    EXPECT_EQ(ran, want);
    EXPECT_TRUE(offCaller.load());
}

// Versions of a file: one decided later and already on disk is never replaced by an older
// one, whether that comes straight or from the file writer; of the versions waiting for
// the writer only the newest is written.
TEST(Persist, AVersionNeverReplacesANewerOneAndOfABurstOnlyTheLastIsWritten)
{
    TempRoot root;
    ShellRecorder rec(0);
    const char* f = "/opt/set/versions.txt";
    auto text = [&] { return readFile(root.at(f)); };
    {
        HeldWriter held(false);  // the straight write must not wait for it
        const uint64_t a = persistNewVersion(f), b = persistNewVersion(f), c = persistNewVersion(f);
        EXPECT_LT(a, b);
        persistReplaceVersionLater(f, "a\n", a);
        persistReplaceVersionLater(f, "b\n", b);
        EXPECT_TRUE(persistReplaceVersion(f, "c\n", c));
        EXPECT_EQ(text(), "c\n");
        const uint64_t d = persistNewVersion(f), e = persistNewVersion(f);
        persistReplaceVersionLater(f, "d\n", d);
        persistReplaceVersionLater(f, "e\n", e);
        held.release();
        persistDrain();
        EXPECT_EQ(text(), "e\n");
        EXPECT_TRUE(persistReplaceVersion(f, "d\n", d)) << "an older version is no failure";
        EXPECT_EQ(text(), "e\n");
    }
    // c and e, each between its own remounts; nothing for a, b and d.
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, kMountRo, kMountRw, kMountRo}));
}
