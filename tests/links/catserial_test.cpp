// The CAT serial link: BCD decoding of the frequency reply, and the thread against a
// pseudo-terminal standing in for the transceiver (request bytes, replies in pieces, the
// poll time-out and its pause, the run flag, failures to open the port, a port that
// goes away).
#include "core/threads.h"
#include "core/works.h"
#include "links/catserial.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
const Bytes kRequest = {0x00, 0x00, 0x00, 0x00, 0x03};

void setPort(Kovasetup& s, const char* path)
{
    std::memset(&s.cell[CELL_CAT_SERIAL_PORT], 0, kPortRunCells);
    std::memcpy(&s.cell[CELL_CAT_SERIAL_PORT], path, strnlen(path, kPortRunCells - 1));
}

// Reads up to `n` bytes from the fake transceiver's side, waiting at most `ms` in all.
Bytes readUpTo(int fd, std::size_t n, int ms)
{
    Bytes got;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0)
            break;
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, left) <= 0 || !(p.revents & POLLIN))
            break;
        uint8_t b[16];
        ssize_t r = ::read(fd, b, std::min(sizeof b, n - got.size()));
        if (r <= 0)
            break;
        got.insert(got.end(), b, b + r);
    }
    return got;
}

// Generous: with the yielding stand-in pauses a time-out cycle is 1,500 turns of the
// scheduler, which take seconds on a loaded machine under ThreadSanitizer.
template <class Pred>
bool waitFor(Pred p, int ms = 30000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

struct CatLink : ::testing::Test {
    TempRoot root;
    Kovasetup setup{};
    std::unique_ptr<works> w = std::make_unique<works>();
    int master = -1, slave = -1;

    void SetUp() override
    {
        std::memset(setup.cell, '1', kSetupCells);
        setPort(setup, "/dev/ZARV817");
        w->setup = &setup;
        w->running.store(1);
    }
    void TearDown() override
    {
        setSetupCell(&setup, CELL_CATSERIAL, '0');
        joinThread(thrCatSer, nullptr);
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    // A pseudo-terminal linked where the station looks for the CAT port.
    void openRadio()
    {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        ASSERT_EQ(::symlink(ttyname(slave), root.at("/dev/ZARV817").c_str()), 0);
    }
    void answer(const Bytes& b) { ASSERT_EQ(::write(master, b.data(), b.size()), (ssize_t)b.size()); }
    void stopLink()
    {
        setSetupCell(&setup, CELL_CATSERIAL, '0');
        joinThread(thrCatSer, nullptr);
    }
    // Declared after a test's clock and what its hooks use, so that the link has
    // stopped before they go, also when an assertion ends the test early.
    struct StopAtEnd {
        CatLink* f;
        ~StopAtEnd() { f->stopLink(); }
    };
};

TEST(CatDecode, BcdFrequencyWithAnyModeByte)
{
    struct Case {
        Bytes reply;
        int32_t hz;
    } cases[] = {
        {{0x01, 0x42, 0x34, 0x56, 0x01}, 14234560},
        {{0x01, 0x42, 0x34, 0x56, 0xFF}, 14234560},  // the mode byte is not looked at
        {{0x00, 0x70, 0x00, 0x00, 0x00}, 7000000},
        {{0x00, 0x18, 0x00, 0x00, 0x0C}, 1800000},
        {{0x05, 0x40, 0x00, 0x00, 0x08}, 54000000},
        {{0x99, 0x99, 0x99, 0x99, 0x00}, 999999990},
    };
    clk::ManualClock clock(true);
    works w{};
    for (const Case& c : cases) {
        w.trx.lastCommandSent.store(3);
        DecodeCatSerialCmd(&w, c.reply.data(), 5);
        EXPECT_EQ(w.trx.catFrequency.load(), c.hz);
        EXPECT_EQ(w.trx.lastCommandSent.load(), 0);
    }
}

TEST(CatDecode, NonBcdKeepsTheLastFrequencyAndSaysSo)
{
    clk::ManualClock clock(true);
    works w{};
    w.trx.catFrequency.store(14234560);
    LogCapture log;
    const Bytes bad[] = {{0x01, 0x42, 0x34, 0x5A, 0x01}, {0xA1, 0x42, 0x34, 0x56, 0x01},
                         {0x01, 0x4F, 0x34, 0x56, 0x01}, {0x01, 0x42, 0xB4, 0x56, 0x01}};
    for (const Bytes& b : bad) {
        w.trx.lastCommandSent.store(3);
        DecodeCatSerialCmd(&w, b.data(), 5);
        EXPECT_EQ(w.trx.catFrequency.load(), 14234560);
    }
    EXPECT_EQ(log.stderrText(), "CAT FT817 freq not decoded :  01 42 34 5a 01\n"
                                "CAT FT817 freq not decoded :  a1 42 34 56 01\n"
                                "CAT FT817 freq not decoded :  01 4f 34 56 01\n"
                                "CAT FT817 freq not decoded :  01 42 b4 56 01\n");
}

TEST(CatDecode, NothingDecodedWithoutAPendingRequest)
{
    clk::ManualClock clock(true);
    works w{};
    w.running.store(1);
    const Bytes reply = {0x00, 0x70, 0x00, 0x00, 0x00};
    DecodeCatSerialCmd(&w, reply.data(), 5);
    EXPECT_EQ(w.trx.catFrequency.load(), 0);
    EXPECT_EQ(clock.sleeps(), std::vector<int>{20});  // the pause between polls holds regardless
}

TEST(CatDecode, VerifyByteFreqFlagsEveryNibbleAboveNine)
{
    for (int b = 0; b < 256; ++b)
        EXPECT_EQ(VerifyByteFreq(static_cast<uint8_t>(b)), (b & 0x0F) > 9 || (b >> 4) > 9) << b;
}

TEST_F(CatLink, PollsAndAssemblesAReplyThatComesInPieces)
{
    openRadio();
    LogCapture log;
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    EXPECT_EQ(readUpTo(master, 5, 10000), kRequest);
    answer({0x01});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answer({0x42, 0x34});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    answer({0x56, 0x01});
    EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 14234560; }));
    // The next cycle asks again with the same request, and nothing else is ever sent.
    EXPECT_EQ(readUpTo(master, 5, 10000), kRequest);
    answer({0x00, 0x70, 0x00, 0x00, 0x00});
    EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 7000000; }));

    EXPECT_GE(w->trx.catSerFD.load(), 0);
    std::string fd = std::to_string(w->trx.catSerFD.load());
    auto sys = log.syslogLines();
    ASSERT_GE(sys.size(), 2u);
    EXPECT_EQ(sys[0], "Init CATSerial Port /dev/ZARV817");
    EXPECT_EQ(sys[1], "OK works->catSerFD=" + fd + " (/dev/ZARV817)");
    EXPECT_NE(log.stderrText().find("---------------- OK works->catSerFD=" + fd + " (/dev/ZARV817)\n"),
              std::string::npos);
}

