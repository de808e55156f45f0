// One pass of the supervisory loop on a record without a display: the frequency source of
// each use mode and the band following it starts, the screen saver's idle minutes, the
// link-retry hand-over, and the timers after the pass.
#include "app/timer.h"

#include "core/globals.h"
#include "core/queue.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "linear/commands.h"
#include "linear/status.h"
#include "links/catserial.h"
#include "platform/clock.h"
#include "platform/shell.h"
#include "station/banks.h"
#include "station/state.h"
#include "support/record.h"
#include "support/tempdir.h"
#include "ui/meters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace {

struct LoopRecord : ::testing::Test {
    TempRoot root;
    ShellRecorder rec{0};
    LogCapture log;
    Kovasetup setup{};
    std::unique_ptr<works> rw = std::make_unique<works>();
    works* w = rw.get();
    TimerState st;
    const time_t now = 1'000'000;

    void SetUp() override
    {
        w->setup = &setup;
        InitGlobalVar(w);
        initSetup(w);
        initAlarmCatalogue(w);
        writeFile(root.at(bankFilePath(1)), "!817\n"
                                            "40m 7000000 7300000 1 1 0 0 0.0\n"
                                            "20m 14000000 14350000 0 2 1 1 0.0\n");
        w->station.modeWorkIdx.store(LoadTabConfig(w, 1));
        w->ui.lastKeyTime.store(now);
        w->net.lanInfoBusy.store(1);  // no network check in these passes
        w->station.bankRowIdx.store(-1);
    }
    std::vector<int> pass(time_t at)
    {
        timerPass(w, &st, at);
        return drainQueue(w);
    }
    static bool has(const std::vector<int>& codes, int code)
    {
        return std::find(codes.begin(), codes.end(), code) != codes.end();
    }
};

TEST_F(LoopRecord, EachUseModeTakesItsFrequencyAndOnlyTheCatModesSendIt)
{
    struct Case {
        int mode;
        bool sendsFrequency;
    } cases[] = {{USE_MODE_GENERIC, false}, {USE_MODE_FT817, true}};
    for (const Case& c : cases) {
        w->station.modeWorkIdx.store(c.mode);
        w->station.bankRowIdx.store(-1);
        // Both sources get the same value, so the expected frequency is the same in either mode
        // and just the LIN_FA command tells them apart.
        w->meas.measuredFreq.store(7100000);
        w->trx.catFrequency.store(7100000);
        auto first = pass(now);
        EXPECT_EQ(w->frequency.load(), 7100000) << c.mode;
        EXPECT_EQ(has(first, LIN_FA), c.sendsFrequency) << c.mode;

        // Another band: the row's antenna and standby follow on the next pass.
        w->meas.measuredFreq.store(14200000);
        w->trx.catFrequency.store(14200000);
        auto moved = pass(now);
        EXPECT_EQ(w->frequency.load(), 14200000) << c.mode;
        EXPECT_TRUE(has(moved, LIN_SA)) << c.mode;
        EXPECT_EQ(has(moved, LIN_FA), c.sendsFrequency) << c.mode;

        // The same frequency again: nothing new.
        EXPECT_TRUE(pass(now).empty()) << c.mode;
    }
}

TEST_F(LoopRecord, AmplifierTransmittingHoldsTheDataLinkFrequency)
{
    w->station.modeWorkIdx.store(USE_MODE_VEK);
    w->frequency.store(7050000);
    w->meas.ampStatus2.store(1);  // the amplifier reports transmit
    pass(now);
    EXPECT_EQ(w->frequency.load(), 7050000) << "no data link block: the frequency stays while transmitting";
    w->meas.ampStatus2.store(0);
    pass(now);
    EXPECT_EQ(w->frequency.load(), 7050000) << "an empty block has reported nothing: the frequency stays";
}

