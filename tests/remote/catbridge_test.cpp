// The CAT bridge's reply loop on a pipe standing in for the transceiver's port: how
// replies are cut into "CA" frames, what a reply without ";" costs, how promptly the
// run flag ends it, and what every end leaves behind; and the whole bridge thread
// against a transceiver that comes late and goes away.
#include "remote/catbridge.h"

#include "alarms/alarms.h"
#include "core/setupblock.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/wsclient.h"
#include "support/tempdir.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

struct CatBridgeFixture : ::testing::Test {
    SenderFixture client;
    Kovasetup block{};
    int port[2]{-1, -1};  // [1] is the transceiver's side
    std::thread bridge;
    std::atomic<bool> ended{false};

    CatBridgeFixture()
    {
        works* w = client.w.get();
        w->setup = &block;
        w->running.store(1);
        w->alarm.alarmsMuted.store(0);
        setSetupCell(&block, CELL_CAT, '1');
        EXPECT_EQ(::pipe(port), 0);
        w->remote.catFD.store(port[0]);
        bridge = std::thread([this] {
            catForwardReplies(client.w.get());
            ended = true;
        });
    }
    ~CatBridgeFixture() override
    {
        setSetupCell(&block, CELL_CAT, '0');
        bridge.join();
        ::close(port[0]);
        ::close(port[1]);
    }
    void send(const std::string& s) { ASSERT_EQ(::write(port[1], s.data(), s.size()), ssize_t(s.size())); }
    // The "CA" frames' data, one string per frame.
    std::vector<std::string> replies(int ms = 300)
    {
        std::vector<std::vector<uint8_t>> frames;
        EXPECT_TRUE(splitFrames(client.drain(ms), frames));
        std::vector<std::string> out;
        for (const auto& f : frames) {
            EXPECT_EQ(std::string(f.begin() + 2, f.begin() + 4), "CA");
            out.emplace_back(f.begin() + 4, f.end());
        }
        return out;
    }
};

} // namespace

TEST_F(CatBridgeFixture, AReplyInThreePiecesIsOneFrame)
{
    send("FA0001");
    usleep(20000);
    send("40740");
    usleep(20000);
    send("00;");
    EXPECT_EQ(replies(), std::vector<std::string>{"FA00014074000;"});
}

TEST_F(CatBridgeFixture, TwoRepliesTogetherAreTwoFrames)
{
    send("IF001;MD2;");
    std::vector<std::string> got = replies();
    for (int i = 0; i < 20 && got.size() < 2; ++i)
        for (auto& r : replies(50))
            got.push_back(r);
    EXPECT_EQ(got, (std::vector<std::string>{"IF001;", "MD2;"}));
}

TEST_F(CatBridgeFixture, TheFirst200BytesWithoutSemicolonAreDropped)
{
    std::string text;
    for (int i = 0; i < 250; ++i)
        text += static_cast<char>('A' + i % 26);
    send(text + ";");
    EXPECT_EQ(replies(), std::vector<std::string>{text.substr(200) + ";"});
}

TEST_F(CatBridgeFixture, ClearingTheFlagOnASilentPortEndsItPromptly)
{
    usleep(20000);
    auto t0 = std::chrono::steady_clock::now();
    setSetupCell(&block, CELL_CAT, '0');
    while (!ended && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(5))
        std::this_thread::yield();
    EXPECT_TRUE(ended.load());
    // Far above the loop's 5 ms pause: an allowance for a loaded machine under a sanitizer.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1000));
}

TEST_F(CatBridgeFixture, AFailedReadEndsTheLoop)
{
    // The loop's port turns into a descriptor that cannot be read.
    int devnull = ::open("/dev/null", O_WRONLY);
    ASSERT_GE(devnull, 0);
    ::dup2(devnull, port[0]);
    ::close(devnull);
    for (int i = 0; i < 200 && !ended; ++i)
        usleep(5000);
    EXPECT_TRUE(ended.load());
}

TEST(CatBridgeExit, ClosesThePortClearsTheFlagAndRaisesTheAlarm)
{
    SenderFixture client;
    Kovasetup block{};
    works* w = client.w.get();
    w->setup = &block;
    w->alarm.alarmsMuted.store(0);
    setSetupCell(&block, CELL_CAT, '1');
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    w->remote.catFD.store(p[0]);
    ExitCAT(w);
    EXPECT_EQ(w->remote.catFD.load(), 0);
    EXPECT_EQ(::fcntl(p[0], F_GETFD), -1);  // closed
    EXPECT_EQ(w->remote.remoteError.load(), 1);
    EXPECT_EQ(setupCell(&block, CELL_CAT), '0');
    EXPECT_EQ(ExistError(w, ALARM_REMOTE_CAT), 1);
    ::close(p[1]);
}

