// The alarm list: raising, clearing, muting, the group clears and the catalogue.
#include "alarms/alarms.h"
#include "core/works.h"
#include "platform/log.h"
#include "support/record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

// Drives the alarm list through its public calls on a record from recordWithAlarms, then reads
// back the listed codes, the flags and the exact lines written to stderr. Together the cases pin
// down the list's rules: a code is listed at most once, entries stay in the order they were raised
// without holes, and muted or unknown codes leave no trace. The LogCapture has to exist before the
// first call whose output is checked. The last case repeats raising and clearing from four threads
// and looks for duplicates.
TEST(AlarmList, RaiseTwiceListsOnceAndOneClearRemovesIt)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    AddErrore(w.get(), ALARM_HI_SWR);
    AddErrore(w.get(), ALARM_HI_SWR);
    EXPECT_EQ(listed(w.get()), std::vector<int>{1});
    EXPECT_EQ(ExistError(w.get(), ALARM_HI_SWR), 1);
    // Level 3 is a protection alarm: the flag is set once, with its line.
    EXPECT_EQ(w->alarm.alarmFlags.load(), ALARM_FLAG_PROTECTION);
    DeleteErrore(w.get(), ALARM_HI_SWR);
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    EXPECT_EQ(ExistError(w.get(), ALARM_HI_SWR), 0);
    EXPECT_EQ(ExistAnError(w.get()), -1);
    // N is the number of entries after the change. The second raise writes nothing, so there is a
    // single Add line.
    EXPECT_EQ(cap.stderrText(), "Add: N: 1 err:1\n"
                                " -->set protezione 0x1\n"
                                "Del ERROR: N: 0 err:1\n");
}

TEST(AlarmList, ClearingMovesLaterEntriesForwardAndBlanksTheLastSlot)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    for (int c : {9, 10, 11})
        AddErrore(w.get(), c);
    DeleteErrore(w.get(), ALARM_AUDIO_READ);
    DeleteErrore(w.get(), ALARM_CMD_NOT_AVAILABLE);  // not listed: nothing changes, nothing written
    EXPECT_EQ(listed(w.get()), (std::vector<int>{10, 11}));
    // Code 0 is a real alarm, so a blanked slot looks like an entry for it; alarmCount, not the
    // zero, marks the end of the list.
    EXPECT_EQ(w->alarm.alarmList[2], 0);
    EXPECT_EQ(ExistAnError(w.get()), 10);
    EXPECT_FALSE(cap.contains("err:17"));
}

// The operator's resets cannot open a port: code 25 stays until the data link clears it.
TEST(AlarmList, Code25OutlivesTheResetsAndGoesOnlyWhenCleared)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    AddErrore(w.get(), ALARM_DATALINK_OPEN);
    AddErrore(w.get(), ALARM_TUNE_TIMEOUT);
    // Both group clears are run: the tune timeout goes and 25 remains, so only the explicit
    // DeleteErrore further down can remove it.
    VerifyWarningTemporanei(w.get());
    VerifyWarningTemporaneiDopoResetBias(w.get());
    EXPECT_EQ(listed(w.get()), std::vector<int>{25});
    DeleteErrore(w.get(), ALARM_DATALINK_OPEN);
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    EXPECT_TRUE(cap.contains("Del ERROR: N: 0 err:25\n"));
}

TEST(AlarmList, MutedAlarmsAreDropped)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    w->alarm.alarmsMuted.store(1);
    for (int c = 0; c < kAlarmCodes; ++c)
        AddErrore(w.get(), c);
    EXPECT_EQ(w->alarm.alarmCount, 0);
    EXPECT_EQ(w->alarm.alarmFlags.load(), 0);
    EXPECT_EQ(cap.stderrText(), "");
    // Unmuting does not bring back what was dropped: only the alarm raised afterwards is listed.
    w->alarm.alarmsMuted.store(0);
    AddErrore(w.get(), ALARM_PWR_IN);
    EXPECT_EQ(listed(w.get()), std::vector<int>{3});
}

TEST(AlarmList, CodesOutsideTheCatalogueAreIgnored)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    // The first two values lie just outside either end of the valid range, 0 to kAlarmCodes - 1.
    for (int c : {-1, kAlarmCodes, 1000})
        AddErrore(w.get(), c);
    EXPECT_EQ(w->alarm.alarmCount, 0);
    EXPECT_EQ(copyAlarmDescriptor(w.get(), kAlarmCodes).level, 0);
}

