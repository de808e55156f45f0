// Status frames drive the thermal protection, the fan and the completion of a protection
// reset: the commands each frame leaves for the link, decoded from real reply texts.
#include "alarms/alarms.h"
#include "core/works.h"
#include "linear/decode.h"
#include "linear/link.h"
#include "platform/log.h"
#include "support/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Raw NTC readings: about 25 and 61 degrees.
constexpr int kRaw25 = 2048;
constexpr int kRaw61 = 803;

std::string statusText(int s2, int board, int faults = 0, int heatsink = kRaw25)
{
    char t[64];
    std::snprintf(t, sizeof t, "ST0%X%04d%04d%04d%04d%04d%04d%X%X000000;", s2, 0, 0, 0, 0, board,
                  heatsink, faults & 0xF, (faults >> 4) & 0xF);
    return t;
}

// The highest raw reading (the coldest) that reads above `celsius`.
int rawAbove(double celsius)
{
    for (int raw = 4094; raw > 0; --raw)
        if (CalcolaTemp(raw) > celsius)
            return raw;
    return 1;
}

struct StatusThermal : DecoderRecord {
    void SetUp() override
    {
        DecoderRecord::SetUp();
        w->thermal.hysteresis1.store(1);
        w->thermal.hysteresis2.store(1);
        w->alarm.alarmsMuted.store(1);
        w->thermal.fanPercentSent.store(-1);
    }
    // The command the link sends next, then everything still queued behind it.
    std::vector<int> commandsAfter(const std::string& text)
    {
        decode(text);
        std::vector<int> out;
        if (w->link.linearProcessStatus.load() != LIN_FM)
            out.push_back(w->link.linearProcessStatus.load());
        int code;
        while (takeCmdLinear(w.get(), &code))
            out.push_back(code);
        return out;
    }
    std::vector<int> listed() { return ::listed(w.get()); }
};

} // namespace

TEST_F(StatusThermal, OverheatedBoardAfterTheControllerAnswered)
{
    // Before "CPFFFF;" was answered the alarm cannot be listed: protection once, no standby.
    EXPECT_EQ(commandsAfter(statusText(0, kRaw61)), (std::vector<int>{LIN_MP1, LIN_AT_PROT}));
    EXPECT_EQ(commandsAfter(statusText(0, kRaw61)), std::vector<int>{});
    decode("CPFFFF;");
    EXPECT_EQ(commandsAfter(statusText(0, kRaw61)), (std::vector<int>{LIN_MP1, LIN_AT_PROT, LIN_AB1}));
    EXPECT_EQ(listed(), std::vector<int>{2});
    EXPECT_TRUE(cap.contains("PROTEZIONE ON -------------\n"));
    EXPECT_TRUE(cap.contains("!!!!  TEMP ALLARM: 61."));
    EXPECT_EQ(commandsAfter(statusText(0, kRaw61)), std::vector<int>{});

    // The board cools: the smoothed reading falls below 59 degrees after a few frames.
    std::vector<int> seen;
    for (int i = 0; i < 10 && seen.empty(); ++i)
        seen = commandsAfter(statusText(0, kRaw25));
    EXPECT_EQ(seen, (std::vector<int>{LIN_AT, LIN_AB0}));  // its own attenuator step, in line as before the alarm
    EXPECT_EQ(listed(), std::vector<int>{0});
    EXPECT_TRUE(cap.contains("!!!! END TEMPERATURE ERROR (2)\n"));
}

TEST_F(StatusThermal, FanFollowsTheFramesOnceStartUpHasEnded)
{
    w->thermal.fanTable = {{30, 0}, {45, 50}, {60, 100}};
    w->alarm.alarmsMuted.store(0);
    EXPECT_EQ(commandsAfter(statusText(0, kRaw25)), std::vector<int>{});
    w->startupDone.store(1);
    EXPECT_EQ(commandsAfter(statusText(0, kRaw25)), std::vector<int>{LIN_FN});
    EXPECT_EQ(w->thermal.fanPercent.load(), 0);
}

TEST_F(StatusThermal, ProtectionResetCompletesOnTheFrameAfterTheRun)
{
    decode("CPFFFF;");
    commandsAfter(statusText(0x2, kRaw25));  // SWR fault
    ASSERT_EQ(listed(), std::vector<int>{1});
    w->meas.ampStatus2.store(0x2);
    ASSERT_EQ(GPIO_Errori(w.get()), 1);
    EXPECT_EQ(w->alarm.errCmdPhase.load(), 1);
    // The link sends the run back to back; the reply to the last one ends the flush.
    for (int code; takeCmdLinear(w.get(), &code);) {
    }
    decode("AT00;");
    EXPECT_EQ(w->alarm.errCmdPhase.load(), 2);
    EXPECT_EQ(w->link.cmdFlush.load(), 0);
    // The fault is gone in the next frame: the list empties and the protection state ends.
    commandsAfter(statusText(0, kRaw25));
    EXPECT_EQ(w->alarm.errCmdPhase.load(), 0);
    EXPECT_EQ(listed(), std::vector<int>{});
    EXPECT_TRUE(cap.contains(">>> ERRORI: End Gest Errori!!\n"));
    EXPECT_EQ(w->alarm.alarmFlags.load(), 0);
}

