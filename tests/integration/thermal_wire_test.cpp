// The whole station against the amplifier simulator: an overheated board switches the
// protection on and takes the amplifier out of line, and cooling down brings it back,
// as seen on the controller's wire and in the station's standard error.
#include "support/process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

pid_t spawnTo(const std::vector<std::string>& args, const std::string& outFile)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

template <class Pred>
bool waitUntil(Pred p, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct AmpSimProcess {
    const SimRoot& root;
    pid_t pid = -1;
    explicit AmpSimProcess(const SimRoot& r) : root(r)
    {
        pid = spawnTo({buildDir() + "/hfamp-sim", "amp", root.path(), "--log", "cmds"},
                      root.at("/var/log/sim-amp.log"));
    }
    ~AmpSimProcess()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
    bool ready() const
    {
        return waitUntil([&] { return access(root.at("/dev/ttyAMA0").c_str(), F_OK) == 0 &&
                                      access(root.at("/var/run/amp.sock").c_str(), F_OK) == 0; },
                         5000);
    }
    void send(const std::string& cmd) const
    {
        pid_t p = spawnTo({buildDir() + "/hfamp-sim", "amp", root.path(), "--send", cmd},
                          root.at("/var/log/send.out"));
        waitpid(p, nullptr, 0);
    }
    // The commands the controller received, in order, each as its text after the CRC.
    std::vector<std::string> received() const
    {
        std::vector<std::string> out;
        std::istringstream in(slurp(root.at("/var/log/sim-amp.log")));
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

TEST(ThermalWire, OverheatedBoardTakesTheAmplifierOutOfLineUntilItCools)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    AmpSimProcess amp(root);
    ASSERT_GT(amp.pid, 0);
    ASSERT_TRUE(amp.ready());
    StationProcess st(root.path());
    ASSERT_TRUE(st.started());

    // "MR0;" follows "CPFFFF;" in the start-up set: once it is on the wire, the answer
    // to "CPFFFF;" has been decoded and alarms are recorded.
    ASSERT_TRUE(waitUntil([&] { return indexOf(amp.received(), "MR0;", 0) >= 0; }, 15000))
        << slurp(root.at("/var/log/sim-amp.log"));
    const int start = static_cast<int>(amp.received().size());

    amp.send("temp 70");
    ASSERT_TRUE(st.waitFor("!!!!  TEMP ALLARM: ", 10000)) << st.stderrText();
    ASSERT_TRUE(st.waitFor(" (2)\n", 1000));
    ASSERT_TRUE(waitUntil([&] { return indexOf(amp.received(), "AB0;", start) >= 0; }, 5000));
    std::vector<std::string> wire = amp.received();
    const int mp1 = indexOf(wire, "MP1;", start);
    const int at11 = indexOf(wire, "AT11;", mp1);
    const int ab0 = indexOf(wire, "AB0;", at11);
    EXPECT_GE(mp1, 0);
    EXPECT_GT(at11, mp1);
    EXPECT_GT(ab0, at11);
    EXPECT_NE(st.stderrText().find("PROTEZIONE ON -------------\n"), std::string::npos);
    EXPECT_NE(st.stderrText().find("Add: N: 1 err:2\n"), std::string::npos);

    amp.send("temp 25");
    ASSERT_TRUE(st.waitFor("!!!! END TEMPERATURE ERROR (2)\n", 10000)) << st.stderrText();
    ASSERT_TRUE(waitUntil([&] { return indexOf(amp.received(), "AB1;", ab0) >= 0; }, 5000));
    wire = amp.received();
    EXPECT_EQ(indexOf(wire, "AB0;", ab0 + 1), -1);  // the alarm was raised once

    st.signal(SIGTERM);
    EXPECT_EQ(st.waitExit(10000), 0);
}
