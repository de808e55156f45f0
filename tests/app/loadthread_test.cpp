// The loading countdown against what the entry point draws after it: once the countdown
// has been ended, its thread is gone and the screen is the entry point's alone.
#include "app/station.h"
#include "core/globals.h"
#include "core/threads.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

TEST(LoadThread, EndingTheCountdownLeavesTheScreenToTheEntryPoint)
{
    LogCapture log;
    Framebuffer* fb = fbCreate(800, 480, 32);
    works w{};
    w.ui.fb = fb;
    w.running.store(1);
    waitVEK.store(3);
    startInitThread.store(1);
    ASSERT_EQ(startThread(thInit, LoadThread, &w), 0);
    endLoadThread();  // while the thread is in the sleep of its first pass
    EXPECT_FALSE(threadAlive(thInit));
    EXPECT_FALSE(threadStarted(thInit));
    EXPECT_EQ(w.startupDone.load(), 1);

    // The next picture stays as it was drawn: nothing restores the splash over it.
    std::memset(fb->background, 0x11, fb->size);
    std::memset(fb->work, 0x22, fb->size);
    const std::vector<uint8_t> drawn(fb->work, fb->work + fb->size);
    const std::size_t lines = log.entries().size();
    endLoadThread();  // a second end (shutdown after start-up) waits for nothing
    EXPECT_TRUE(std::memcmp(fb->work, drawn.data(), drawn.size()) == 0);
    EXPECT_EQ(log.entries().size(), lines);
    fbFree(fb);
}
