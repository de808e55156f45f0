// The alarms the amplifier link raises and clears from its retries and status frames.
#include "alarms/alarms.h"
#include "core/works.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Feeds status values and retry reports to the link's alarm code and checks which alarms appear
// and disappear. Each status frame is imitated by storing the two amplifier words and calling the
// evaluation once, so a test can follow the state from frame to frame. That state lives in the
// alarm flags, the controller reset flags, the communication hold-off and the phase of a pending
// reset. Several checks depend on the order of the frames, since an earlier one can stop a later
// one from raising an alarm.
std::unique_ptr<works> freshRecord()
{
    auto w = std::make_unique<works>();
    InitAlarmCatalogue(w.get());
    return w;
}

std::vector<int> listed(works* w)
{
    AlarmListCopy c = CopyAlarmList(w);
    return std::vector<int>(c.codes, c.codes + c.count);
}

// Both words are stored before the evaluation, which takes its faults from the record and gets no
// values as arguments.
void frame(works* w, int status2, int faults)
{
    w->meas.ampStatus2.store(status2);
    w->meas.ampFaults.store(faults);
    AlarmsFromStatus(w);
}

} // namespace

TEST(LinkAlarms, StatusFrameFaults)
{
    // 0x12 is 0x10 and 0x02 together: one alarm 15 is listed and the higher bit, 0x10, gives it
    // the text FILTER TX. 0x42 is 0x40 and 0x02: 0x40 gives alarm 19 and keeps 15 off the list.
    // 0x20 counts on port 1 while the tuning enable is 0.
    struct Case {
        const char* name;
        int status2, faults, antennaPort, autoTuneEnable;
        std::vector<int> listed;
        const char* faultName;  // line 2 of entry 15, when it is listed
    } cases[] = {
        {"no fault", 0, 0, 0, 0, {}, ""},
        {"reflected and filter: the highest bit names it", 0, 0x12, 0, 0, {15}, "FILTER TX"},
        {"output current", 0, 0x01, 0, 0, {15}, "I OUT"},
        {"band standby wins over the others", 0, 0x42, 0, 0, {19}, ""},
        {"input overdrive on port 1", 0, 0x20, 1, 0, {3}, ""},
        {"input overdrive on port 0 is no alarm", 0, 0x20, 0, 0, {}, ""},
        {"input overdrive while tuning is enabled", 0, 0x20, 1, 0x04, {}, ""},
        {"SWR fault", 0x2, 0, 0, 0, {1}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto w = freshRecord();
        LogCapture cap;
        // The port and the tuning enable decide whether 0x20 is an alarm, so they are set before
        // the first frame.
        w->meas.antennaPort.store(c.antennaPort);
        w->cfg.autoTuneEnable.store(c.autoTuneEnable);
        frame(w.get(), c.status2, c.faults);
        frame(w.get(), c.status2, c.faults);  // a second frame raises nothing new
        EXPECT_EQ(listed(w.get()), c.listed);
        if (*c.faultName) {
            EXPECT_STREQ(CopyAlarmDescriptor(w.get(), 15).line2, c.faultName);
        }
    }
}

TEST(LinkAlarms, ProtectionStateEndsOnlyAfterTheDisplayWasCleared)
{
    auto w = freshRecord();
    LogCapture cap;
    frame(w.get(), 0x2, 0x04);
    // The order of the list shows that the fault bits are evaluated before the SWR bit of the same
    // frame.
    EXPECT_EQ(listed(w.get()), (std::vector<int>{15, 1}));
    EXPECT_EQ(w->alarm.alarmFlags.load(), ALARM_FLAG_PROTECTION);
    // The fault is gone but no reset ran: the alarms go, the protection state stays.
    frame(w.get(), 0x4, 0);
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    EXPECT_EQ(w->alarm.alarmFlags.load(), ALARM_FLAG_PROTECTION);
    // After the reset cleared the display the next clean frame ends it.
    w->alarm.alarmFlags.fetch_or(ALARM_FLAG_DISPLAY_CLR);
    frame(w.get(), 0x4, 0);
    EXPECT_EQ(w->alarm.alarmFlags.load(), 0);
}

TEST(LinkAlarms, ControllerResetIsRaisedOncePerReset)
{
    auto w = freshRecord();
    LogCapture cap;
    frame(w.get(), 0, 0x80);  // before "MR0" was answered: nothing
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    w->link.microResetFlags.store(1);
    frame(w.get(), 0, 0x80);
    EXPECT_EQ(listed(w.get()), std::vector<int>{16});
    // Bit 1 is added to bit 0 when the alarm is raised. It outlives the clearing of the alarm, so
    // the third frame with 0x80 lists nothing although 16 is gone.
    EXPECT_EQ(w->link.microResetFlags.load(), 3);
    EXPECT_TRUE(cap.contains("Add Err RESET MICRO\n"));
    DeleteErrore(w.get(), 16);
    frame(w.get(), 0, 0x80);
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
}

TEST(LinkAlarms, CommunicationAlarmWithItsHoldOff)
{
    auto w = freshRecord();
    LogCapture cap;
    RaiseCommAlarm(w.get(), 'S', 'T');
    EXPECT_EQ(listed(w.get()), std::vector<int>{4});
    EXPECT_STREQ(CopyAlarmDescriptor(w.get(), 4).line2, "Err ST");
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 2000);
    DeleteErrore(w.get(), 4);
    // The text is rewritten before the hold-off is looked at, so the row names the latest failed
    // command even when no alarm follows.
    RaiseCommAlarm(w.get(), 'F', 'A');  // held off: the text changes, no alarm
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    EXPECT_STREQ(CopyAlarmDescriptor(w.get(), 4).line2, "Err FA");
    // Ends the hold-off by hand in place of waiting for the 2000 to run down.
    w->alarm.commAlarmHold.store(0);
    RaiseCommAlarm(w.get(), 'F', 'A');
    EXPECT_EQ(listed(w.get()), std::vector<int>{4});
}

TEST(LinkAlarms, MutedUntilTheControllerAnswersAndResetCompletion)
{
    auto w = freshRecord();
    LogCapture cap;
    w->alarm.alarmsMuted.store(1);
    frame(w.get(), 0x2, 0);
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    UnmuteAlarms(w.get());
    // The same fault is reported again after unmuting and is listed now, so the muted frame left
    // no mark that would block it.
    frame(w.get(), 0x2, 0);
    AddErrore(w.get(), 12);
    EXPECT_EQ(listed(w.get()), (std::vector<int>{1, 12}));

    CompleteResetOnStatus(w.get());  // no reset pending: nothing
    EXPECT_EQ(listed(w.get()), (std::vector<int>{1, 12}));
    // Phase 2 stands for a reset whose commands are out and which waits for a status frame. The
    // completion empties the list, removing 1 and 12, and returns the phase to 0.
    w->alarm.errCmdPhase.store(2);
    CompleteResetOnStatus(w.get());
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    EXPECT_EQ(w->alarm.errCmdPhase.load(), 0);
    EXPECT_TRUE(cap.contains(">>> ERRORI: End Gest Errori!!\n"));
}
