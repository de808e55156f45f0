// The amplifier control port of the whole station, against the amplifier simulator:
// the operating frequency, the SWR the simulator makes, standby over the amplifier
// wire, a flooding client dropped while another goes on; and the same command lines
// asked of Hamlib's own ampctld, whose answers must have the same shape as ours.
#include "support/lineclient.h"
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

class AmpctlStation : public ::testing::Test {
protected:
    StationRig rig{std::nullopt};
    const SimRoot& root = rig.root;
    int port = 0;

    void SetUp() override
    {
        writeFile(root.at("/etc/hfamp/ampctl"), "port 0\nallow-set yes\n");
        ASSERT_TRUE(rig.sim("amp", {"--freq", "14070000", "--drive", "0.1"}));
        ASSERT_EQ(rig.send("amp", "load 100 0"), 0);
        ASSERT_TRUE(rig.start());
        port = rig.linePort("ampctl");
        ASSERT_GT(port, 0) << rig.err();
    }
    void TearDown() override
    {
        if (rig.started()) {
            EXPECT_TRUE(rig.stop());
        }
    }
    // The simulator's own SWR reading.
    double simSwr()
    {
        const std::string out = root.at("/var/log/state.log");
        rig.simulator("amp").send("state", out, OutMode::Truncate);
        std::smatch m;
        const std::string text = readFile(out);
        return std::regex_search(text, m, std::regex(" swr ([0-9.]+)")) ? std::stod(m[1]) : -1;
    }
};

TEST_F(AmpctlStation, ReadsTheAmplifierAndPutsItInStandby)
{
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(ask(fd, "f"), "14070000\n");

    // Once the link reports, the port's SWR is the simulator's, to the reading's rounding.
    ASSERT_TRUE(waitFor([&] { return ask(fd, "\\get_powerstat") != "8\n"; }, 15000));
    double swr = 0;
    const double want = simSwr();
    ASSERT_GT(want, 1.2);
    EXPECT_TRUE(waitFor([&] {
        swr = std::stod(ask(fd, "l SWR"));
        return std::abs(swr - want) < 0.1;
    }, 5000, 100)) << "port " << swr << " simulator " << want;

    // Standby: the station's standby command goes over the amplifier wire.
    const std::string ampLog = root.at("/var/log/amp.log");
    const std::size_t before = countOf(readFile(ampLog), "AB1;");
    EXPECT_EQ(ask(fd, "\\set_powerstat 0"), "RPRT 0\n");
    EXPECT_TRUE(waitFor([&] { return countOf(readFile(ampLog), "AB1;") > before; }, 5000)) << readFile(ampLog);
    EXPECT_TRUE(waitFor([&] { return ask(fd, "\\get_powerstat") == "2\n"; }, 5000));

    // A client that sends a 100 kB line is dropped; this one keeps its answers.
    int flood = connectTo(port);
    ASSERT_GE(flood, 0);
    const std::string big(100 * 1024, 'x');
    ::send(flood, big.data(), big.size(), MSG_NOSIGNAL);
    EXPECT_EQ(ask(flood, "f").find("14070000"), std::string::npos) << "the flooding client is closed";
    EXPECT_EQ(ask(fd, "f"), "14070000\n");
    ::close(flood);
    ::close(fd);
}

// Hamlib's own server with its dummy amplifier, on a port of the test's. The free port
// may be taken by another process before the server binds it (the server then ends at
// once, and the connection reaches someone else's listener): the server counts as up
// only when it still runs and answers as the dummy amplifier, else another port is tried.
struct HamlibServer {
    std::string ampctld = programPath("ampctld"), ampctl = programPath("ampctl");
    int port = 0;
    pid_t pid = -1;

