// The radio control port of the whole station, with the FT-817 simulator behind it, as
// Hamlib's own network client (rigctl -m 2, Debian's libhamlib-utils) uses it: reading
// the radio, moving it (the station follows the band on the amplifier wire), keying it
// only when allowed and releasing it when the client is killed; and the same command
// lines asked of Hamlib's own rigctld, whose answers must have the same shape as ours.
#include "support/lineclient.h"
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr const char* kNoHamlib = "Hamlib's rigctl/rigctld are not installed (Debian package libhamlib-utils)";

// 40 m puts the amplifier on antenna 3: start-up selects antenna 1, so only band
// following sends "SA3;".
const char* kBank = "!817\n"
                    "40m 7000000 7300000 1 3 0 0 0.0\n"
                    "20m 14000000 14350000 0 2 1 2 0.0\n";

// Command texts the station sent to the amplifier simulator (its log holds "rx CRC+TEXT").
bool ampWasSent(const std::string& log, const std::string& cmd)
{
    return readFile(log).find(" rx ") != std::string::npos &&
           std::regex_search(readFile(log), std::regex(" rx [0-9a-fA-F]{2}" + cmd));
}

class RigctlStation : public ::testing::Test {
protected:
    StationRig rig;  // the start-up countdown, shortened
    const SimRoot& root = rig.root;
    std::string rigctl = programPath("rigctl");
    int port = 0;

    void start(const std::string& file)
    {
        writeFile(root.at("/etc/hfamp/rigctl"), file);
        rig.bank(kBank);
        ASSERT_TRUE(rig.sim("amp", {"--freq", "14070000"}));
        ASSERT_EQ(rig.send("amp", "log all"), 0);
        ASSERT_TRUE(rig.sim("ft817", {"--freq", "14070000"}));
        ASSERT_TRUE(rig.start());
        port = rig.linePort("rigctl");
        ASSERT_GT(port, 0) << rig.err();
        // The radio is polled before anything is asked of it.
        ASSERT_TRUE(waitFor([&] { return radioState().find("requests 0\n") == std::string::npos; }, 30000, 100))
            << rig.err();
    }
    void TearDown() override
    {
        if (rig.started()) {
            EXPECT_TRUE(rig.stop());
        }
    }
    std::string radioState()
    {
        const std::string out = root.at("/var/log/radio-state.log");
        rig.simulator("ft817").send("status", out, OutMode::Truncate);
        return readFile(out);
    }
    // Debian's rigctl through the station's port; its standard output.
    std::string client(std::vector<std::string> cmds, int* status = nullptr)
    {
        std::vector<std::string> args{rigctl, "-m", "2", "-r", "127.0.0.1:" + std::to_string(port)};
        args.insert(args.end(), cmds.begin(), cmds.end());
        const std::string out = root.at("/var/log/rigctl.out");
        int st = runTo(args, out, OutMode::Truncate);
        if (status)
            *status = st;
        return readFile(out);
    }
};

TEST_F(RigctlStation, HamlibsClientReadsAndMovesTheRadioAndTheStationFollows)
{
    if (rigctl.empty())
        GTEST_SKIP() << kNoHamlib;
    start("port 0\nallow-set yes\n");
    // rigctl also writes what its driver logs; the answers are its lines that are ours.
    EXPECT_NE(client({"f"}).find("14070000\n"), std::string::npos);
    EXPECT_NE(client({"m", "v", "t"}).find("USB\n2200\nVFOA\n0\n"), std::string::npos);

    client({"F", "7074000"});
    EXPECT_NE(radioState().find("freqA 7074000"), std::string::npos) << radioState();
    EXPECT_NE(client({"f"}).find("7074000\n"), std::string::npos);
    const std::string ampLog = root.at("/var/log/amp.log");
    EXPECT_TRUE(waitFor([&] { return ampWasSent(ampLog, "FA00007074000;") && ampWasSent(ampLog, "SA3;"); }, 10000))
        << "the station follows the band the client chose\n" << readFile(ampLog);

    client({"M", "CW", "500"});
    EXPECT_NE(radioState().find("mode CW"), std::string::npos) << radioState();
    EXPECT_NE(client({"m"}).find("CW\n"), std::string::npos);

    client({"V", "VFOB"});
    EXPECT_NE(radioState().find("vfo b"), std::string::npos) << radioState();
    EXPECT_NE(client({"v"}).find("VFOB\n"), std::string::npos);

    // Without allow-ptt the transmitter stays off.
    client({"T", "1"});
    EXPECT_NE(radioState().find("ptt off"), std::string::npos) << radioState();
    EXPECT_NE(client({"t"}).find("0\n"), std::string::npos);
}

