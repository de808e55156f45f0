// The shell runner with real commands: wait statuses and output as system and popen
// give them, the root's stand-ins answering, what the shell inherits from the station,
// and stop signals arriving while a command runs.
#include "platform/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

struct Case {
    const char* command;
    int status;          // the wait status
    const char* output;  // what shellRead collects
};

// Descriptors of this process that a child keeps across execve.
std::set<int> inheritedDescriptors()
{
    std::set<int> fds;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        const int fd = std::stoi(e.path().filename().string());
        const int flags = fcntl(fd, F_GETFD);
        if (flags >= 0 && !(flags & FD_CLOEXEC))
            fds.insert(fd);
    }
    return fds;
}

std::set<int> numbers(const std::string& lines)
{
    std::set<int> v;
    std::istringstream in(lines);
    for (int n; in >> n;)
        v.insert(n);
    return v;
}

// A field of /proc/<pid>/status ("SigBlk", "SigIgn") as a mask.
unsigned long long statusMask(const std::string& status, const std::string& field)
{
    const auto at = status.find(field + ":");
    return at == std::string::npos ? ~0ULL : std::stoull(status.substr(at + field.size() + 1), nullptr, 16);
}

void noteSignal(int) {}

} // namespace

TEST(ShellRun, StatusesAndOutputAsSystemAndPopenGiveThem)
{
    const Case cases[] = {
        {"true", 0, ""},
        {"exit 3", 3 << 8, ""},
        {"echo one; printf 'two\\nthree'; exit 2", 2 << 8, "one\ntwo\nthree"},
        {"no-such-command-of-hfamp 2>/dev/null", 127 << 8, ""},
        {"kill -KILL $$", SIGKILL, ""},
        // More than a pipe holds: the reader drains while the command writes.
        {"head -c 300000 /dev/zero | tr '\\0' x", 0, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shellRun(std::string(c.command) + " >/dev/null"), c.status) << c.command;
        std::string out = "old";
        EXPECT_EQ(shellRead(c.command, out), c.status) << c.command;
        if (c.output)
            EXPECT_EQ(out, c.output) << c.command;
        else
            EXPECT_EQ(out, std::string(300000, 'x'));
    }
    EXPECT_TRUE(WIFSIGNALED(shellRun("kill -KILL $$")));
}

TEST(ShellRun, TheRootsStandInsAndFilesAnswer)
{
    TempRoot root;
    writeFile(root.at("/bin/my_temp"), "#!/bin/sh\necho 'temp=47.2'\necho \"args $*\"\n");
    chmod(root.at("/bin/my_temp").c_str(), 0755);
    writeFile(root.at("/opt/set/name.txt"), "IK0ABC\n");
    std::string out;
    EXPECT_EQ(shellRead("my_temp a b", out), 0);
    EXPECT_EQ(out, "temp=47.2\nargs a b\n");
    EXPECT_EQ(shellRead("cat /opt/set/name.txt", out), 0);
    EXPECT_EQ(out, "IK0ABC\n");
    EXPECT_EQ(shellRun("echo x > /tmp/made"), 0);
    EXPECT_EQ(readFile(root.at("/tmp/made")), "x\n");
}

// The shell holds only what the station keeps open across execve, never the ends of the
// runner's pipes: not its own reader, and not the pipe of a command another thread runs
// meanwhile (that one would never see its end of output while this shell lives).
TEST(ShellRun, TheShellHoldsNoPipeOfTheRunner)
{
    char tmpl[] = "/tmp/hfamp-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl, started = dir + "/started", release = dir + "/release";
    std::string firstOut;
    int firstStatus = -1;
    std::thread first([&] {
        firstStatus = shellRead("echo first; : > " + started + "; while [ ! -e " + release +
                                    " ]; do sleep 0.01; done",
                                firstOut);
    });
    while (!fileExists(started))
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    std::set<int> expected = inheritedDescriptors();
    expected.insert({0, 1, 2});
    std::string out;
    // (The second command keeps the shell from running ls in its own process.)
    ASSERT_EQ(shellRead("ls /proc/$$/fd; true", out), 0);
    EXPECT_EQ(numbers(out), expected) << out;

    writeFile(release, "");
    first.join();
    EXPECT_EQ(firstStatus, 0);
    EXPECT_EQ(firstOut, "first\n");
    std::filesystem::remove_all(dir);
}

// The station ignores SIGPIPE for its sockets and a thread may block signals; its
// commands start with neither, so a pipeline ends when its reader does.
TEST(ShellRun, CommandsStartWithDefaultSignals)
{
    struct sigaction ignore{}, old{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    sigset_t usr1, before;
    sigemptyset(&usr1);
    sigaddset(&usr1, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &usr1, &before);

    // (What the command itself got: the shell blocks everything while it waits for it.)
    std::string status;
    EXPECT_EQ(shellRead("cat /proc/self/status", status), 0);
    EXPECT_EQ(statusMask(status, "SigBlk"), 0u) << status;
    EXPECT_EQ(statusMask(status, "SigIgn") & (1ULL << (SIGPIPE - 1)), 0u) << status;
    std::string out;
    EXPECT_EQ(shellRead("yes | head -n 2", out), 0);
    EXPECT_EQ(out, "y\ny\n");

    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    sigaction(SIGPIPE, &old, nullptr);
}

// The station's stop signals have handlers without SA_RESTART: a signal arriving while a
// command runs must neither cut its output short nor turn its status into a failure.
TEST(ShellRun, StopSignalsWhileACommandRunsChangeNothing)
{
    struct sigaction note{}, old{};
    note.sa_handler = noteSignal;
    sigemptyset(&note.sa_mask);
    sigaction(SIGUSR2, &note, &old);
    for (const bool reading : {false, true}) {
        std::atomic<bool> done{false};
        int status = -1;
        std::string out;
        std::thread runner([&] {
            status = reading ? shellRead("echo early; sleep 0.3; echo late; exit 4", out)
                             : shellRun("sleep 0.3; exit 4");
            done.store(true);
        });
        const pthread_t t = runner.native_handle();
        while (!done.load()) {
            pthread_kill(t, SIGUSR2);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        runner.join();
        EXPECT_EQ(status, 4 << 8) << reading;
        if (reading) {
            EXPECT_EQ(out, "early\nlate\n");
        }
    }
    sigaction(SIGUSR2, &old, nullptr);
}