TEST_F(CatLink, PortIsRaw38400EightDataTwoStopBits)
{
    openRadio();
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_EQ(readUpTo(master, 5, 10000), kRequest);
    termios t{};
    ASSERT_EQ(tcgetattr(slave, &t), 0);
    EXPECT_EQ(cfgetispeed(&t), B38400);
    EXPECT_EQ(cfgetospeed(&t), B38400);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_FALSE(t.c_cflag & PARENB);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_iflag & (IXON | IXOFF | ICRNL));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_TRUE(t.c_iflag & IGNPAR);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
}

// Silence: 1,500 empty polls of 1 ms, the time-out line, a 1 s pause, the request again,
// and the half reply collected before the time-out is dropped.
TEST_F(CatLink, SilenceGivesOneRequestAndOneTimeoutPerCycle)
{
    openRadio();
    std::atomic<int> longPauses{0};
    clk::ManualClock clock(true);
    clock.onSleep = [&](int ms) {
        if (ms == 1000 && ++longPauses == 2)
            setSetupCell(&setup, CELL_CATSERIAL, '0');
        std::this_thread::yield();
    };
    StopAtEnd stop{this};
    answer({0x01, 0x42});  // a half frame queued before the first request is flushed away
    LogCapture log;
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return w->trx.catSerFD.load() == -1 && longPauses == 2; }, 30000));
    joinThread(thrCatSer, nullptr);

    EXPECT_EQ(readUpTo(master, 15, 200), (Bytes{0, 0, 0, 0, 3, 0, 0, 0, 0, 3}));
    std::vector<int> cycle(kCatPollTimeout, 1);
    cycle.push_back(1000);
    std::vector<int> expected = cycle;
    expected.insert(expected.end(), cycle.begin(), cycle.end());
    EXPECT_EQ(clock.sleeps(), expected);
    EXPECT_EQ(log.stderrText().substr(log.stderrText().find("(/dev/ZARV817)\n") + 15),
              "<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n"
              "<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
    EXPECT_EQ(w->trx.catFrequency.load(), 0);
}