namespace {

// The transceiver's CAT port while it is plugged in: a pseudo-terminal linked as
// <root>/dev/ZARVCAT0 whose far side answers the identification request once and then
// sends `reply`. Unplugged (destroyed), the station's side hangs up.
class PluggedTransceiver {
public:
    PluggedTransceiver(const TempRoot& root, std::string reply) : link_(root.at("/dev/ZARVCAT0")), reply_(std::move(reply))
    {
        char slave[256];
        if (::openpty(&master_, &slave_, slave, nullptr, nullptr) != 0)
            return;
        std::filesystem::create_symlink(slave, link_);
        peer_ = std::thread([this] { serve(); });
    }
    ~PluggedTransceiver()
    {
        std::filesystem::remove(link_);
        done_ = true;
        peer_.join();
        ::close(master_);
        ::close(slave_);
    }

private:
    void serve()
    {
        std::string got;
        while (!done_) {
            pollfd p{master_, POLLIN, 0};
            if (::poll(&p, 1, 5) <= 0 || !(p.revents & POLLIN))
                continue;
            char b[64];
            ssize_t n = ::read(master_, b, sizeof b);
            if (n > 0)
                got.append(b, static_cast<std::size_t>(n));
            if (got.find("DT;") != std::string::npos) {
                got.clear();
                const std::string answer = "DT001;" + reply_;
                (void)!::write(master_, answer.data(), answer.size());
            }
        }
    }
    std::string link_, reply_;
    int master_ = -1, slave_ = -1;
    std::atomic<bool> done_{false};
    std::thread peer_;
};

template <class Pred>
bool waitUntil(Pred p, int ms = 20000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::size_t count(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

} // namespace

// The remote start before the transceiver is on: the bridge reports it once, looks
// again quietly until the port answers, bridges, and after the port went away looks
// again until it is back; the remote CAT alarm is listed only while the port is missing.
TEST(CatBridgeThread, APortThatComesLateOrGoesAwayIsLookedForUntilItAnswers)
{
    TempRoot root;
    std::ofstream(root.at("/var/time-scale")) << "0.1\n";
    clk::reloadTimeScale();
    SenderFixture client;
    Kovasetup block{};
    works* w = client.w.get();
    w->setup = &block;
    w->running.store(1);
    w->alarm.alarmsMuted.store(0);
    setSetupCell(&block, CELL_CAT, '1');
    std::memcpy(&block.cell[CELL_CAT_PORT], "/dev/ZARVCAT", 12);
    LogCapture log;
    std::thread bridge([w] { Cat(w); });
    struct Stop {
        Kovasetup& b;
        std::thread& t;
        ~Stop()
        {
            setSetupCell(&b, CELL_CAT, '0');
            t.join();
            clk::reloadTimeScale();
        }
    } stop{block, bridge};

    ASSERT_TRUE(waitUntil([&] { return ExistError(w, ALARM_REMOTE_CAT) == 1; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few quiet searches
    for (const char* freq : {"FA00014070000;", "FA00007074000;"}) {
        {
            PluggedTransceiver trx(root, freq);
            ASSERT_TRUE(waitUntil([&] { return w->remote.status_cat.load() == 1; })) << freq;
            EXPECT_EQ(ExistError(w, ALARM_REMOTE_CAT), 0) << freq;
            std::vector<uint8_t> got;
            EXPECT_TRUE(waitUntil([&] {
                const std::vector<uint8_t> more = client.drain(20);
                got.insert(got.end(), more.begin(), more.end());
                return std::search(got.begin(), got.end(), freq, freq + std::strlen(freq)) != got.end();
            })) << freq;
        }
        ASSERT_TRUE(waitUntil([&] { return w->remote.status_cat.load() == 0; })) << freq;
        EXPECT_TRUE(waitUntil([&] { return ExistError(w, ALARM_REMOTE_CAT) == 1; })) << freq;
    }
    EXPECT_EQ(setupCell(&block, CELL_CAT), '1');  // still bridging: nothing ended it
    const std::vector<std::string> lines = log.syslogLines();
    EXPECT_EQ(count(lines, "CAT: port /dev/ZARVCAT hung up or failed, searching again"), 2u);
    // One search said what it did, the first; the others found nothing to say, or the port.
    const std::string err = log.stderrText();
    EXPECT_EQ(err.find("CAT serial search..."), err.rfind("CAT serial search..."));
}
