// The CAT bridge's reply loop on a pipe standing in for the transceiver's port: how
// replies are cut into "CA" frames, what a reply without ";" costs, how promptly the
// run flag ends it, and what every end leaves behind.
#include "remote/catbridge.h"

#include "alarms/alarms.h"
#include "core/setupblock.h"
#include "remote/wsclient.h"

#include <fcntl.h>

#include <atomic>
#include <chrono>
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
    while (!ended && std::chrono::steady_clock::now() - t0 < std::chrono::seconds(2))
        std::this_thread::yield();
    EXPECT_TRUE(ended.load());
    // A scheduling allowance on a busy machine above the loop's 5 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));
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