TEST_F(CatLink, ReplyCutShortIsDroppedAtTheTimeout)
{
    openRadio();
    // Empty polls wait at a gate the test opens, so the thread times out exactly when
    // the test is ready for it; the pause after a time-out closes the gate again. The
    // test answers only while the thread is parked at the closed gate, so the answer is
    // still queued, untouched, when the gate opens: no step depends on timing.
    std::atomic<bool> gate{false};
    std::atomic<bool> parked{false};
    std::atomic<int> timeouts{0};
    clk::ManualClock clock(true);
    clock.onSleep = [&](int ms) {
        if (ms == 1000) {
            ++timeouts;
            gate = false;
        }
        if (ms != 1 || gate)
            return;
        parked = true;
        while (!gate && setupCell(&setup, CELL_CATSERIAL) == '1')
            std::this_thread::yield();
        parked = false;
    };
    StopAtEnd stop{this};
    auto queued = [&] {
        int n = 0;
        ioctl(slave, FIONREAD, &n);
        return n;
    };
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_EQ(readUpTo(master, 5, 10000), kRequest);
    ASSERT_TRUE(waitFor([&] { return parked.load(); }, 30000));
    answer({0x01, 0x42, 0x34});
    ASSERT_TRUE(waitFor([&] { return queued() == 3; }, 30000));
    gate = true;
    ASSERT_EQ(readUpTo(master, 5, 10000), kRequest);  // asked again after the time-out
    EXPECT_EQ(timeouts.load(), 1);
    ASSERT_TRUE(waitFor([&] { return parked.load(); }, 30000));
    answer({0x00, 0x70, 0x00, 0x00, 0x00});
    ASSERT_TRUE(waitFor([&] { return queued() == 5; }, 30000));
    gate = true;
    // The three old bytes are gone: the new answer is decoded on its own.
    EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 7000000; }, 30000));
}

TEST_F(CatLink, ClearingTheRunFlagWhileWaitingEndsWithoutAnotherRequest)
{
    openRadio();
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_EQ(readUpTo(master, 5, 10000), kRequest);
    setSetupCell(&setup, CELL_CATSERIAL, '0');
    ASSERT_TRUE(waitFor([&] { return w->trx.catSerFD.load() == -1; }));
    joinThread(thrCatSer, nullptr);
    answer({0x01, 0x42, 0x34, 0x56, 0x01});  // too late: nobody asks or listens any more
    EXPECT_EQ(readUpTo(master, 5, 50), Bytes{});
    EXPECT_EQ(w->trx.catFrequency.load(), 0);
}

TEST_F(CatLink, ShutdownEndsTheThreadInItsPause)
{
    openRadio();
    // The short polls pass at once; the pause after the time-out is left to run (the
    // clock never reaches its end), and must give way to shutdown.
    std::atomic<int> longPauses{0};
    clk::ManualClock clock;
    clock.onSleep = [&](int ms) {
        if (ms == 1000)
            ++longPauses;
        else
            clock.advance(ms);
    };
    StopAtEnd stop{this};
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return longPauses == 1; }));
    ASSERT_TRUE(clock.waitSleepers(1, 30000));
    w->running.store(0);
    joinThread(thrCatSer, nullptr);  // returns: the pause ended early
    EXPECT_EQ(readUpTo(master, 10, 50), kRequest);
}

TEST_F(CatLink, AStartWhileAThreadRunsReplacesIt)
{
    openRadio();
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_EQ(readUpTo(master, 5, 10000), kRequest);
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);  // joins the first one on the way
    EXPECT_EQ(readUpTo(master, 5, 10000), kRequest);
    EXPECT_EQ(readUpTo(master, 5, 100), Bytes{});  // one thread, one request outstanding
    answer({0x00, 0x70, 0x00, 0x00, 0x00});
    EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 7000000; }));
}

TEST_F(CatLink, APortThatDisappearsIsOpenedAgainCalmlyUntilStopped)
{
    openRadio();
    clk::ManualClock clock(true);
    clock.onSleep = [](int) { std::this_thread::yield(); };
    StopAtEnd stop{this};
    auto taken = [&] {  // the pauses of half a second and more
        std::vector<int> p = clock.sleeps();
        p.erase(std::remove_if(p.begin(), p.end(), [](int ms) { return ms < 500; }), p.end());
        return p;
    };
    LogCapture log;
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_EQ(readUpTo(master, 5, 10000), kRequest);
    // The cable is pulled: its device node goes first, then the port hangs up. Were the
    // link left pointing at the closed terminal, the next pseudo-terminal any process
    // opens would take its number and the link would open that one.
    ASSERT_TRUE(std::filesystem::remove(root.at("/dev/ZARV817")));
    ::close(master);  // the transceiver side goes away: hang-up on the station's port
    master = -1;
    ::close(slave);
    slave = -1;
    // Each try to open it again waits longer, up to five seconds; none blocks the link.
    // (A slow run may have taken the reply time-out's pause before the port went away.)
    auto reopening = [&] {
        std::vector<int> p = taken();
        p.erase(p.begin(), std::find(p.begin(), p.end(), 500));
        return p;
    };
    EXPECT_TRUE(waitFor([&] { return reopening().size() >= 6; }, 30000));
    setSetupCell(&setup, CELL_CATSERIAL, '0');
    joinThread(thrCatSer, nullptr);
    const std::vector<int> p = reopening();
    ASSERT_GE(p.size(), 6u);
    EXPECT_EQ(std::vector<int>(p.begin(), p.begin() + 6), (std::vector<int>{500, 1000, 2000, 4000, 5000, 5000}));
    EXPECT_EQ(w->trx.catSerFD.load(), -1);
    const auto lines = log.syslogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "CAT: port /dev/ZARV817 hung up or failed, reopening"), 1);
}

