// The controller link thread against a controller played by the test on a
// pseudo-terminal: the first poll, the start-up commands in order with their CRC, the
// steady status / frequency cycle, and the resends of an unanswered command; and the
// same first minutes of the whole station started afresh in a simulated root.
#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "linear/crc.h"
#include "linear/link.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "support/process.h"
#include "support/simsetup.h"
#include "support/stationrig.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string crcOf(const std::string& text, const char* fmt)
{
    char b[3];
    std::snprintf(b, sizeof b, fmt, Sys_Crc8Calculation(text.data(), static_cast<int>(text.size())));
    return b;
}

// A controller that answers every frame through `answer` (empty: no answer) and records
// what came over the wire.
class Peer {
public:
    // Set while the peer's thread runs, so it goes through the lock.
    void setAnswer(std::function<std::string(const std::string&)> f)
    {
        std::lock_guard<std::mutex> g(lock_);
        answer_ = std::move(f);
    }

    explicit Peer(const std::string& linkPath)
    {
        termios t{};
        cfmakeraw(&t);
        char name[128];
        if (openpty(&master_, &slave_, name, &t, nullptr) != 0)
            return;
        ::unlink(linkPath.c_str());
        if (::symlink(name, linkPath.c_str()) != 0)
            return;
        linkPath_ = linkPath;
        thread_ = std::thread([this] { run(); });
    }
    // The link goes before the terminal: a link left to a closed terminal would lead a
    // station that reopens its port to the next pseudo-terminal any process opens.
    ~Peer()
    {
        if (!linkPath_.empty())
            ::unlink(linkPath_.c_str());
        stop_.store(true);
        if (thread_.joinable())
            thread_.join();
        ::close(master_);
        ::close(slave_);
    }
    std::vector<std::string> frames()
    {
        std::lock_guard<std::mutex> g(lock_);
        return frames_;
    }
    bool waitFrames(size_t n, int ms)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (frames().size() < n) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    void run()
    {
        std::string rx;
        while (!stop_.load()) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buf[256];
            ssize_t n = ::read(master_, buf, sizeof buf);
            for (ssize_t i = 0; i < n; ++i) {
                rx += buf[i];
                if (buf[i] != ';')
                    continue;
                std::function<std::string(const std::string&)> answer;
                {
                    std::lock_guard<std::mutex> g(lock_);
                    frames_.push_back(rx);
                    answer = answer_;
                }
                std::string reply = answer ? answer(rx.substr(2)) : "";
                rx.clear();
                if (!reply.empty()) {
                    // A reply starting with '!' goes out with a wrong CRC.
                    const bool bad = reply[0] == '!';
                    if (bad)
                        reply.erase(0, 1);
                    std::string wire = (bad ? std::string("00") : crcOf(reply, "%02X")) + reply;
                    if (::write(master_, wire.data(), wire.size()) < 0) {
                    }
                }
            }
        }
    }

    int master_ = -1, slave_ = -1;
    std::string linkPath_;
    std::atomic<bool> stop_{false};
    std::mutex lock_;
    std::vector<std::string> frames_;
    std::function<std::string(const std::string&)> answer_;  // empty: no answer
    std::thread thread_;
};

// Replies a controller gives: the status frame for "ST;", an echo for the rest.
std::string normalAnswer(const std::string& text)
{
    if (text == "ST;")
        return std::string("ST") + "00" + "0000000000000000" + "20482048" + "00" + "00" + "0000;";
    if (text == "FM;")
        return "FM000014070000;";
    if (text == "GS;")
        return "GS0000000000;";
    if (text == "VSM;")
        return "VSM1.02.03;";
    return text;
}

struct LinearWire : ::testing::Test {
    TempRoot root;
    Kovasetup setup{};
    std::unique_ptr<works> w = std::make_unique<works>();
    LogCapture cap;

    void SetUp() override
    {
        InitGlobalVar(w.get());
        simPortSetup(w.get(), setup, CELL_LIN_PORT, "/dev/ttyAMA0");
    }
    void TearDown() override
    {
        requestShutdown(w.get());
        joinThread(thrLin, nullptr);
    }
};

// The text of a frame after checking its lower-case CRC prefix.
std::string textOf(const std::string& frame)
{
    EXPECT_GE(frame.size(), 3u);
    std::string text = frame.substr(2);
    EXPECT_EQ(frame.substr(0, 2), crcOf(text, "%02x")) << frame;
    return text;
}

