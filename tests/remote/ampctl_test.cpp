// The amplifier control port: the answers to each command line in both response forms,
// who may switch the amplifier, the installation file, and the server thread with
// several clients, one of which floods it.
#include "remote/ampctl.h"

#include "core/queue.h"
#include "support/process.h"
#include "support/record.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

struct AmpctlRecord : ::testing::Test {
    std::unique_ptr<works> rec = recordWithAlarms();
    works* w = rec.get();
    AmpctlConfig cfg;
    LogCapture log;

    void SetUp() override
    {
        cfg.enabled = true;
        w->frequency.store(14070000);
        w->meas.swr.store(1.5);
        w->meas.pwrFwd.store(612.4);
        w->meas.pwrRefl.store(24.6);
        w->meas.pwrIn.store(31.0);
        w->meas.pwrFwdPeak.store(640.0);
        w->link.statusCount.store(3);
        std::snprintf(w->id.swVersion, sizeof w->id.swVersion, "%s", "1.2.3");
    }
    std::string ask(const std::string& line, AmpctlPeer peer = {})
    {
        bool quit = false;
        return ampctlAnswer(w, cfg, peer, line, &quit);
    }
};

TEST_F(AmpctlRecord, AnswersInTheDefaultAndExtendedForms)
{
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"f", "14070000\n"},
        {"\\get_freq", "14070000\n"},
        {"+f", "get_freq:\nFrequency(Hz): 14070000\nRPRT 0\n"},
        {";f", "get_freq:;Frequency(Hz): 14070000;RPRT 0\n"},
        {"l SWR", "1.500000\n"},
        {"+l SWR", "get_level: SWR\n1.500000\nRPRT 0\n"},
        {"|\\get_level SWR", "get_level: SWR|1.500000|RPRT 0\n"},
        {"l PWRFORWARD", "612\n"},
        {"l PWRREFLECTED", "25\n"},
        {"l PWRINPUT", "31\n"},
        {"l PWRPEAK", "640\n"},
        {"l FAULT", "No Fault\n"},
        {"l WARNING", "No Warning\n"},
        {"l ?", "SWR PWRINPUT PWRFORWARD PWRREFLECTED PWRPEAK FAULT \n"},
        {"l swr", "RPRT -1\n"},
        {"+l NOTALEVEL", "get_level: NOTALEVEL\nRPRT -1\n"},
        {"l", "RPRT -1\n"},
        {"_", "hfamp 1.2.3\n"},
        {"+\\get_info", "get_info:\nInfo: hfamp 1.2.3\nRPRT 0\n"},
        {"\\get_powerstat", "4\n"},
        {"+\\get_powerstat", "get_powerstat:\nPower Status: 4\nRPRT 0\n"},
        {"\\dump_state", "0\n"},
        {"+\\dump_state", "dump_state:\nampctld Protocol Ver: 0\nAmplifier Model: hfamp\nRPRT 0\n"},
        {"F 14250000", "RPRT -11\n"},
        {"+F 14250000", "set_freq: 14250000\nRPRT -11\n"},
        {"L SWR 1", "RPRT -11\n"},
        {"\\reset 1", "RPRT -11\n"},
        {"x", "RPRT -4\n"},
        {"\\no_such_command", "RPRT -4\n"},
        {"f\r", "14070000\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.line), c.answer) << "line '" << c.line << "'";
}

TEST_F(AmpctlRecord, WithoutForwardPowerTheSwrIsThatOfAPerfectMatch)
{
    struct Case {
        double fwd, swr;
        const char* answer;
    } cases[] = {
        {0.0, 0.0, "1.000000\n"},   // nothing measured
        {0.0, 3.2, "1.000000\n"},   // a reading left from the last transmission
        {5.0, 0.0, "1.000000\n"},   // a reading below 1 is no SWR
        {5.0, 1.25, "1.250000\n"},
    };
    for (const Case& c : cases) {
        w->meas.pwrFwd.store(c.fwd);
        w->meas.swr.store(c.swr);
        EXPECT_EQ(ask("l SWR"), c.answer) << c.fwd << " W, SWR " << c.swr;
    }
}