TEST(AlarmList, EveryCodeAtOnceFitsTheList)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    // Raised from the highest code down, so that the check on ExistAnError tells the first entry
    // raised from the lowest code.
    for (int c = kAlarmCodes - 1; c >= 0; --c)
        AddErrore(w.get(), c);
    EXPECT_EQ(w->alarm.alarmCount, kAlarmCodes);
    EXPECT_EQ(ExistAnError(w.get()), kAlarmCodes - 1);
}

TEST(AlarmList, TemporaryWarningsSetTheirFlagOnceAndClearAlone)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    AddErrore(w.get(), ALARM_TEMP1_HIGH);   // level 1: stays
    AddErrore(w.get(), ALARM_TUNE_TIMEOUT);  // level 4
    AddErrore(w.get(), ALARM_TUNE_SWR);  // level 4
    EXPECT_EQ(w->alarm.alarmFlags.load(), ALARM_FLAG_TEMPORARY);
    VerifyWarningTemporanei(w.get());
    EXPECT_EQ(listed(w.get()), std::vector<int>{2});
    // The figures in brackets are the slot and the count before removal. From 2, 12, 13 the entry
    // 12 goes from slot 1 of 3; 13 then moves into slot 1 and goes from there with 2 left. The
    // clearing scan must therefore look at the same slot again after a removal, or it would skip
    // 13. The reset line appears once, although two level 4 alarms are raised.
    EXPECT_EQ(cap.stderrText(), "Add: N: 1 err:2\n"
                                "Add: N: 2 err:12\n"
                                " -->tasto reset errore 0x4\n"
                                "Add: N: 3 err:13\n"
                                "Del temp err: 12 (1 , 3)\n"
                                "Del temp err: 13 (1 , 2)\n");
}

TEST(AlarmList, CatalogueHoldsTheFixedTextsAndTheRewrittenLines)
{
    works w{};
    Kovasetup setup{};
    // Must come before initAlarmCatalogue, which takes the second line of code 25 from this setup
    // text. The 13 bytes are the 12 characters and the terminating zero.
    std::memcpy(setup.cell + 113, "/dev/ZARVSER", 13);
    w.setup = &setup;
    initAlarmCatalogue(&w);
    struct Row {
        int code;
        uint8_t level;
        const char* line1;
        const char* line2;
    } rows[] = {
        {0, 2, "1-High", "temperature"},   {1, 3, "HI SWR", "error"},
        {4, 4, "Comm", "warn "},           {9, 0, "Audio read", "warning"},
        {15, 3, "Error", "---"},           {19, 6, "Band warn", "StBy"},
        {22, 1, "2-High", "temperature"},  {24, 2, "2-Warning", "temperature"},
        {25, 1, "Error Open", "/dev/ZARVSER"}, {26, 1, "Error", "Soket Close"},
    };
    for (const Row& r : rows) {
        AlarmDescriptor d = copyAlarmDescriptor(&w, r.code);
        EXPECT_EQ(d.level, r.level) << r.code;
        EXPECT_STREQ(d.line1, r.line1) << r.code;
        EXPECT_STREQ(d.line2, r.line2) << r.code;
    }
    setAlarmLine2(&w, ALARM_COMM, "Err ST");
    setAlarmLine2(&w, ALARM_AMP_FAULT, "a line far longer than the thirty characters of a row");
    EXPECT_STREQ(copyAlarmDescriptor(&w, ALARM_COMM).line2, "Err ST");
    // Exactly 30 characters are kept and the text still ends in a zero; the rest is cut off.
    EXPECT_EQ(std::string(copyAlarmDescriptor(&w, ALARM_AMP_FAULT).line2), "a line far longer than the thi");
}

TEST(AlarmList, RaisingAndClearingFromManyThreadsKeepsTheListConsistent)
{
    auto w = recordWithAlarms();
    LogCapture cap;
    std::vector<std::thread> ts;
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([&, t] {
            for (int n = 0; n < 2000; ++n) {
                // Neighbouring threads work on adjacent codes in the same pass, and every third
                // pass clears instead of raising. For n = 3 and t = 1 the code is 22, and it is
                // cleared.
                int code = (n * 7 + t) % kAlarmCodes;
                if (n % 3 == 0)
                    DeleteErrore(w.get(), code);
                else
                    AddErrore(w.get(), code);
                AlarmListCopy c = copyAlarmList(w.get());
                ASSERT_LE(c.count, kAlarmCodes);
            }
        });
    for (auto& t : ts)
        t.join();
    AlarmListCopy c = copyAlarmList(w.get());
    // A duplicate would mean that two threads both found a code absent and both added it, so the
    // lookup and the insertion have to happen as one step.
    for (int i = 0; i < c.count; ++i)
        for (int k = i + 1; k < c.count; ++k)
            EXPECT_NE(c.codes[i], c.codes[k]);
}