TEST_F(LoopRecord, TheSetsTransmissionCountsWhileTheAmplifierAlreadyReportsIt)
{
    TrxParams block{};
    std::mutex serMut;
    // The block is handed over together with the mutex that guards it. The test may change the
    // block without locking, since no other thread is running.
    w->trx.serMut = &serMut;
    w->trx.paramBlock = &block;
    w->station.modeWorkIdx.store(USE_MODE_VEK);
    block.curFreq = 14100000;
    pass(now);
    EXPECT_EQ(w->tuner.txFromTransceiver.load(), 0);
    // The tune carrier keys the amplifier before the set's next message reports it.
    w->meas.ampStatus2.store(1);
    pass(now);
    EXPECT_EQ(w->tuner.txFromTransceiver.load(), 0);
    block.b0Bit6 = 1;
    // The set's bit now reads 1 while the amplifier is already transmitting, and the change is
    // taken at once. The way back is stricter: the flag falls when both report receive.
    pass(now);
    EXPECT_EQ(w->tuner.txFromTransceiver.load(), 1) << "a tune would wait for a carrier that is there";
    // The set's receive report is taken once the amplifier receives too.
    block.b0Bit6 = 0;
    pass(now);
    EXPECT_EQ(w->tuner.txFromTransceiver.load(), 1);
    w->meas.ampStatus2.store(0);
    pass(now);
    EXPECT_EQ(w->tuner.txFromTransceiver.load(), 0);
    // The block and the mutex are locals of this test while the record belongs to the fixture and
    // lives longer, so the pointers are taken back before they dangle.
    w->trx.paramBlock = nullptr;
    w->trx.serMut = nullptr;
}

TEST_F(LoopRecord, AntennaPortIsReleasedOutsideTheDataLink)
{
    w->station.modeWorkIdx.store(USE_MODE_GENERIC);
    w->meas.antennaPort.store(2);
    EXPECT_TRUE(has(pass(now), LIN_AN));
    EXPECT_EQ(w->meas.antennaPort.load(), 0);
    // The first pass set the port to 0, and with nothing left to release the command is not
    // repeated.
    EXPECT_FALSE(has(pass(now), LIN_AN));
}

TEST_F(LoopRecord, ScreenSaverAfterTheIdleMinutesOfItsSetting)
{
    struct Case {
        int idx;
        int minutes;
    } cases[] = {{0, 5}, {1, 10}, {2, 20}, {3, 30}, {4, 60}, {9, 60}};
    // With index 0 the pass at 299 seconds leaves the saver off and the one at 300 turns it on.
    // Index 9 is past the table and gets the 60 minutes of index 4.
    for (const Case& c : cases) {
        w->cfg.saveScreenIdx.store(c.idx);
        // The previous case left the saver on, which would spoil the check one second before the
        // limit.
        w->ui.screenSaverOn.store(0);
        pass(now + c.minutes * 60 - 1);
        EXPECT_EQ(w->ui.screenSaverOn.load(), 0) << c.idx;
        pass(now + c.minutes * 60);
        EXPECT_EQ(w->ui.screenSaverOn.load(), 1) << c.idx;
        EXPECT_STREQ(w->ui.backImageName, "start");
    }
}

TEST_F(LoopRecord, LinkRetryReturnsToTheMainMenu)
{
    w->ui.menuState.store(5);
    // -1 asks for the retry: the pass resets it to 0 and leaves menu 5 for menu 0. The value 2
    // below is left as it is.
    w->errorState.store(-1);
    pass(now);
    EXPECT_EQ(w->errorState.load(), 0);
    EXPECT_EQ(w->ui.menuState.load(), 0);
    w->errorState.store(2);
    pass(now);
    EXPECT_EQ(w->errorState.load(), 2) << "a failed link keeps its message";
}

TEST_F(LoopRecord, TimersAdvanceByTheMillisecondsGiven)
{
    w->alarm.commAlarmHold.store(100);
    timerAdvance(w, 40);
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 60);
    timerAdvance(w, 100);
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 0) << "not below 0";
}