// The first poll, every start-up command after a status reply of its own, then the steady
// status / frequency cycle up to frame `want`.
void expectStartupThenCycle(const std::vector<std::string>& f, const std::vector<std::string>& startup,
                            size_t want)
{
    EXPECT_EQ(f[0], "4dST;");
    for (size_t i = 0; i < startup.size(); ++i) {
        EXPECT_EQ(textOf(f[2 * i]), "ST;") << i;
        EXPECT_EQ(textOf(f[2 * i + 1]), startup[i]) << i;
    }
    for (size_t i = 2 * startup.size(); i + 1 < want; i += 2) {
        EXPECT_EQ(textOf(f[i]), "ST;") << i;
        EXPECT_EQ(textOf(f[i + 1]), "FM;") << i;
    }
}

} // namespace

TEST_F(LinearWire, StartupCommandsFollowStatusRepliesThenTheSteadyCycle)
{
    Peer peer(root.at("/dev/ttyAMA0"));
    peer.setAnswer([](const std::string& t) { return t == "VSM;" ? "!VSM1.02.03;" : normalAnswer(t); });
    std::memcpy(w->link.genSettings, "0000000000", 10);
    w->station.modeWorkIdx.store(0);
    InitMicroCmd(w.get());
    IncPNTIn_CMDLinear(LIN_GS_SET, w.get());  // the use-mode setting queues its command
    ASSERT_EQ(StartThreadLinear(w.get()), 0);

    const std::vector<std::string> startup = {
        "VSM;", "ER0000;", "ER0001;", "ER0002;", "ER0003;", "MP0;", "TS4095409515003700;", "FN1100;", "AN0;",
        "SA1;", "FS00001;", "MT100000000;", "PS0001100000000000;", "GM00020100;", "GS;", "CPFFFF;",
        "MR0;", "CM1.000000000;", "GS0200000000;"};
    const size_t want = 1 + 2 * startup.size() + 6;
    ASSERT_TRUE(peer.waitFrames(want, 10000)) << peer.frames().size();
    const std::vector<std::string> f = peer.frames();
    expectStartupThenCycle(f, startup, want);
    EXPECT_EQ(w->meas.measuredFreq.load(), 14070000);
    // The version came with a wrong CRC: logged, and decoded all the same.
    EXPECT_EQ(w->id.fwVersion.get(), "1.02.03");
    EXPECT_TRUE(cap.contains("**** CHK ERROR!! A1 00VSM1.02.03;\n"));
    EXPECT_NEAR(w->meas.tempBoard.load(), 25, 0.1);
    EXPECT_EQ(w->errorState.load(), 0);
}

TEST_F(LinearWire, UnansweredCommandIsSentFourTimesThenStatus)
{
    Peer peer(root.at("/dev/ttyAMA0"));
    std::atomic<bool> ignoreFa{true};
    peer.setAnswer([&](const std::string& t) { return t.rfind("FA", 0) == 0 && ignoreFa ? "" : normalAnswer(t); });
    initAlarmCatalogue(w.get());
    w->alarm.alarmsMuted.store(0);
    w->frequency.store(7074000);
    IncPNTIn_CMDLinear(LIN_FA, w.get());
    IncPNTIn_CMDLinear(LIN_SA, w.get());
    ASSERT_EQ(StartThreadLinear(w.get()), 0);
    // ST, FA x4 (about 1.5 s each), ST, SA, ST, FM
    ASSERT_TRUE(peer.waitFrames(9, 12000)) << peer.frames().size();
    const std::vector<std::string> f = peer.frames();
    EXPECT_EQ(f[0], "4dST;");
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(f[size_t(i)], crcOf("FA00007074000;", "%02x") + "FA00007074000;") << i;
    EXPECT_EQ(textOf(f[5]), "ST;");
    EXPECT_EQ(textOf(f[6]), "SA1;");
    EXPECT_EQ(textOf(f[7]), "ST;");
    EXPECT_EQ(textOf(f[8]), "FM;");
    EXPECT_EQ(w->link.retryStops.load(), 1);
    EXPECT_EQ(w->link.retryTotal.load(), 4);
    EXPECT_EQ(ExistError(w.get(), ALARM_COMM), 1);
    EXPECT_TRUE(cap.contains("STOP RETRAY!! FA (4, 3) Restart da ST"));
}

