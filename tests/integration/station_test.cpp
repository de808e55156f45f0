// The whole station program in a simulated root: first start, the countdown, the settings
// file it leaves, the remounts around the write, and a clean end on SIGTERM.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>
#include <thread>
#include <vector>

namespace {

// The countdown pads its number to two places, hence the space before the 0. Tests wait for this
// line before they treat start-up as over.
constexpr const char* kCountdownEnd = "Time Loading ... 0..\n";

// The logged mount commands in call order. A rewrite of the settings shows here as a pair:
// read-write before it, read-only after it.
std::vector<std::string> mountLines(const SimRoot& root)
{
    std::vector<std::string> v;
    std::istringstream in(readFile(root.at("/var/log/commands.log")));
    std::string l;
    while (std::getline(in, l))
        if (l.rfind("mount ", 0) == 0)
            v.push_back(l);
    return v;
}

// Sends SIGTERM and expects the station to end within 5 s, cleanly.
void expectCleanStop(StationRig& rig)
{
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(rig.stop(5000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
    const std::string err = rig.err();
    ASSERT_GE(err.size(), 8u);
    EXPECT_EQ(err.substr(err.size() - 8), "Closed!\n");
    EXPECT_NE(err.find("Close..\n"), std::string::npos);
}

} // namespace

TEST(Station, FirstStartWritesTheDefaultsAndEndsCleanlyOnSigterm)
{
    StationRig rig;
    const SimRoot& root = rig.root;
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says(kCountdownEnd, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The text console is kept off the display while the station runs, and given back.
    EXPECT_EQ(readFile(root.at("/dev/tty0")), "KD_GRAPHICS\n");
    expectCleanStop(rig);
    EXPECT_EQ(readFile(root.at("/dev/tty0")), "KD_TEXT\n");

    const std::string err = rig.err();
    EXPECT_EQ(err.rfind("START Main ----------------------------------------------------------------\n"
                        "VEK ONX version 01.000\n", 0), 0u);
    EXPECT_NE(err.find("Init Setup! "), std::string::npos);
    EXPECT_NE(err.find("ModeWorkIdx 1 \n"), std::string::npos);  // no bank file: use mode 1
    // The countdown from 10 to 0, once each, in order.
    size_t at = 0;
    for (int n = 10; n >= 0; --n) {
        char line[40];
        std::snprintf(line, sizeof line, "Time Loading ...%2d..\n", n);
        size_t found = err.find(line, at);
        ASSERT_NE(found, std::string::npos) << line;
        at = found;
    }
    EXPECT_EQ(err.find("Time Loading ...-1.."), std::string::npos);

    EXPECT_EQ(readFile(root.at("/opt/set/setup.txt")), kDefaultFile);
    EXPECT_EQ(mountLines(root), (std::vector<std::string>{"mount -o remount defaults,rw /opt/set",
                                                          "mount -v -n -o remount -r /opt/set"}));
}

TEST(Station, WithEveryThreadCellOffStartsAndStops)
{
    StationRig rig;
    for (const char* key : {"EnableKeyb: ", "EnableGPIO: ", "EnableLinear: ", "EnableTime: ", "WebSocket: "})
        rig.setting(key + std::string("1"), key + std::string("0"));
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says(kCountdownEnd, 30000));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    expectCleanStop(rig);
    EXPECT_EQ(rig.err().find("REMOTE STOP"), std::string::npos);  // no remote group
    EXPECT_TRUE(mountLines(rig.root).empty());                    // nothing rewritten
    EXPECT_EQ(readFile(rig.root.at("/opt/set/setup.txt")), rig.settings());
}

TEST(Station, OneRemoteCellStartsTheWholeRemoteGroup)
{
    StationRig rig;
    const SimRoot& root = rig.root;
    rig.setting("EnableCAT: 0", "EnableCAT: 1");
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says(kCountdownEnd, 30000));
    // Stop, a pause, start, a pause: the group is written twice.
    ASSERT_TRUE(rig.says("REMOTE STOP", 5000));
    auto rewritten = [&] {
        return readFile(root.at("/opt/set/setup.txt")).find("EnableFFT: 1\n") != std::string::npos;
    };
    for (int i = 0; i < 60 && !rewritten(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    expectCleanStop(rig);
    const std::string now = readFile(root.at("/opt/set/setup.txt"));
    for (const char* line : {"EnableRead: 1\n", "EnableWrite: 1\n", "EnableCAT: 1\n", "EnableFFT: 1\n"})
        EXPECT_NE(now.find(line), std::string::npos) << line;
    EXPECT_EQ(mountLines(root).size(), 4u);
}

TEST(Station, SigtermDuringStartUpEndsAtOnce)
{
    StationRig rig(std::nullopt);
    const SimRoot& root = rig.root;
    // Left by a power cut during two rewrites; the station takes them away as it starts.
    writeFile(root.at("/opt/set/setup.txt.tmp"), "EnableKeyb: 1\nEnab");
    writeFile(root.at("/opt/set/atu_ant2_b3.txt.tmp"), "3110 14000000 1");
    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says("Time Loading ...10..\n", 30000));
    expectCleanStop(rig);
    EXPECT_EQ(rig.err().find("Time Loading ... 5.."), std::string::npos);
    EXPECT_FALSE(fileExists(root.at("/opt/set/setup.txt.tmp")));
    EXPECT_FALSE(fileExists(root.at("/opt/set/atu_ant2_b3.txt.tmp")));
}

namespace {

struct ArgRun {
    // Stays -1 when the program could not be started, and is set to -1 when a signal ended it.
    int status = -1;
    std::string out, err;
};

// Runs build/hfamp with `args` in an empty installation root; what it printed on each
// stream and its exit status. The root stays empty when nothing was touched.
ArgRun runWithArgs(const std::string& root, const std::vector<std::string>& args)
{
    // The output files lie beside the root, not in it, so that the caller can check that the root
    // is still empty.
    const std::string outFile = root + ".out", errFile = root + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // With /dev/null as standard input, a program that tried to read would get end of file at
    // once.
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const std::string exe = buildDir() + "/hfamp";
    // posix_spawn takes non-const pointers but does not change the text. The pointers refer into
    // `exe` and `args`, which must stay alive and unchanged until the spawn.
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    // The argument list must end with a null pointer, and so must the environment below.
    argv.push_back(nullptr);
    std::vector<std::string> envText{"HFAMP_ROOT=" + root};
    // The program gets this one variable and inherits nothing from the test's environment, so the
    // outcome doesn't depend on the caller's settings.
    std::vector<char*> env{envText[0].data(), nullptr};
    ArgRun r;
    pid_t pid = -1;
    if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), env.data()) == 0) {
        int st = 0;
        // Waits without a time limit: a program that took the argument and went on running would
        // hold the test here.
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = readFile(outFile);
    r.err = readFile(errFile);
    std::remove(outFile.c_str());
    std::remove(errFile.c_str());
    return r;
}

} // namespace