// A port that cannot be opened, or is no terminal, is reported once, then tried again
// quietly, each pause longer, until the link is stopped.
TEST_F(CatLink, PortFailuresAreReportedOnceAndThePortIsTriedAgain)
{
    struct Case {
        bool makeFile;
        const char* log;
        const char* text;
    } cases[] = {
        {false, "Unable to open device /dev/ZARV817", "CAT: Unable to open device /dev/ZARV817"},
        {true, "Unable to set comm port /dev/ZARV817", "CAT: Unable to set comm port /dev/ZARV817"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(root.at("/dev/ZARV817"));
        if (c.makeFile)
            writeFile(root.at("/dev/ZARV817"), "not a terminal");
        w->errorState.store(-1);
        setSetupCell(&setup, CELL_CATSERIAL, '1');
        clk::ManualClock clock(true);
        clock.onSleep = [](int) { std::this_thread::yield(); };
        StopAtEnd stop{this};
        LogCapture log;
        ASSERT_EQ(StartThreadCATserial(w.get()), 0);
        ASSERT_TRUE(waitFor([&] { return clock.sleeps().size() >= 6; }));
        EXPECT_EQ(w->errorState.load(), 2);
        EXPECT_EQ(w->errorText.str(), c.text);
        stopLink();
        const std::vector<int> pauses = clock.sleeps();
        ASSERT_GE(pauses.size(), 6u);
        EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 6),
                  (std::vector<int>{500, 1000, 2000, 4000, 5000, 5000}));
        EXPECT_EQ(log.syslogLines(), (std::vector<std::string>{"Init CATSerial Port /dev/ZARV817", c.log}));
        EXPECT_EQ(w->trx.catSerFD.load(), -1);
        EXPECT_EQ(w->errorState.load(), -1);  // the link is left: so is its failure
    }
}

// The radio switched on after the station: it is polled once its port is there, and the
// link's failure leaves the screen. Another link's failure shown meanwhile would stay.
TEST_F(CatLink, ARadioSwitchedOnLateIsPolledAndItsFailureWithdrawn)
{
    LogCapture log;
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return w->errorState.load() == 2; }));
    openRadio();
    ASSERT_EQ(readUpTo(master, 5, 20000), kRequest);
    EXPECT_EQ(w->errorState.load(), -1);  // the loop takes the screen back to the main menu
    answer({0x00, 0x70, 0x74, 0x00, 0x01});
    EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 7074000; }));
    const auto lines = log.syslogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Unable to open device /dev/ZARV817"), 1);

    // Leaving the use mode ends the link, and its failure with it; another's stays.
    for (int shown : {2, 1}) {
        setSetupCell(&setup, CELL_CATSERIAL, '1');
        ASSERT_EQ(StartThreadCATserial(w.get()), 0);
        ASSERT_TRUE(waitFor([&] { return w->trx.catSerFD.load() >= 0; }));
        w->errorState.store(shown);
        stopLink();
        EXPECT_EQ(w->errorState.load(), shown == 2 ? -1 : 1);
    }
}

TEST_F(CatLink, StartsOnlyWhenTheRunFlagIsSet)
{
    setSetupCell(&setup, CELL_CATSERIAL, '0');
    EXPECT_EQ(StartThreadCATserial(w.get()), -1);
    EXPECT_FALSE(threadStarted(thrCatSer));
    setSetupCell(&setup, CELL_CATSERIAL, '1');
    w->running.store(0);
    EXPECT_EQ(StartThreadCATserial(w.get()), -1);
    EXPECT_FALSE(threadStarted(thrCatSer));
}

TEST_F(CatLink, PortSettingIsReadWithinItsCells)
{
    std::memset(&setup.cell[CELL_CAT_SERIAL_PORT], 'x', kPortRunCells);  // no terminator in the run
    char buf[kPortRunCells + 1];
    EXPECT_EQ(std::string(catSerialPortSetting(w.get(), buf)), std::string(kPortRunCells, 'x'));
    setPort(setup, "/dev/ttyUSB1");
    EXPECT_STREQ(catSerialPortSetting(w.get(), buf), "/dev/ttyUSB1");
}

} // namespace