// The link blocks on the port while it waits for a reply: the time-out is the station's
// clock's, to the millisecond, and the shutdown ends the wait though the clock stands still.
TEST_F(LinearWire, ReplyTimeOutKeepsTheStationsClockAndTheStopEndsTheWait)
{
    clk::ManualClock clock;
    Peer peer(root.at("/dev/ttyAMA0"));  // never answers
    ASSERT_EQ(StartThreadLinear(w.get()), 0);
    ASSERT_TRUE(peer.waitFrames(1, 20000));
    ASSERT_TRUE(clock.waitSleepers(1, 20000));
    clock.advance(kLinReplyTimeoutMs - 1);
    // An early resend would be on the wire well within this.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(peer.frames().size(), 1u);
    EXPECT_EQ(w->link.retryTotal.load(), 0);
    clock.advance(1);
    ASSERT_TRUE(peer.waitFrames(2, 20000));
    EXPECT_EQ(peer.frames()[1], "4dST;");
    EXPECT_EQ(w->link.retryTotal.load(), 1);

    ASSERT_TRUE(clock.waitSleepers(1, 20000));
    requestShutdown(w.get());
    EXPECT_TRUE(waitThreadEnd(thrLin, 20000));
    joinThread(thrLin, nullptr);  // before the clock goes
    EXPECT_EQ(peer.frames().size(), 2u);
}

TEST_F(LinearWire, MissingPortIsReportedThenOpenedWhenItAppears)
{
    ASSERT_EQ(StartThreadLinear(w.get()), 0);
    ASSERT_TRUE([&] {
        for (int i = 0; i < 200 && w->errorState.load() != 1; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return w->errorState.load() == 1;
    }());
    EXPECT_EQ(w->errorText.str(), "Linear: Unable to open device /dev/ttyAMA0");
    EXPECT_TRUE(cap.contains("Unable to open device /dev/ttyAMA0\n"));
    // A second start while the thread retries by itself starts nothing.
    EXPECT_EQ(StartThreadLinear(w.get()), 0);

    Peer peer(root.at("/dev/ttyAMA0"));
    peer.setAnswer(normalAnswer);
    ASSERT_TRUE(peer.waitFrames(3, 8000));
    EXPECT_EQ(peer.frames()[0], "4dST;");
    EXPECT_EQ(w->errorState.load(), -1);
    // The failure was reported once, not on every attempt.
    int reports = 0;
    for (const auto& e : cap.entries())
        reports += e.syslog && e.text == "Unable to open device /dev/ttyAMA0";
    EXPECT_EQ(reports, 1);
}

TEST(StationLinearWire, FreshStartPollsThenSendsTheStartUpCommandsThenCycles)
{
    StationRig rig(std::nullopt);
    Peer peer(rig.root.at("/dev/ttyAMA0"));
    peer.setAnswer(normalAnswer);
    ASSERT_TRUE(rig.start());

    // The start-up set in its order, then the general settings of the use mode (the
    // maker's transceiver in a new root: bit 1 of the second character clear).
    const std::vector<std::string> startup = {
        "VSM;", "ER0000;", "ER0001;", "ER0002;", "ER0003;", "MP0;", "TS4095409515003700;", "FN1100;", "AN0;",
        "SA1;", "FS00001;", "MT100000000;", "PS0001100000000000;", "GM00020100;", "GS;", "CPFFFF;",
        "MR0;", "CM1.000000000;", "GS0000000000;"};
    const size_t want = 1 + 2 * startup.size() + 6;
    // The first frame comes once the whole station has started, however long a loaded
    // machine takes for that; the rest follow at the link's own pace.
    if (!peer.waitFrames(1, 40000) || !peer.waitFrames(want, 30000)) {
        // What the station did meanwhile goes with the failure: asked to end, it says
        // whether it still ran, and what it wrote up to its end (a sanitizer's report too).
        rig.station().signal(SIGTERM);
        const int status = rig.station().waitExit(30000);
        FAIL() << peer.frames().size() << " frames; the station's exit status " << status << " (-1: still running)\n"
               << rig.err();
    }
    const std::vector<std::string> f = peer.frames();
    expectStartupThenCycle(f, startup, want);
    EXPECT_TRUE(rig.stop(15000));
}

TEST_F(LinearWire, PortIs115200EightBitsWithEverythingElseOff)
{
    Peer peer(root.at("/dev/ttyAMA0"));
    peer.setAnswer(normalAnswer);
    ASSERT_EQ(StartThreadLinear(w.get()), 0);
    ASSERT_TRUE(peer.waitFrames(1, 5000));
    termios t{};
    ASSERT_EQ(tcgetattr(w->link.linFD.load(), &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B115200);
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_iflag, static_cast<tcflag_t>(IGNPAR));
    EXPECT_EQ(t.c_cflag & ~static_cast<tcflag_t>(CBAUD), static_cast<tcflag_t>(CS8 | CREAD | HUPCL | CLOCAL));
    EXPECT_EQ(t.c_oflag, 0u);
    EXPECT_EQ(t.c_lflag, 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 5);
}
