// The error key and the protection reset: what each alarm state makes the key do, what
// reaches the amplifier command queue, and how the status frame completes the reset.
#include "alarms/alarms.h"
#include "core/works.h"
#include "platform/log.h"
#include "support/record.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

// Each test builds a fresh record, raises alarms with AddErrore, sets the amplifier's status
// fields and calls one of the key or reset functions. Results are read from three places: the
// return value, the codes left in the command queue and the alarms still listed. A protection
// reset takes two calls: GPIO_Errori only queues commands and marks the phase, and
// GestErroreSerial empties the list after the queue has been drained. Draining a queue also
// empties it, so each drain shows only what was queued since the one before.
TEST(ErrorKey, WhatTheKeyDoesForEachAlarmState)
{
    // In these rows 13 leads the run when ampFaults or ampStatus2 is nonzero, and 20 takes the
    // place of 19 when standby is 1. A result of 0 means the key keeps its normal function, and
    // those rows queue nothing.
    struct Case {
        const char* name;
        std::vector<int> raise;
        bool clearFlags;       // start from alarmFlags 0 whatever the raises set
        int ampFaults, ampStatus2, standby;
        int result;
        std::vector<int> queued;
        std::vector<int> left;
        const char* line;      // a line the key must write
    } cases[] = {
        {"nothing listed", {}, false, 0, 0, 0, 0, {}, {}, ""},
        {"only a temperature alarm keeps the key's function", {2}, false, 0, 0, 0, 0, {}, {2},
         "----------> 2- ERRORI!!\n"},
        {"temperature alarm behind another one", {5, 2}, true, 0, 0, 0, 1, {17, 19, 14}, {},
         "FOUND ERR: 5 \n"},
        {"temporary warnings are cleared with their flag", {12, 13}, false, 0, 0, 0, 1, {}, {},
         "----------> 1- ERRORI!!\n"},
        {"protection alarm with a fault queues the full reset", {1}, false, 0, 0x2, 0, 1,
         {13, 17, 19, 14}, {1}, ">>> ERRORI: RESET Protezione AMPL!\n"},
        {"protection alarm in standby keeps the amplifier bypassed", {3}, false, 0, 0, 1, 1,
         {17, 20, 14}, {3}, ">>> ERRORI: ResetBiasCmd\n"},
        {"a listed alarm without flags", {9}, false, 0x01, 0, 0, 1, {13, 17, 19, 14}, {},
         "----------> 3- ERRORI!!\n"},
        {"the data link's alarm alone keeps the key's function", {25}, false, 0, 0, 0, 0, {}, {25}, ""},
        {"an alarm behind the data link's is reset", {25, 9}, false, 0, 0, 0, 1, {17, 19, 14}, {25},
         "FOUND ERR: 25 \n"},
        {"a temperature alarm behind the data link's keeps the function", {25, 2}, false, 0, 0, 0, 0, {}, {25, 2},
         "----------> 2- ERRORI!!\n"},
    };
    // The record is built anew for each row, because listed alarms, flags and queued commands
    // would otherwise carry over into the next one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = recordWithAlarms();
        LogCapture cap;
        for (int code : c.raise)
            AddErrore(w.get(), code);
        // This has to follow the raises, since AddErrore sets flags itself. The row {5, 2} thus
        // reaches the key with both alarms listed and no flag set.
        if (c.clearFlags)
            w->alarm.alarmFlags.store(0);
        w->meas.ampFaults.store(c.ampFaults);
        w->meas.ampStatus2.store(c.ampStatus2);
        w->meas.standby.store(c.standby);
        // Whatever was queued before the key is thrown away here, so the drain after it holds the
        // key's commands alone.
        drainQueue(w.get());
        EXPECT_EQ(GPIO_Errori(w.get()), c.result);
        EXPECT_EQ(drainQueue(w.get()), c.queued);
        EXPECT_EQ(listed(w.get()), c.left);
        if (*c.line) {
            EXPECT_TRUE(cap.contains(c.line)) << cap.stderrText();
        }
    }
}

