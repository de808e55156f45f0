// The command ring: order, wrap-around, the full ring, concurrent producers; and the CRC.
#include "core/works.h"
#include "linear/crc.h"
#include "linear/link.h"
#include "platform/log.h"
#include "station/calibration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace {
// Empties the ring from the calling thread, so what it returns is the full remaining content in
// order.
std::vector<int> drain(works* w)
{
    std::vector<int> out;
    int c;
    while (takeCmdLinear(w, &c))
        out.push_back(c);
    return out;
}
} // namespace

// 0xA1 is the standard CRC-8/MAXIM check value for "123456789". The empty text shows the start
// value 0, and "ST;" ties the routine to the frames on the wire.
TEST(Crc8, MaximCheckValuesAndFrames)
{
    struct Case {
        const char* text;
        uint8_t crc;
    } cases[] = {
        {"123456789", 0xA1},
        {"ST;", 0x4D},
        {"", 0x00},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Sys_Crc8Calculation(c.text, static_cast<int>(std::strlen(c.text))), c.crc) << c.text;
}

TEST(CmdRing, KeepsOrderAcrossWrapAndClearsTakenSlots)
{
    auto w = std::make_unique<works>();
    std::vector<int> want;
    for (int round = 0; round < 3; ++round) {
        // Codes 0-19, 100-119 and 200-219 are distinct, so a stale slot from an earlier round
        // would show. The very first code is 0, which means a slot holding 0 cannot serve as the
        // sign of an empty ring.
        for (int i = 0; i < 20; ++i) {
            ASSERT_EQ(IncPNTIn_CMDLinear(round * 100 + i, w.get()), 0);
            want.push_back(round * 100 + i);
        }
        EXPECT_EQ(cmdQueuePending(w.get()), 20);
        std::vector<int> got = drain(w.get());
        // The list of wanted codes keeps growing, so its last twenty are this round's.
        EXPECT_EQ(got, std::vector<int>(want.end() - 20, want.end()));
        EXPECT_TRUE(cmdQueueEmpty(w.get()));
    }
    for (auto& slot : w->link.cmdQueue)
        EXPECT_EQ(slot.load(), 0);
    // 60 codes through 30 slots: the indices wrapped and stay in range.
    EXPECT_EQ(w->link.cmdQueueRd.load(), 60 % kCmdQueueSlots);
}

TEST(CmdRing, FullRingRefusesWithoutLosingAcceptedCodes)
{
    LogCapture cap;
    auto w = std::make_unique<works>();
    // One slot stays free so that a full ring differs from an empty one: 30 slots hold 29 codes.
    for (int i = 0; i < kCmdQueueSlots - 1; ++i)
        ASSERT_EQ(IncPNTIn_CMDLinear(i + 1, w.get()), 0);
    // No link thread runs: the thirtieth code is refused at once and said so.
    EXPECT_EQ(IncPNTIn_CMDLinear(99, w.get()), -1);
    EXPECT_EQ(w->link.cmdRefused.load(), 1);
    EXPECT_TRUE(cap.contains("Linear: command queue full, command 99 refused"));
    std::vector<int> got = drain(w.get());
    // Fatal on purpose, because the loop below indexes up to this size.
    ASSERT_EQ(got.size(), size_t(kCmdQueueSlots - 1));
    for (int i = 0; i < kCmdQueueSlots - 1; ++i)
        EXPECT_EQ(got[size_t(i)], i + 1);
}