// The loop's timers count the clock between ticks: a station that idles (and so uses
// little processor time) still lets the 2 s alarm hold-off, the 3 s peak hold and the 5 s
// log interval end on time.
TEST_F(LoopRecord, TimersCountTheMonotonicClockOverThePassAndItsSleep)
{
    clk::ManualClock clock(true);  // each tick's 40 ms sleep moves the clock by 40 ms
    st.lastTick = clk::now();
    TimerPeakSec.store(3000);
    CalcolaPwrPeak(w, 50);
    w->alarm.commAlarmHold.store(2000);
    w->thermal.logTempEnable.store(1);
    w->thermal.logTempActive.store(1);

    // A pass that itself took 15 ms counts with its sleep.
    clock.advance(15);
    timerTick(w, &st);
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 2000 - 55);
    EXPECT_EQ(w->ui.peak[0].peakHoldMs, 3000 - 55);
    EXPECT_EQ(w->thermal.logTempElapsed, 55);

    struct Step {
        int ticks;  // more ticks of 40 ms
        int hold, peakHold;
        double logElapsed;
    } steps[] = {
        {48, 2000 - 1975, 3000 - 1975, 1975},  // 1975 ms: the alarm is still held
        {1, 0, 3000 - 2015, 2015},            // past 2 s: released, and never below 0
        {24, 0, 3000 - 2975, 2975},
        {1, 0, 3000 - 3015, 3015},            // past 3 s: the peak hold is over
        {49, 0, 3000 - 3015, 4975},           // (an ended hold no longer counts)
    };
    for (const Step& s : steps) {
        for (int i = 0; i < s.ticks; ++i)
            timerTick(w, &st);
        EXPECT_EQ(w->alarm.commAlarmHold.load(), s.hold) << s.logElapsed;
        EXPECT_EQ(w->ui.peak[0].peakHoldMs, s.peakHold) << s.logElapsed;
        EXPECT_EQ(w->thermal.logTempElapsed, s.logElapsed);
    }
    // 5015 ms: a log line is written and the interval starts again.
    timerTick(w, &st);
    EXPECT_EQ(w->thermal.logTempElapsed, 0);
    EXPECT_EQ(clock.sleeps(), std::vector<int>(1 + 48 + 1 + 24 + 1 + 49 + 1, 40));
}

// The pause after a pass ends as soon as something wakes the loop; the timers then count
// only the time that really passed.
TEST_F(LoopRecord, AWakeUpEndsThePauseAfterAPass)
{
    clk::ManualClock clock;
    st.lastTick = clk::now();
    w->alarm.commAlarmHold.store(2000);
    std::thread t([&] { timerTick(w, &st); });
    ASSERT_TRUE(clock.waitSleepers(1, 20000));
    clock.advance(7);
    w->loopWake.wake();
    t.join();  // though the clock never reached the end of the 40 ms
    EXPECT_EQ(clock.sleeps(), std::vector<int>{40});
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 2000 - 7);
}

// What wakes the loop: a link storing a frequency it did not have, the status reply that
// ends a transmission, a bank made current. A repeat of what the record holds, a status
// that goes on transmitting or starts to, a frequency read while the amplifier transmits
// (band following waits for its end), wake nothing.
TEST_F(LoopRecord, TheLinksWakeTheLoopForNewsOnly)
{
    auto ft817 = [this](uint8_t mhz10, uint8_t khz) {
        const uint8_t reply[5] = {mhz10, khz, 0x00, 0x00, 0x01};
        w->trx.lastCommandSent.store(3);
        DecodeCatSerialCmd(w, reply, 5);
    };
    auto fm = [this](const char* text) { DecodeCatCmd(w, text, static_cast<int>(std::strlen(text)) + 2); };
    auto status = [this](int status2) {
        LinStatusFrame f{};
        f.status2 = status2;
        applyStatus(w, f);
    };
    const struct {
        const char* what;
        std::function<void()> act;
        bool wakes;
    } steps[] = {
        {"FT-817 reply, new", [&] { ft817(0x01, 0x42); }, true},
        {"FT-817 reply, same", [&] { ft817(0x01, 0x42); }, false},
        {"FT-817 reply, other", [&] { ft817(0x00, 0x71); }, true},
        {"counter, new", [&] { fm("FM100014200000;"); }, true},
        {"counter, same", [&] { fm("FM100014200000;"); }, false},
        {"status, transmission starts", [&] { status(1); }, false},
        {"counter, new while transmitting", [&] { fm("FM100007100000;"); }, false},
        {"FT-817 reply, new while transmitting", [&] { ft817(0x01, 0x42); }, false},
        {"status, still transmitting", [&] { status(3); }, false},
        {"status, transmission ends", [&] { status(2); }, true},
        {"status, still receiving", [&] { status(0); }, false},
        {"bank made current", [&] { LoadAllBankTable(w, 1); }, true},
    };
    clk::ManualClock clock(true);
    w->loopWake.take();
    for (const auto& s : steps) {
        s.act();
        EXPECT_EQ(w->loopWake.take(), s.wakes) << s.what;
    }
}

} // namespace