TEST(ErrorKey, ProtectionResetCompletesOnTheStatusFrameAfterTheQueueDrained)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    AddErrore(w.get(), ALARM_HI_SWR);
    AddErrore(w.get(), ALARM_TUNE_TIMEOUT);
    w->meas.ampStatus2.store(0x2);
    // Any row other than -1 would do: the key must drop the current bank row, and starting from 4
    // makes that visible.
    w->station.bankRowIdx.store(4);
    ASSERT_EQ(GPIO_Errori(w.get()), 1);
    EXPECT_EQ(w->link.cmdFlush.load(), 1);
    EXPECT_EQ(w->alarm.errCmdPhase.load(), 1);
    EXPECT_EQ(w->station.bankRowIdx.load(), -1);
    // Taking the codes out plays the part of the link sending them. The completion below is tried
    // only with the queue empty.
    EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{13, 17, 19, 14}));
    EXPECT_EQ(listed(w.get()), (std::vector<int>{1, 12}));  // nothing cleared yet
    EXPECT_TRUE(cap.contains(">>> END GEST ERRORE!! -1\n"));

    // The link sent the run of commands; the next status frame completes the reset.
    w->meas.ampStatus2.store(0xA);
    // 0xA keeps bit 0x2 from before and adds 0x8. With the phase at 1, this call clears both
    // alarms, the tune timeout included.
    GestErroreSerial(w.get());
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    EXPECT_EQ(w->alarm.alarmFlags.load(),
              ALARM_FLAG_PROTECTION | ALARM_FLAG_DISPLAY_CLR);  // the status frames clear these
    EXPECT_TRUE(cap.contains(" -->reset protezione A\n"));
    // Completing the reset queues nothing of its own, so the run of commands is sent once.
    EXPECT_EQ(drainQueue(w.get()), std::vector<int>{});
}

TEST(ErrorKey, ControllerResetRerunsTheStartUpCommands)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    AddErrore(w.get(), ALARM_MICRO_RESET);
    // With the flags at 0, the handler has only the listed alarm to go by.
    w->alarm.alarmFlags.store(0);
    GestErrore(w.get());
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    EXPECT_TRUE(cap.contains("Init CRT ... \n"));
    EXPECT_TRUE(cap.contains("DELETE Err RESET MICRO\n"));
    std::vector<int> q = drainQueue(w.get());
    // This stops the test before front() is called on an empty vector, which would be undefined.
    ASSERT_FALSE(q.empty());
    EXPECT_EQ(q.front(), 0);  // "VSM;" opens the start-up set

    // A reset bias while the controller reports its reset bit does the same after "CPFFFF;".
    w->meas.ampFaults.store(0x80);
    ResetBiasCmd(w.get());
    q = drainQueue(w.get());
    // Five codes are the least that keep the two checked at the front apart from the three checked
    // at the end. The start-up commands between them may change in number without breaking the
    // test.
    ASSERT_GE(q.size(), 5u);
    EXPECT_EQ(q[0], 13);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(std::vector<int>(q.end() - 3, q.end()), (std::vector<int>{17, 19, 14}));
}

TEST(ErrorKey, RemoteRestartOnlyAfterARemoteFailure)
{
    auto w = recordWithAlarms();
    Kovasetup setup{};
    setup.cell[CELL_WRITE] = '1';
    setup.cell[CELL_READ] = '0';
    setup.cell[CELL_CAT] = '0';
    setup.cell[CELL_FFT] = '0';
    // The record holds only a pointer, so the block must outlive both calls below.
    w->setup = &setup;
    LogCapture cap;
    GestErroreRemote(w.get());
    // The last two numbers are the write and read cells in hexadecimal: '1' is 31 and '0' is 30.
    // With mode and error both 0 the state is logged and nothing restarts.
    EXPECT_EQ(cap.stderrText(), ">>> RESTART REMOTE: 0 0 audio 31 30\n");
    w->remote.remoteMode.store(1);
    w->remote.remoteError.store(1);
    cap.clear();
    GestErroreRemote(w.get());
    EXPECT_EQ(cap.stderrText(), ">>> RESTART REMOTE: 1 1 audio 31 30\n"
                                ">>> RESTART REMOTE!\n"
                                "start audio read\n");
    EXPECT_EQ(w->remote.remoteError.load(), 0);
    // Three neighbouring cells starting at offset 4 must all have become '1', so this check
    // depends on the layout of the cell array.
    EXPECT_EQ(std::string(setup.cell + 4, 3), "111");
    EXPECT_EQ(setup.cell[CELL_FFT], '1');
}
