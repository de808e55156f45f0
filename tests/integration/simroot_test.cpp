// The simulated root: what `hfamp-sim root` lays out, how its stand-ins answer and log,
// their failure knobs, and that laying it out again keeps the station's files.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <vector>

namespace {
// Runs a shell command inside the root the way the station's runner does (root's bin
// first on PATH, paths already rooted); returns its exit status and output.
int runIn(const SimRoot& root, const std::string& cmd, std::string* out = nullptr)
{
    // The semicolon makes the new PATH hold for the whole of `cmd`, its pipes and && parts
    // included. The old PATH stays behind it so that grep and wc are still found.
    std::string full = "PATH='" + root.path() + "/bin':\"$PATH\"; " + cmd;
    FILE* p = popen(full.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[256];
    size_t n;
    // Reads to the end before pclose, so the command can't be stopped by a closed pipe. Only
    // standard output is captured; standard error goes to the test's own unless `cmd` redirects
    // it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int st = pclose(p);
    if (out)
        *out = text;
    // Death by a signal gives -1, as does a failed popen, which also leaves `out` unchanged.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}
} // namespace

TEST(SimRoot, LaysOutFoldersStandInsAndFonts)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    for (const char* p : {"/opt/set", "/dev", "/var/log/commands.log", "/etc/network/interfaces",
                          "/opt/sshshell", "/opt/VekOnx/getpack.sh", "/usr/bin/fbgrab", "/usr/bin/tput",
                          "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
                          "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
                          "/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf",
                          "/opt/fonts/PTS55F_W.ttf", "/opt/fonts/PTS75F_W.ttf"})
        EXPECT_TRUE(fileExists(root.at(p))) << p;
    for (const char* c : {"mount", "sudo", "ifup", "ifdown", "reboot", "lsusb", "my_temp", "my_zarv", "fbgrab",
                          "stty", "tput"})
        EXPECT_EQ(access(root.at(std::string("/bin/") + c).c_str(), X_OK), 0) << c;
    EXPECT_TRUE(std::filesystem::is_empty(root.at("/opt/set")));
    EXPECT_NE(readFile(root.at("/etc/network/interfaces")).find("\naddress 192.168.1.50\n"), std::string::npos);
}

TEST(SimRoot, StandInsLogTheStationsCommandsAndAnswer)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    const std::string r = root.path();
    std::string out;
    EXPECT_EQ(runIn(root, "mount -o remount defaults,rw " + r + "/opt/set"), 0);
    EXPECT_EQ(runIn(root, "my_temp", &out), 0);
    // Line 1 the CPU temperature, line 2 the GPU temperature in characters 6 to 9.
    ASSERT_EQ(out.find('\n') != std::string::npos, true);
    EXPECT_GT(std::atof(out.c_str()), 0.0);
    std::string line2 = out.substr(out.find('\n') + 1);
    // "temp=" fills the first five characters, so substr(5, 4) takes the number: "temp=45.6" gives
    // "45.6".
    EXPECT_EQ(line2.rfind("temp=", 0), 0u);
    EXPECT_GT(std::atof(line2.substr(5, 4).c_str()), 0.0);
    EXPECT_EQ(runIn(root, "my_zarv", &out), 0);
    EXPECT_EQ(out, "01.000 001.002\nLAN 192.168.1.50\n");
    EXPECT_EQ(runIn(root, "lsusb|grep 0d8c:01af |wc -l", &out), 0);
    EXPECT_EQ(std::atoi(out.c_str()), 1);
    EXPECT_EQ(runIn(root, "sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a"), 0);
    // The refused command still reaches the log below, and the folder it named must survive.
    EXPECT_NE(runIn(root, "sudo rm -rf " + r + "/opt/set"), 0);  // only stand-ins run
    EXPECT_TRUE(fileExists(root.at("/opt/set")));
    // fbgrab takes a picture of the virtual display: 800 x 480, a grey test pattern.
    writeFile(root.at("/dev/fb0"), std::string(800 * 480 * 4, '\x40'));
    EXPECT_EQ(runIn(root, r + "/usr/bin/fbgrab " + r + "/tmp/screen.png >/dev/null 2>&1 </dev/null"), 0);
    const std::string png = readFile(root.at("/tmp/screen.png"));
    // 24 bytes cover the signature (8), the first chunk's length and type (8), and the width and
    // height (8).
    ASSERT_GE(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
    // The sizes are big-endian: 0x0320 is 800 and 0x01e0 is 480. The explicit length of 8 is
    // needed because the text starts with a zero byte, which would otherwise end it at once.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x03\x20\0\0\x01\xe0", 8));  // IHDR width, height
    EXPECT_EQ(runIn(root, r + "/opt/sshshell 2>/dev/null"), 0);
    EXPECT_EQ(runIn(root, "reboot 2>/dev/null"), 0);
    EXPECT_EQ(readFile(root.at("/var/log/commands.log")),
              "mount -o remount defaults,rw /opt/set\n"
              "my_temp\n"
              "my_zarv\n"
              "lsusb\n"
              "sudo ifdown --exclude=lo -a\n"
              "ifdown --exclude=lo -a\n"
              "sudo ifup --exclude=lo -a\n"
              "ifup --exclude=lo -a\n"
              "sudo rm -rf /opt/set\n"
              "fbgrab /tmp/screen.png\n"
              "/opt/sshshell\n"
              "reboot\n");
}

TEST(SimRoot, KnobsMakeStandInsFailOrAnswerOtherwise)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    const std::string r = root.path();
    // An empty file is enough to turn this knob on, and it takes effect without laying the root
    // out again. It fails the read-only remount alone: the read-write one still succeeds.
    writeFile(root.at("/var/fail-mount-ro"), "");
    EXPECT_EQ(runIn(root, "mount -o remount defaults,rw " + r + "/opt/set"), 0);
    EXPECT_NE(runIn(root, "mount -v -n -o remount -r " + r + "/opt/set 2>/dev/null"), 0);
    // With this file the read-write remount fails too.
    writeFile(root.at("/var/fail-mount"), "");
    EXPECT_NE(runIn(root, "mount -o remount defaults,rw " + r + "/opt/set 2>/dev/null"), 0);
    writeFile(root.at("/var/my_zarv.out"), "01.001 002.000\nConnected\n");
    std::string out;
    runIn(root, "my_zarv", &out);
    EXPECT_EQ(out, "01.001 002.000\nConnected\n");
}