TEST_F(AmpctlRecord, AlarmTextsSplitIntoFaultsAndWarnings)
{
    w->alarm.alarmsMuted.store(0);
    // The warning is added between the two errors, so a correct FAULT answer has to pick by kind
    // and join the rest with ", ", not merely take the first entries.
    AddErrore(w, ALARM_HI_SWR);     // an error
    AddErrore(w, ALARM_COMM);       // a warning
    AddErrore(w, ALARM_TEMP2_HIGH); // an error
    EXPECT_EQ(ask("l FAULT"), "HI SWR error, 2-High temperature\n");
    EXPECT_EQ(ask("l WARNING"), "Comm warn\n");
}

TEST_F(AmpctlRecord, PowerStatusFollowsTheReportedStandby)
{
    w->meas.standby.store(1);
    EXPECT_EQ(ask("\\get_powerstat"), "2\n");
    // Standby is still 1 here, so the change from 2 to 8 shows that the missing report outranks
    // the stored standby.
    w->link.statusCount.store(0);
    EXPECT_EQ(ask("\\get_powerstat"), "8\n") << "unknown before the controller has reported";
}

TEST_F(AmpctlRecord, SetPowerstatQueuesTheStationsOwnCommandsOnlyWhenAllowed)
{
    EXPECT_EQ(ask("\\set_powerstat 0"), "RPRT -19\n") << "refused without allow-set";
    EXPECT_TRUE(drainQueue(w).empty());

    cfg.allowSet = true;
    struct Case {
        const char* line;
        std::vector<int> queued;
        const char* answer;
    } cases[] = {
        {"\\set_powerstat 0", {LIN_AB1}, "RPRT 0\n"},
        {"\\set_powerstat 2", {LIN_AB1}, "RPRT 0\n"},
        {"\\set_powerstat 1", {LIN_AB0}, "RPRT 0\n"},
        {"+\\set_powerstat 4", {LIN_AB0}, "set_powerstat: 4\nRPRT 0\n"},
        {"\\set_powerstat 9", {}, "RPRT -1\n"},
        {"\\set_powerstat x", {}, "RPRT -1\n"},
        {"\\set_powerstat", {}, "RPRT -1\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ask(c.line), c.answer) << c.line;
        EXPECT_EQ(drainQueue(w), c.queued) << c.line;
    }

    // From another host, set commands need a port bound to a network.
    EXPECT_EQ(ask("\\set_powerstat 2", AmpctlPeer{false}), "RPRT -19\n");
    cfg.bind = "0.0.0.0";
    EXPECT_EQ(ask("\\set_powerstat 2", AmpctlPeer{false}), "RPRT 0\n");
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AB1});

    // An overheated amplifier is not put in line from afar; standby still is allowed.
    w->thermal.standbyHold.store(1u << ALARM_TEMP2_HIGH);
    EXPECT_EQ(ask("\\set_powerstat 1"), "RPRT -9\n");
    EXPECT_EQ(ask("\\set_powerstat 2"), "RPRT 0\n");
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AB1});
}

TEST(AmpctlConfigFile, LinesAndTheirDefaults)
{
    LogCapture log;
    struct Case {
        const char* text;
        bool enabled;
        int port;
        const char* bind;
        bool allowSet;
        const char* logged;
    } cases[] = {
        {"", true, kAmpctlDefaultPort, "127.0.0.1", false, nullptr},
        {"port 4600\nbind 0.0.0.0\nallow-set yes\n", true, 4600, "0.0.0.0", true, nullptr},
        {"# comment\n  port 0  \r\n", true, 0, "127.0.0.1", false, nullptr},
        {"port 70000\n", false, kAmpctlDefaultPort, "127.0.0.1", false, "is not a port number"},
        {"port\n", false, kAmpctlDefaultPort, "127.0.0.1", false, "is not a port number"},
        {"bind localhost\n", false, kAmpctlDefaultPort, "127.0.0.1", false, "not an IPv4 address"},
        {"allow-set maybe\n", true, kAmpctlDefaultPort, "127.0.0.1", false, "takes yes or no"},
        {"colour blue\nport 4700\n", true, 4700, "127.0.0.1", false, "line 1 not understood"},
    };
    for (const Case& c : cases) {
        log.clear();
        AmpctlConfig cfg = parseAmpctlConfig(c.text);
        EXPECT_EQ(cfg.enabled, c.enabled) << c.text;
        EXPECT_EQ(cfg.port, c.port) << c.text;
        EXPECT_EQ(cfg.bind, c.bind) << c.text;
        EXPECT_EQ(cfg.allowSet, c.allowSet) << c.text;
        if (c.logged)
            EXPECT_TRUE(log.contains(c.logged)) << c.text << log.stderrText();
        else
            EXPECT_EQ(log.stderrText(), "") << c.text;
    }
}