TEST(CmdRing, FullRingWaitsForTheLinkThreadToMakeRoom)
{
    auto w = std::make_unique<works>();
    // With the link marked as running, a producer that finds the ring full waits for room instead
    // of being refused at once.
    w->link.linkRunning.store(1);
    for (int i = 0; i < kCmdQueueSlots - 1; ++i)
        ASSERT_EQ(IncPNTIn_CMDLinear(i + 1, w.get()), 0);
    std::thread link([&] {
        // The mark applies to the calling thread. The link thread is the one that empties the
        // ring, so waiting there for room would block it forever.
        markLinkThread(true);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        int c;
        takeCmdLinear(w.get(), &c);
        // On the link thread itself a full ring never waits.
        while (IncPNTIn_CMDLinear(7, w.get()) == 0) {
        }
        markLinkThread(false);
    });
    link.join();
    // The producer side: room was made once, then the ring refilled.
    std::vector<int> got = drain(w.get());
    EXPECT_EQ(got.size(), size_t(kCmdQueueSlots - 1));
    EXPECT_EQ(got.back(), 7);

    for (int i = 0; i < kCmdQueueSlots - 1; ++i)
        ASSERT_EQ(IncPNTIn_CMDLinear(i + 1, w.get()), 0);
    std::thread consumer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        int c;
        takeCmdLinear(w.get(), &c);
    });
    // Called from an unmarked thread on a full ring, so it must block until the consumer frees a
    // slot about 20 ms later; a refusal would return -1.
    EXPECT_EQ(IncPNTIn_CMDLinear(55, w.get()), 0);  // waited for the slot
    consumer.join();
    got = drain(w.get());
    EXPECT_EQ(got.back(), 55);
}

TEST(CmdRing, ConcurrentProducersNeverLoseOrDuplicateCodes)
{
    auto w = std::make_unique<works>();
    w->link.linkRunning.store(1);
    // 8000 codes pass through 29 usable slots, so the producers run into a full ring again and
    // again.
    constexpr int kProducers = 4, kEach = 2000;
    std::atomic<bool> done{false};
    std::vector<int> got;
    std::thread consumer([&] {
        markLinkThread(true);
        int c;
        // Both conditions are needed: done is set after the producers have joined, so an empty
        // ring seen after that stays empty. Stopping on done alone would leave codes behind.
        while (!done.load() || !cmdQueueEmpty(w.get()))
            if (takeCmdLinear(w.get(), &c))
                got.push_back(c);
    });
    std::vector<std::thread> producers;
    std::atomic<int> refused{0};
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int i = 0; i < kEach; ++i)
                if (IncPNTIn_CMDLinear(p * 100000 + i + 1, w.get()) != 0)
                    refused.fetch_add(1);
        });
    for (auto& t : producers)
        t.join();
    done.store(true);
    // The result list has no lock; it may be read here because the consumer has ended.
    consumer.join();
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(got.size(), size_t(kProducers * kEach));
    std::set<int> seen(got.begin(), got.end());
    // A set drops duplicates, so equal sizes mean no code was delivered twice.
    EXPECT_EQ(seen.size(), got.size());
    // Each producer's codes come out in the order it queued them.
    std::vector<int> last(kProducers, 0);
    for (int c : got) {
        // For example, 300002 splits into producer 3 and sequence 2. Sequences start at 1, so the
        // first one passes against the initial 0.
        int p = c / 100000, i = c % 100000;
        EXPECT_GT(i, last[size_t(p)]);
        last[size_t(p)] = i;
    }
}

TEST(StartupCommands, QueuedInOrder)
{
    LogCapture cap;
    auto w = std::make_unique<works>();
    InitMicroCmd(w.get());
    // Without a calibration table the threshold switching sends the defaults (22).
    EXPECT_EQ(drain(w.get()), (std::vector<int>{0, 36, 37, 38, 43, 17, 22, 23, 21, 7, 12, 11, 24,
                                                33, 34, 13, 32, 42}));
    EXPECT_EQ(w->thermal.fanPercent.load(), 100);
    EXPECT_EQ(w->thermal.fanLastSent.load(), 100);
    EXPECT_EQ(w->link.tsBand.load(), kTsBandDefaults);
    EXPECT_EQ(cap.stderrText(), "Init CRT ... \n");
}

TEST(Protection, OnAndOffQueueTheirCommands)
{
    LogCapture cap;
    auto w = std::make_unique<works>();
    AttivaDisattivaProtezione(w.get(), 1);
    AttivaDisattivaProtezione(w.get(), 0);
    // Switching on queues 18 and 16, switching off just 17: the attenuator step is not restored by
    // this call.
    EXPECT_EQ(drain(w.get()), (std::vector<int>{18, 16, 17}));
    EXPECT_EQ(cap.stderrText(), "PROTEZIONE ON -------------\nPROTEZIONE OFF -------------\n");
}