// rigctl in its interactive form, reading its commands from a pipe, so that it can be
// killed while it holds the connection.
struct InteractiveClient {
    pid_t pid = -1;
    int in = -1;
    InteractiveClient(const std::string& rigctl, int port, const std::string& out)
    {
        int p[2];
        if (pipe(p) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(p[0], 0);
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            close(p[1]);
            execl(rigctl.c_str(), "rigctl", "-m", "2", "-r", ("127.0.0.1:" + std::to_string(port)).c_str(),
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[0]);
        in = p[1];
    }
    void say(const std::string& line) { (void)!write(in, (line + "\n").data(), line.size() + 1); }
    void kill9()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
    }
    ~InteractiveClient()
    {
        kill9();
        if (in >= 0)
            close(in);
    }
};

TEST_F(RigctlStation, AKeyedTransmitterIsReleasedWhenItsClientIsKilled)
{
    if (rigctl.empty())
        GTEST_SKIP() << kNoHamlib;
    start("port 0\nallow-set yes\nallow-ptt yes\n");
    InteractiveClient logger(rigctl, port, root.at("/var/log/logger.out"));
    ASSERT_GT(logger.pid, 0);
    logger.say("T 1");
    ASSERT_TRUE(waitFor([&] { return radioState().find("ptt on") != std::string::npos; }, 10000))
        << radioState() << readFile(root.at("/var/log/logger.out"));
    logger.kill9();
    EXPECT_TRUE(waitFor([&] { return radioState().find("ptt off") != std::string::npos; }, 5000))
        << radioState() << readFile(root.at("/var/log/logger.out"));
}

TEST_F(RigctlStation, AnswersHaveTheShapeOfHamlibsOwnServer)
{
    const std::string rigctld = programPath("rigctld");
    if (rigctld.empty())
        GTEST_SKIP() << kNoHamlib;
    start("port 0\nallow-set yes\n");
    // The dummy radio, with a PTT of its own as the FT-817 has.
    const int hport = freePort();
    pid_t hamlib = spawnTo({rigctld, "-m", "1", "-P", "RIG", "-T", "127.0.0.1", "-t", std::to_string(hport)},
                           root.at("/var/log/rigctld.log"), OutMode::Truncate);
    ASSERT_GT(hamlib, 0);
    int hfd = -1;
    ASSERT_TRUE(waitFor([&] { return (hfd = connectTo(hport)) >= 0; }, 5000)) << readFile(root.at("/var/log/rigctld.log"));
    int fd = connectTo(port);
    ASSERT_GE(fd, 0);

    struct Case {
        const char* line;
        int lines;
    } cases[] = {
        {"f", 1}, {"+f", 3}, {";f", 1}, {"\\get_freq", 1},
        {"m", 2}, {"+m", 4},
        {"v", 1}, {"+v", 3},
        {"t", 1}, {"+t", 3},
        {"s", 2}, {"+s", 4},
        {"l STRENGTH", 1}, {"+l STRENGTH", 3}, {"l NOTALEVEL", 1},
        {"\\get_powerstat", 1}, {"+\\get_powerstat", 3},
        {"\\chk_vfo", 1},
        {"F 7074000", 1}, {"+F 7074000", 2},
        {"M USB 2400", 1}, {"+M USB 2400", 2},
        {"V VFOA", 1}, {"+V VFOA", 2},
        {"S 0 VFOA", 1}, {"+S 0 VFOA", 2},
        {"T 0", 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shapeOf(ask(fd, c.line, c.lines)), shapeOf(ask(hfd, c.line, c.lines))) << c.line;
    // The open exchange: the same protocol version first, and "done" last.
    const std::string ours = askUntil(fd, "\\dump_state", "\ndone\n");
    const std::string theirs = askUntil(hfd, "\\dump_state", "\ndone\n");
    EXPECT_EQ(ours.substr(0, 2), theirs.substr(0, 2)) << "protocol version";
    EXPECT_EQ(ours.substr(ours.size() - 6), "\ndone\n") << ours;
    // Last: after this one Hamlib's server gives its next answer in the extended form too.
    EXPECT_EQ(shapeOf(ask(fd, "+\\chk_vfo")), shapeOf(ask(hfd, "+\\chk_vfo")));
    ::close(hfd);
    ::close(fd);
    kill(hamlib, SIGTERM);
    waitpid(hamlib, nullptr, 0);
}

} // namespace