TEST(AmpctlConfigFile, NoFileNoPort)
{
    TempRoot root;
    EXPECT_FALSE(readAmpctlConfig().enabled);
    writeFile(root.at("/etc/hfamp/ampctl"), "port 4601\n");
    AmpctlConfig cfg = readAmpctlConfig();
    EXPECT_TRUE(cfg.enabled);
    EXPECT_EQ(cfg.port, 4601);
}

// A client of the port over TCP.
class Conn {
public:
    // A failed connect leaves fd_ at -1, which ok() reports, so a test has to check ok() before it
    // sends.
    explicit Conn(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~Conn()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    bool send(const std::string& s)
    {
        size_t off = 0;
        while (off < s.size()) {
            // The server may drop the connection while data is still being sent. MSG_NOSIGNAL
            // turns that into a false result; without it SIGPIPE would end the test process. A
            // partial send moves off forward and the loop sends the rest.
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            off += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads until `lines` newlines have come, the peer closed or `ms` passed.
    std::string read(int lines, int ms = 3000)
    {
        std::string out;
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::count(out.begin(), out.end(), '\n') < lines) {
            // The deadline is fixed once and the time left is worked out anew for each poll, so
            // data arriving in small pieces cannot stretch the wait: 1200 ms into a 3000 ms read,
            // poll gets 1800.
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now())
                                            .count());
            pollfd p{fd_, POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, left) <= 0)
                break;
            char b[512];
            ssize_t n = ::recv(fd_, b, sizeof b, 0);
            // End of stream and a receive error, such as a reset, both count as closed. A timeout
            // leaves the loop earlier and keeps closed_ false, so a silent server is not mistaken
            // for one that hung up.
            if (n <= 0) {
                closed_ = true;
                break;
            }
            out.append(b, static_cast<size_t>(n));
        }
        return out;
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool closed_ = false;
};

TEST(AmpctlServer, ServesSeveralClientsAndDropsOneThatFloodsIt)
{
    LogCapture log;
    auto rec = recordWithAlarms();
    works* w = rec.get();
    w->running.store(1);
    w->frequency.store(7100000);
    AmpctlConfig cfg;
    cfg.enabled = true;
    cfg.port = 0;
    startThreadAmpctlWith(w, cfg);
    ASSERT_TRUE(waitFor([] { return ampctlListeningPort() > 0; }, 3000));
    int port = ampctlListeningPort();

    Conn quiet(port), flood(port), good(port);
    ASSERT_TRUE(quiet.ok() && flood.ok() && good.ok());
    ASSERT_TRUE(good.send("f\n+f\n"));
    EXPECT_EQ(good.read(4), "7100000\nget_freq:\nFrequency(Hz): 7100000\nRPRT 0\n");

    // 100 kB without a newline: the flooding client is dropped, the others go on.
    flood.send(std::string(100 * 1024, 'l'));
    flood.read(1, 3000);
    EXPECT_TRUE(flood.closed());
    EXPECT_TRUE(log.contains("a line longer than 1024 characters, connection closed"));
    w->frequency.store(7150000);
    ASSERT_TRUE(good.send("f\n"));
    EXPECT_EQ(good.read(1), "7150000\n");

    ASSERT_TRUE(good.send("q\n"));
    good.read(1, 2000);
    EXPECT_TRUE(good.closed()) << "q closes the connection";

    w->running.store(0);
    joinThreadAmpctl();
    EXPECT_EQ(ampctlListeningPort(), 0);
}

} // namespace
