// The auxiliary-controller mailbox: a post waits for the front panel to take the byte
// before, and never blocks when no front-panel thread is there to take it.
#include "input/mailbox.h"
#include "core/threads.h"
#include "core/works.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

TEST(Mailbox, PostWaitsForThePanelToTakeThePreviousByte)
{
    auto w = std::make_unique<works>();
    w->running.store(1);
    static std::atomic<bool> release;
    release = false;
    startThread(thrGPIO, [](works*) { while (!release) std::this_thread::yield(); }, w.get());
    ASSERT_TRUE(postAuxCmd(w.get(), 0xC5));
    std::atomic<bool> second{false};
    std::thread poster([&] { second = postAuxCmd(w.get(), 0x95); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(w->auxCmdPending.load(), 0xC5);  // still waiting
    EXPECT_EQ(takeAuxCmd(w.get()), 0xC5);
    poster.join();
    EXPECT_TRUE(second.load());
    EXPECT_EQ(takeAuxCmd(w.get()), 0x95);
    release = true;
    joinThread(thrGPIO, nullptr);
}

TEST(Mailbox, PostIsDroppedWithoutAPanelOrOnceItHasEnded)
{
    auto w = std::make_unique<works>();
    w->running.store(1);
    EXPECT_FALSE(postAuxCmd(w.get(), 0xC5));  // never started
    startThread(thrGPIO, [](works*) {}, w.get());
    while (threadAlive(thrGPIO))
        std::this_thread::yield();
    ASSERT_TRUE(threadStarted(thrGPIO));      // ended by itself, not yet joined
    w->auxCmdPending.store(0xB5);
    EXPECT_FALSE(postAuxCmd(w.get(), 0xA5));
    joinThread(thrGPIO, nullptr);
}
