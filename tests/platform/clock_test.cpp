// The station's clock: the manual clock and its sleepers, a stop that ends a wait, the
// record's sleep through the clock, and the time scale of a simulated root.
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/eventfd.h"
#include "platform/log.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(ManualClock, ASleeperWakesOnceTheClockPassesItsEnd)
{
    clk::ManualClock clock;
    const clk::TimePoint start = clk::now();
    std::atomic<bool> woke{false};
    std::atomic<bool> whole{false};
    std::thread t([&] {
        whole = clk::sleepFor(100);
        woke = true;
    });
    ASSERT_TRUE(clock.waitSleepers(1, 10000));
    clock.advance(99);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // many steps of the sleeper
    EXPECT_FALSE(woke.load()) << "1 ms short of its end";
    clock.advance(1);
    t.join();
    EXPECT_TRUE(woke.load());
    EXPECT_TRUE(whole.load());
    EXPECT_EQ(clk::msSince(start), 100);
    EXPECT_EQ(clock.sleeps(), std::vector<int>{100});
}

TEST(ManualClock, AStopEndsASleepThatTheClockNeverReaches)
{
    clk::ManualClock clock;
    auto w = std::make_unique<works>();
    w->running.store(1);
    std::atomic<bool> still{true};
    std::thread t([&] { still = sleepWhileRunning(w.get(), 60000); });
    ASSERT_TRUE(clock.waitSleepers(1, 10000));
    requestShutdown(w.get());
    t.join();  // within a step of the stop, though the clock stood still
    EXPECT_FALSE(still.load());
    EXPECT_EQ(clock.sleeps(), std::vector<int>{60000});
}

TEST(ManualClock, PassingSleepsMovesTheClockByEach)
{
    const clk::TimePoint realBefore = clk::Clock::now();
    {
        clk::ManualClock clock(true);
        const clk::TimePoint start = clk::now();
        std::vector<int> seen;
        clock.onSleep = [&](int ms) { seen.push_back(ms); };
        EXPECT_TRUE(clk::sleepFor(20));
        EXPECT_TRUE(clk::sleepFor(1000));
        EXPECT_EQ(clk::msSince(start), 1020);
        EXPECT_EQ(seen, (std::vector<int>{20, 1000}));
        EXPECT_EQ(clk::msSince(start + std::chrono::seconds(5)), 0) << "a time ahead is 0 ms ago";
    }
    // The real clock is back.
    EXPECT_LT(clk::now() - realBefore, std::chrono::seconds(1));
}

// A wake-up ends the wait it finds, or the next one when it comes first; wake-ups do not
// pile up, and a wait that nobody wakes runs its whole time.
TEST(ManualClock, AWakeEndsAWaitTheClockNeverReaches)
{
    clk::ManualClock clock;
    clk::Wake wake;
    std::atomic<int> result{-1};
    std::thread t([&] { result = clk::waitFor(40, wake) ? 1 : 0; });
    ASSERT_TRUE(clock.waitSleepers(1, 10000));
    wake.wake();
    t.join();  // though the clock stood still
    EXPECT_EQ(result.load(), 1);

    wake.wake();
    wake.wake();
    EXPECT_TRUE(clk::waitFor(40, wake)) << "a wake-up before the wait ends it at once";
    std::thread t2([&] { result = clk::waitFor(40, wake) ? 1 : 0; });
    ASSERT_TRUE(clock.waitSleepers(1, 10000));
    clock.advance(40);
    t2.join();
    EXPECT_EQ(result.load(), 0) << "two wake-ups ended one wait only";
    EXPECT_EQ(clock.sleeps(), (std::vector<int>{40, 40, 40}));
}

TEST(ManualClock, PassingSleepsAWakeUpEndsAWaitWithoutMovingTheClock)
{
    clk::ManualClock clock(true);
    clk::Wake wake;
    const clk::TimePoint start = clk::now();
    EXPECT_FALSE(clk::waitFor(40, wake));
    EXPECT_EQ(clk::msSince(start), 40);
    wake.wake();
    EXPECT_TRUE(clk::waitFor(40, wake));
    EXPECT_EQ(clk::msSince(start), 40);
}