TEST(SimRoot, LayingOutAgainKeepsTheStationsFiles)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    // The three files get contents that a fresh root does not have, so a second laying out that
    // replaced one would show.
    writeFile(root.at("/opt/set/setup.txt"), "EnableKeyb: 0\n");
    writeFile(root.at("/etc/network/interfaces"), "address 10.0.0.2\n");
    writeFile(root.at("/var/log/commands.log"), "earlier\n");
    EXPECT_EQ(root.lay(), 0);
    EXPECT_EQ(readFile(root.at("/opt/set/setup.txt")), "EnableKeyb: 0\n");
    EXPECT_EQ(readFile(root.at("/etc/network/interfaces")), "address 10.0.0.2\n");
    EXPECT_EQ(readFile(root.at("/var/log/commands.log")), "earlier\n");
    EXPECT_EQ(access(root.at("/bin/mount").c_str(), X_OK), 0);
}

// A simulator killed outright cannot remove its port's link. The link it leaves opens
// nothing, however many pseudo-terminals other processes open meanwhile: it never leads a
// station that reopens its port to a terminal of someone else.
TEST(SimRoot, APortLinkLeftByAKilledSimulatorOpensNothing)
{
    TempRoot root;
    const std::string link = root.at("/dev/ZARV817");
    const pid_t pid = spawnTo({simProgram(), "ft817", root.path()}, root.at("/sim.log"), OutMode::Truncate);
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(waitFor([&] { return ::access(link.c_str(), F_OK) == 0; }, 10000));
    int fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_GE(fd, 0) << "the simulator's port opens while it runs";
    EXPECT_TRUE(fd >= 0 && ::isatty(fd));
    if (fd >= 0)
        ::close(fd);

    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    // Other processes' terminals take the freed numbers.
    std::vector<int> others;
    for (int i = 0; i < 4; ++i) {
        int m = -1, s = -1;
        if (::openpty(&m, &s, nullptr, nullptr, nullptr) == 0)
            others.insert(others.end(), {m, s});
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << "left behind";
    errno = 0;
    fd = ::open(link.c_str(), O_RDWR | O_NOCTTY);
    EXPECT_LT(fd, 0);
    EXPECT_EQ(errno, ENOENT);
    if (fd >= 0)
        ::close(fd);
    for (int o : others)
        ::close(o);
}