    bool installed() const { return !ampctld.empty() && !ampctl.empty(); }
    bool start(const std::string& log)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port = freePort();
            pid = spawnTo({ampctld, "-m", "1", "-T", "127.0.0.1", "-t", std::to_string(port)}, log,
                          OutMode::Truncate);
            if (pid <= 0)
                return false;
            int fd = -1;
            bool ended = false;
            waitFor([&] {
                ended = waitpid(pid, nullptr, WNOHANG) == pid;
                return ended || (fd = connectTo(port)) >= 0;
            }, 15000);
            const bool answers = fd >= 0 && ask(fd, "_", 1) == "Dummy amplifier\n";
            if (fd >= 0)
                ::close(fd);
            if (answers && waitpid(pid, nullptr, WNOHANG) == 0)
                return true;
            if (!ended) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
            pid = -1;
        }
        return false;
    }
    ~HamlibServer()
    {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    }
};

constexpr const char* kNoHamlib = "Hamlib's ampctld/ampctl are not installed (Debian package libhamlib-utils)";

TEST_F(AmpctlStation, AnswersHaveTheShapeOfHamlibsOwnServer)
{
    HamlibServer hamlib;
    if (!hamlib.installed())
        GTEST_SKIP() << kNoHamlib;
    ASSERT_TRUE(hamlib.start(root.at("/var/log/ampctld.log"))) << readFile(root.at("/var/log/ampctld.log"));
    int hfd = connectTo(hamlib.port);
    int fd = connectTo(port);
    ASSERT_GE(hfd, 0);
    ASSERT_GE(fd, 0);

    struct Case {
        const char* line;
        int lines;
    } cases[] = {
        {"f", 1},
        {"+f", 3},
        {";f", 1},
        {"+l SWR", 3},
        {"l PWRFORWARD", 1},
        {"+l PWRREFLECTED", 3},
        {"+l FAULT", 3},
        {"+l NOTALEVEL", 2},
        {"\\get_powerstat", 1},
        {"+\\get_powerstat", 3},
        {"\\dump_state", 1},
        {"+\\dump_state", 4},
        {"+_", 3},
        {"\\set_powerstat x", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shapeOf(ask(fd, c.line, c.lines)), shapeOf(ask(hfd, c.line, c.lines))) << c.line;
    // Every level the port lists is one that Hamlib's own server knows too.
    std::istringstream ours(ask(fd, "l ?"));
    const std::string theirs = " " + ask(hfd, "l ?");
    for (std::string name; ours >> name;)
        EXPECT_NE(theirs.find(" " + name + " "), std::string::npos) << name << " is unknown to Hamlib: " << theirs;
    ::close(hfd);
    ::close(fd);
}

TEST_F(AmpctlStation, HamlibsNetworkClientReadsTheFrequency)
{
    HamlibServer hamlib;
    if (!hamlib.installed())
        GTEST_SKIP() << kNoHamlib;
    ASSERT_TRUE(hamlib.start(root.at("/var/log/ampctld.log")));
    // Only where the installed client can open Hamlib's own server: the version in
    // Debian 12 reads the state dump until it times out, whatever the server sends.
    const std::string probe = root.at("/var/log/ampctl-probe.log");
    const int rc = runTo({hamlib.ampctl, "-m", "2", "-r", "127.0.0.1:" + std::to_string(hamlib.port), "f"},
                         probe, OutMode::Truncate);
    if (!(WIFEXITED(rc) && WEXITSTATUS(rc) == 0))
        GTEST_SKIP() << "this Hamlib's ampctl -m 2 cannot open Hamlib's own ampctld either";
    const std::string mine = root.at("/var/log/ampctl.log");
    const int mrc = runTo({hamlib.ampctl, "-m", "2", "-r", "127.0.0.1:" + std::to_string(port), "f"}, mine,
                          OutMode::Truncate);
    EXPECT_TRUE(WIFEXITED(mrc) && WEXITSTATUS(mrc) == 0) << readFile(mine);
    EXPECT_NE(readFile(mine).find("14070000"), std::string::npos) << readFile(mine);
}

} // namespace