TEST(Station, HelpAndVersionAnswerAndAnyOtherArgumentIsRefused)
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/hfamp-args-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string root = tmpl;

    ArgRun help = runWithArgs(root, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("Usage: hfamp [--help | --version]\n", 0), 0u) << help.out;
    EXPECT_EQ(help.err, "");

    ArgRun version = runWithArgs(root, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "hfamp 01.000\n");
    EXPECT_EQ(version.err, "");

    // `named` is the argument that the message must quote. The last two rows show that a known
    // option is accepted only alone: after "--help", the word blamed is "now", and after
    // "--version", even "--help" is refused.
    const struct {
        std::vector<std::string> args;
        const char* named;
    } refused[] = {
        {{"-h"}, "'-h'"},
        {{"--helpp"}, "'--helpp'"},
        {{"start"}, "'start'"},
        {{"--help", "now"}, "'now'"},
        {{"--version", "--help"}, "'--help'"},
    };
    for (const auto& c : refused) {
        ArgRun r = runWithArgs(root, c.args);
        EXPECT_EQ(r.status, 2) << c.named;
        EXPECT_EQ(r.out, "") << c.named;
        EXPECT_EQ(r.err.rfind(std::string("hfamp: unknown argument ") + c.named + "\n", 0), 0u) << r.err;
        // The complaint must be followed by the same usage text that --help prints, but on
        // standard error.
        EXPECT_NE(r.err.find(help.out), std::string::npos) << c.named;
    }
    // Nothing under the root was touched: no settings file, no remount, no device.
    EXPECT_TRUE(std::filesystem::is_empty(root));
    std::filesystem::remove_all(root);
}