TEST(RealClock, AWaitRunsItsTimeOrEndsAtAWakeUp)
{
    clk::Wake wake;
    clk::TimePoint start = clk::now();
    EXPECT_FALSE(clk::waitFor(30, wake));
    EXPECT_GE(clk::msSince(start), 30);

    std::atomic<bool> woke{false};
    start = clk::now();
    std::thread t([&] { woke = clk::waitFor(60000, wake); });
    wake.wake();  // before or during the wait: either ends it
    t.join();
    EXPECT_TRUE(woke.load());
    EXPECT_LT(clk::msSince(start), 30000);
    EXPECT_FALSE(wake.take()) << "the wait took the wake-up";
}

// A raised descriptor ends a step of the sleep at once: with a step as long as the sleep,
// only the descriptor can make it end early.
TEST(RealClock, AWakeDescriptorEndsTheStepItWaitsIn)
{
    EventFd ev;
    ASSERT_GE(ev.fd(), 0);
    std::atomic<int> looks{0};
    std::atomic<bool> whole{true};
    const clk::TimePoint start = clk::now();
    std::thread t([&] { whole = clk::sleepFor(120000, [&] { return ++looks < 2; }, 120000, ev.fd()); });
    for (int i = 0; i < 20000 && looks.load() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ev.raise();
    t.join();
    EXPECT_FALSE(whole.load());
    EXPECT_EQ(looks.load(), 2);
    EXPECT_LT(clk::msSince(start), 60000);
}

TEST(EventFd, RaisedUntilClearedWhateverTheNumberOfRaises)
{
    EventFd ev;
    auto readable = [&] {
        pollfd p{ev.fd(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1;
    };
    EXPECT_FALSE(readable());
    EXPECT_FALSE(ev.clear());
    ev.raise();
    ev.raise();
    EXPECT_TRUE(readable());
    EXPECT_TRUE(readable()) << "looking does not lower it";
    EXPECT_TRUE(ev.clear());
    EXPECT_FALSE(readable());
    EXPECT_FALSE(ev.clear());
}

// What a thread blocked on its own descriptors gets back: its descriptor's readiness, or
// 0 for the stop; a stop event raised while the flag says run (a record started again)
// does not end the wait by itself.
TEST(PollWhileRunning, ReportsTheCallersDescriptorsAndEndsAtTheStop)
{
    auto w = std::make_unique<works>();
    w->running.store(1);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    ASSERT_EQ(::write(p[1], "x", 1), 1);
    pollfd fds[1] = {{p[0], POLLIN, 0}};
    EXPECT_EQ(pollWhileRunning(w.get(), fds, 1), 1);
    EXPECT_TRUE(fds[0].revents & POLLIN);
    char c;
    ASSERT_EQ(::read(p[0], &c, 1), 1);

    w->stopEvent.raise();  // the flag still says run
    ASSERT_EQ(::write(p[1], "y", 1), 1);
    fds[0].revents = 0;
    EXPECT_EQ(pollWhileRunning(w.get(), fds, 1), 1) << "the caller's descriptor still counts";
    ASSERT_EQ(::read(p[0], &c, 1), 1);

    requestShutdown(w.get());
    fds[0].revents = 0;
    EXPECT_EQ(pollWhileRunning(w.get(), fds, 1), 0);
    EXPECT_EQ(fds[0].revents, 0);
    ::close(p[0]);
    ::close(p[1]);
}

// A poll until a time of the station's clock: a ready descriptor ends it at once, else it
// ends at that time and not before, on the real clock and on a manual one (which a passed
// poll moves to the end exactly).
TEST(PollUntil, EndsAtAReadyDescriptorOrAtItsTime)
{
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pollfd fds[1] = {{p[0], POLLIN, 0}};
    {
        const clk::TimePoint end = clk::now() + std::chrono::milliseconds(30);
        EXPECT_EQ(clk::pollUntil(fds, 1, end), 0);
        EXPECT_GE(clk::now(), end);
    }
    {
        clk::ManualClock clock(true);
        const clk::TimePoint start = clk::now();
        EXPECT_EQ(clk::pollUntil(fds, 1, start + std::chrono::milliseconds(1500)), 0);
        EXPECT_EQ(clk::now(), start + std::chrono::milliseconds(1500));
        EXPECT_EQ(clock.sleeps(), std::vector<int>{1500});
        ASSERT_EQ(::write(p[1], "x", 1), 1);
        EXPECT_EQ(clk::pollUntil(fds, 1, clk::now() + std::chrono::milliseconds(1500)), 1);
        EXPECT_EQ(clk::now(), start + std::chrono::milliseconds(1500));
    }
    {
        // Ready: the real clock's poll returns at once, whatever time is left.
        const clk::TimePoint end = clk::now() + std::chrono::hours(1);
        fds[0].revents = 0;
        EXPECT_EQ(clk::pollUntil(fds, 1, end), 1);
        EXPECT_TRUE(fds[0].revents & POLLIN);
    }
    ::close(p[0]);
    ::close(p[1]);
}

// The same with the stop event: the time of the station's clock ends the wait, and the
// stop does too though that clock stands still.
TEST(PollWhileRunning, UntilATimeOfTheStationsClockOrTheStop)
{
    auto w = std::make_unique<works>();
    w->running.store(1);
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    pollfd fds[1] = {{p[0], POLLIN, 0}};
    clk::ManualClock clock;
    const clk::TimePoint end = clk::now() + std::chrono::milliseconds(200);
    std::atomic<int> result{-2};
    std::thread waiter([&] { result.store(pollWhileRunning(w.get(), fds, 1, end)); });
    ASSERT_TRUE(clock.waitSleepers(1, 20000));
    clock.advance(200);
    waiter.join();
    EXPECT_EQ(result.load(), 0);

    result.store(-2);
    std::thread stopped([&] { result.store(pollWhileRunning(w.get(), fds, 1, clk::now() + std::chrono::hours(1))); });
    ASSERT_TRUE(clock.waitSleepers(1, 20000));
    requestShutdown(w.get());
    stopped.join();
    EXPECT_EQ(result.load(), 0);
    ::close(p[0]);
    ::close(p[1]);
}

TEST(RealClock, SleepsItsTimeOrEndsWhenTold)
{
    const clk::TimePoint start = clk::now();
    EXPECT_TRUE(clk::sleepFor(30, [] { return true; }, 5));
    EXPECT_GE(clk::msSince(start), 30);
    int looks = 0;
    EXPECT_FALSE(clk::sleepFor(60000, [&] { return ++looks < 3; }, 1));
    EXPECT_EQ(looks, 3);
}

TEST(TimeScale, ReadFromTheSimulatedRoot)
{
    struct Case {
        const char* file;  // nullptr: no file
        double scale;
        bool logged;
    } cases[] = {
        {nullptr, 1.0, false}, {"0.1\n", 0.1, false}, {"1", 1.0, false},  {"0.25", 0.25, false},
        {"0\n", 1.0, true},    {"-0.5", 1.0, true},   {"2", 1.0, true},    {"fast", 1.0, true},
        {"nan", 1.0, true},    {"", 1.0, true},
    };
    TempRoot root;
    for (const Case& c : cases) {
        std::filesystem::remove(root.at("/var/time-scale"));
        if (c.file)
            writeFile(root.at("/var/time-scale"), c.file);
        LogCapture log;
        clk::reloadTimeScale();
        EXPECT_DOUBLE_EQ(clk::timeScale(), c.scale) << (c.file ? c.file : "(none)");
        EXPECT_EQ(log.stderrText().find("time scale") != std::string::npos, c.logged) << log.stderrText();
    }
    std::filesystem::remove(root.at("/var/time-scale"));
    clk::reloadTimeScale();
}

TEST(TimeScale, ShortensTheStationsOwnWaitsOnly)
{
    TempRoot root;
    writeFile(root.at("/var/time-scale"), "0.1");
    clk::reloadTimeScale();
    EXPECT_EQ(clk::stationMs(30000), 3000);
    EXPECT_EQ(clk::stationMs(1000), 100);
    EXPECT_EQ(clk::stationMs(4), 1) << "a wait stays a wait";
    EXPECT_EQ(clk::stationMs(0), 0);
    // The board has no root: the same file name there means nothing.
    setInstallRoot("");
    EXPECT_EQ(clk::stationMs(1000), 1000);
    setInstallRoot(root.path());
    EXPECT_EQ(clk::stationMs(1000), 100);
    std::filesystem::remove(root.at("/var/time-scale"));
    clk::reloadTimeScale();
    EXPECT_EQ(clk::stationMs(1000), 1000);
}

} // namespace