TEST_F(StatusThermal, EverySetPointTheEditorAllowsCanBePassed)
{
    decode("CPFFFF;");
    struct Case {
        float setPoint;
        bool heatsink;
        int alarm;
    } cases[] = {
        {60.0f, false, ALARM_TEMP1_HIGH},  // board default
        {80.0f, true, ALARM_TEMP2_HIGH},   // heatsink default, once the top of the reading
        {20.0f, true, ALARM_TEMP2_HIGH},   // the editor's lowest
        {120.0f, true, ALARM_TEMP2_HIGH},  // near the sensor table's hottest point
        {120.0f, false, ALARM_TEMP1_HIGH},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setPoint);
        VerifyWarningTemporaneiDopoResetBias(w.get());
        w->meas.tempBoard.store(0);  // no smoothing from the case before
        w->meas.tempHeatsink.store(0);
        (c.heatsink ? w->cfg.alarmSetP2 : w->cfg.alarmSetP1).store(c.setPoint);
        (c.heatsink ? w->cfg.alarmSetP1 : w->cfg.alarmSetP2).store(124.0f);
        const int hot = rawAbove(c.setPoint + 0.5);
        decode(c.heatsink ? statusText(0, kRaw25, 0, hot) : statusText(0, hot));
        EXPECT_EQ(ExistError(w.get(), c.alarm), 1) << CalcolaTemp(hot);
    }
}

TEST_F(StatusThermal, AnOpenOrShortedSensorIsAFaultNotATemperature)
{
    decode("CPFFFF;");
    w->startupDone.store(1);
    w->thermal.fanTable = {{30, 0}, {45, 50}, {60, 100}};
    w->thermal.fanPercentSent.store(0);
    // The heatsink sensor opens: warning 28 names it, the fan goes to full speed, and its
    // last reading stays.
    commandsAfter(statusText(0, kRaw25));
    EXPECT_EQ(commandsAfter(statusText(0, kRaw25, 0, 4095)), std::vector<int>{LIN_FN});
    EXPECT_EQ(w->thermal.fanPercent.load(), 100);
    EXPECT_EQ(listed(), std::vector<int>{ALARM_TEMP2_SENSOR});
    EXPECT_STREQ(copyAlarmDescriptor(w.get(), ALARM_TEMP2_SENSOR).line1, "2-Sensor");
    EXPECT_NEAR(w->meas.tempHeatsink.load(), 24.99, 0.05);
    EXPECT_TRUE(cap.contains("!!!! TEMPERATURE SENSOR FAULT: heatsink (4095)\n"));
    w->thermal.fanCmdPending.store(0);

    // A shorted sensor reads as the hottest point of the table, but raises no alarm of
    // its own; the board still protects.
    EXPECT_EQ(commandsAfter(statusText(0, kRaw25, 0, 0)), std::vector<int>{});
    EXPECT_EQ(listed(), std::vector<int>{ALARM_TEMP2_SENSOR});
    w->meas.tempBoard.store(0);  // the hot frame is read as it is, not smoothed
    EXPECT_EQ(commandsAfter(statusText(0, kRaw61, 0, 0)), (std::vector<int>{LIN_MP1, LIN_AT_PROT, LIN_AB1}));
    EXPECT_EQ(listed(), (std::vector<int>{ALARM_TEMP2_SENSOR, ALARM_TEMP1_HIGH}));

    // The sensor reads again: the warning goes and the table decides the fan afresh.
    VerifyWarningTemporaneiDopoResetBias(w.get());
    w->meas.tempBoard.store(0);
    std::vector<int> after = commandsAfter(statusText(0, kRaw25, 0, kRaw25));
    EXPECT_EQ(after, (std::vector<int>{LIN_FN, LIN_AT, LIN_AB0}));
    EXPECT_EQ(w->thermal.fanPercent.load(), 0);
    EXPECT_EQ(listed(), std::vector<int>{});
    EXPECT_TRUE(cap.contains("!!!! TEMPERATURE SENSOR BACK: heatsink (2048)\n"));

    // The board sensor shorted on its own: full speed again, with its own warning.
    w->thermal.fanCmdPending.store(0);
    EXPECT_EQ(commandsAfter(statusText(0, 0)), std::vector<int>{LIN_FN});
    EXPECT_EQ(listed(), std::vector<int>{ALARM_TEMP1_SENSOR});
}
