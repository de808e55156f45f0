// Fan table, fan decision with its hysteresis and the processor cooling, the sensor
// protection, and the temperature log.
#include "alarms/alarms.h"
#include "core/works.h"
#include "linear/link.h"
#include "linear/thermal.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "support/process.h"
#include "support/record.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <atomic>
#include <thread>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

std::unique_ptr<works> thermalRecord(std::vector<FanRow> table = {{30, 0}, {45, 50}, {60, 100}})
{
    auto w = recordWithAlarms();
    w->startupDone.store(1);
    w->thermal.fanTable = std::move(table);
    w->thermal.fanPercentSent.store(-1);
    w->thermal.hysteresis1.store(1);
    w->thermal.hysteresis2.store(1);
    w->thermal.cpuFanTemp.store(80);
    w->thermal.cpuFanPercent.store(70);
    return w;
}

// One status frame's fan decision; the link then sends the command it queued.
int fanStep(works* w, double board, double heatsink = 0)
{
    w->meas.tempBoard.store(board);
    w->meas.tempHeatsink.store(heatsink);
    searchPercentVentola(w);
    std::vector<int> q = drainQueue(w);
    w->thermal.fanCmdPending.store(0);
    return q.empty() ? -1 : q.front();
}

} // namespace

TEST(FanTable, ParsesRowsAndSurvivesBadLines)
{
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<float, int>> rows;
    } cases[] = {
        {"plain", "30 0\n45 50\n60 100\n", {{30, 0}, {45, 50}, {60, 100}}},
        {"comments and CR line ends", ";temp perc\r\n30\t0\r\n;45 50\r\n60 100.9\r\n", {{30, 0}, {60, 100}}},
        {"missing and non-numeric fields", "30\n\nabc 10\n40 x\n 50  75 trailing\n", {{50, 75}}},
        {"rows out of order", "60 100\n30 0\n45 50\n", {{30, 0}, {45, 50}, {60, 100}}},
        {"percentages outside 0..100", "20 -5\n70 250\n", {{20, 0}, {70, 100}}},
        {"not a number", "nan 10\ninf 20\n30 nan\n", {}},
        {"no line end at the end", "30 0", {{30, 0}}},
        {"empty", "", {}},
        {"only comments", ";a\n;b\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<FanRow> got = parseVentolaTable(c.text);
        ASSERT_EQ(got.size(), c.rows.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_FLOAT_EQ(got[i].temp, c.rows[i].first);
            EXPECT_EQ(got[i].percent, c.rows[i].second);
        }
    }
    // A line longer than 255 characters is cut there; what follows is no new row.
    std::string longLine = "40 60" + std::string(300, ' ') + "99 99\n";
    std::vector<FanRow> got = parseVentolaTable(longLine + "50 70\n");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].percent, 60);
    EXPECT_EQ(got[1].percent, 70);
    // Binary garbage, embedded NULs included, never yields a row out of nothing.
    std::string garbage("\x01\xff\x00 12 \x00\n\x80\x80\n", 11);
    EXPECT_TRUE(parseVentolaTable(garbage).empty());
}

TEST(FanTable, LoadsTheFileOrReportsItMissing)
{
    TempRoot root;
    auto w = thermalRecord({});
    LogCapture cap;
    ReadVentolaFile(w.get());
    EXPECT_TRUE(w->thermal.fanTable.empty());
    const std::string calm = "No /opt/set/ventola.txt: the fan keeps its start-up speed";
    EXPECT_EQ(cap.stderrText(), calm + "\n");
    EXPECT_EQ(cap.syslogLines(), std::vector<std::string>{calm});

    // There but unreadable (a link to itself) is a failure, said as one.
    std::filesystem::create_symlink("ventola.txt", root.at("/opt/set/ventola.txt"));
    cap.clear();
    ReadVentolaFile(w.get());
    clearUnreadable();
    EXPECT_TRUE(cap.contains("Ventola File not FOUND!!")) << cap.stderrText();
    EXPECT_TRUE(cap.contains("can't open /opt/set/ventola.txt")) << cap.stderrText();
    std::filesystem::remove(root.at("/opt/set/ventola.txt"));

    writeFile(root.at("/opt/set/ventola.txt"), ";t p\n30 0\n45 50\n");
    cap.clear();
    ReadVentolaFile(w.get());
    ASSERT_EQ(w->thermal.fanTable.size(), 2u);
    EXPECT_EQ(cap.stderrText(), "N row Ventola File 2 \nSetup3 \n->t:30.00: 0 \n->t:45.00: 50 \n");
}

TEST(FanControl, FasterAtOnceSlowerOnlyAfterTheHysteresis)
{
    auto w = thermalRecord();
    LogCapture cap;
    struct Step {
        double t;
        int queued;   // command code queued, -1 none
        int sent;     // fanPercentSent afterwards
    } steps[] = {
        {44.9, 23, 0},   // first frame always commands the table's percentage
        {45.0, 23, 50},
        {70.0, 23, 100},
        {59.5, -1, 100}, // 50 % wanted, but not yet 1 degree below 60
        {59.0, -1, 100},
        {58.9, 23, 50},
        {44.5, -1, 50},  // 45 - 1 not reached
        {43.9, 23, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        EXPECT_EQ(fanStep(w.get(), s.t), s.queued);
        EXPECT_EQ(w->thermal.fanPercentSent.load(), s.sent);
    }
    EXPECT_TRUE(cap.contains("--->1 VENTOLA: 100 (70.00°C)\n"));
    // The hotter sensor decides.
    EXPECT_EQ(fanStep(w.get(), 20, 61), 23);
    EXPECT_EQ(w->thermal.fanPercentSent.load(), 100);
}

TEST(FanControl, NothingBeforeStartUpEndsWhilePendingOrWithoutATable)
{
    auto w = thermalRecord();
    LogCapture cap;
    w->startupDone.store(0);
    EXPECT_EQ(fanStep(w.get(), 70), -1);
    w->startupDone.store(1);
    w->thermal.fanCmdPending.store(1);
    w->meas.tempBoard.store(70);
    searchPercentVentola(w.get());
    EXPECT_TRUE(drainQueue(w.get()).empty());

    auto empty = thermalRecord({});
    EXPECT_EQ(fanStep(empty.get(), 70), -1);
    EXPECT_EQ(empty->thermal.fanPercentSent.load(), -1);
}

TEST(FanControl, IdleFanCoolsTheProcessor)
{
    auto w = thermalRecord();
    LogCapture cap;
    EXPECT_EQ(fanStep(w.get(), 25), 23);  // amplifier fan off
    struct Step {
        float cpu, gpu;
        int queued, cpuSent;
    } steps[] = {
        {70, 60, -1, 0},
        {75, 85, 41, 70},
        {79.5, 0, -1, 70},  // below 80 but not by the hysteresis
        {78.9, 0, 41, 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.cpu);
        w->thermal.cpuTemp.store(s.cpu);
        w->thermal.gpuTemp.store(s.gpu);
        EXPECT_EQ(fanStep(w.get(), 25), s.queued);
        EXPECT_EQ(w->thermal.cpuFanSent.load(), s.cpuSent);
    }
    EXPECT_TRUE(cap.contains("--->2 VENTOLA CPU: 70 (85.00°C)\n"));
    // Once the amplifier needs the fan the processor does not drive it.
    w->thermal.cpuTemp.store(90);
    EXPECT_EQ(fanStep(w.get(), 50), 23);
    EXPECT_EQ(fanStep(w.get(), 50), -1);
    EXPECT_EQ(w->thermal.cpuFanSent.load(), 0);
}

TEST(FanControl, ControllerResetLeavesTheFanToTheTable)
{
    // The table's top speed is below 100 %.
    auto w = thermalRecord({{30, 0}, {45, 50}, {60, 80}});
    LogCapture cap;
    EXPECT_EQ(fanStep(w.get(), 25), 23);
    // The controller was reset: its start-up commands are queued again, the fan at 100 %.
    InitMicroCmd(w.get());
    drainQueue(w.get());
    EXPECT_EQ(w->thermal.fanPercent.load(), 100);
    EXPECT_EQ(fanStep(w.get(), 25), -1);
    EXPECT_EQ(w->thermal.fanPercent.load(), 0);  // what the queued fan command carries
    // The fan still follows the table as the amplifier warms up.
    EXPECT_EQ(fanStep(w.get(), 50), 23);
    EXPECT_EQ(w->thermal.fanPercentSent.load(), 50);
    EXPECT_EQ(fanStep(w.get(), 65), 23);
    EXPECT_EQ(w->thermal.fanPercentSent.load(), 80);
}

TEST(SensorProtection, BoardAlarmEndAndWarning)
{
    auto w = thermalRecord();
    LogCapture cap;
    struct Step {
        double t;
        std::vector<int> queued;
        std::vector<int> listed;
        const char* line;
    } steps[] = {
        // Protection on and the amplifier to standby ("AB1;").
        {61.0, {18, 16, 20}, {2}, "!!!!  TEMP ALLARM: 61.00 (2)\n"},
        {61.0, {}, {2}, ""},                       // raised once
        {59.5, {}, {2}, ""},                       // between the points: the alarm stays
        // Cooled: the operator's attenuator step and back in line ("AB0;"), as it was before the alarm.
        {58.9, {14, 19}, {0}, "!!!! END TEMPERATURE ERROR (2)\n"},
        {59.5, {}, {0, 23}, "!!!! WARNING: Quasi in Temperatura!! (23)\n"},
        {58.0, {}, {0}, "!!!! WARNING: Warning Temperatura Rientrato!! (23)\n"},
        {60.5, {18, 16, 20}, {2}, ""},             // a new alarm clears the after-alarm
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.t);
        cap.clear();
        GestTemperatureFunction(w.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, s.t, 60.0);
        EXPECT_EQ(drainQueue(w.get()), s.queued);
        EXPECT_EQ(listed(w.get()), s.listed);
        if (*s.line) {
            EXPECT_TRUE(cap.contains(s.line)) << cap.stderrText();
        }
    }
}

TEST(SensorProtection, BothSensorsUseTheirOwnCodesAndSetPoints)
{
    auto w = thermalRecord();
    LogCapture cap;
    w->cfg.alarmSetP1.store(60);
    w->cfg.alarmSetP2.store(80);
    w->meas.tempBoard.store(59.5);
    w->meas.tempHeatsink.store(81);
    gestTemperatureSensors(w.get());
    EXPECT_EQ(listed(w.get()), (std::vector<int>{ALARM_TEMP1_NEAR, ALARM_TEMP2_HIGH}));
    EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{LIN_MP1, LIN_AT_PROT, LIN_AB1}));
}

TEST(SensorProtection, CoolingPutsBackWhatTheOperatorHad)
{
    auto board = [](works* w, double t) {
        GestTemperatureFunction(w, ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, t, 60.0);
    };
    auto heatsink = [](works* w, double t) {
        GestTemperatureFunction(w, ALARM_TEMP2_HIGH, ALARM_TEMP2_BACK, ALARM_TEMP2_NEAR, t, 80.0);
    };
    LogCapture cap;
    {
        SCOPED_TRACE("in standby before the alarm: it stays in standby");
        auto w = thermalRecord();
        w->meas.standby.store(1);
        board(w.get(), 61);
        EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{LIN_MP1, LIN_AT_PROT, LIN_AB1}));
        board(w.get(), 50);
        EXPECT_EQ(drainQueue(w.get()), std::vector<int>{LIN_AT}) << "the operator's attenuator step, no AB0";
        EXPECT_EQ(listed(w.get()), std::vector<int>{ALARM_TEMP1_BACK});
    }
    {
        SCOPED_TRACE("both sensors hot: back in line only once both have cooled");
        auto w = thermalRecord();
        board(w.get(), 61);
        w->meas.standby.store(1);  // the controller reported the standby
        heatsink(w.get(), 81);
        EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{LIN_MP1, LIN_AT_PROT, LIN_AB1, LIN_MP1, LIN_AT_PROT, LIN_AB1}));
        board(w.get(), 50);
        EXPECT_EQ(drainQueue(w.get()), std::vector<int>{});
        heatsink(w.get(), 70);
        EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{LIN_AT, LIN_AB0}));
    }
    {
        SCOPED_TRACE("a protection reset cleared the alarm while hot: cooling still releases");
        auto w = thermalRecord();
        board(w.get(), 61);
        drainQueue(w.get());
        DeleteErrore(w.get(), ALARM_TEMP1_HIGH);
        board(w.get(), 59.5);  // between the points: only the warning
        EXPECT_EQ(drainQueue(w.get()), std::vector<int>{});
        board(w.get(), 50);
        EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{LIN_AT, LIN_AB0}));
        EXPECT_EQ(listed(w.get()), std::vector<int>{});  // no alarm was listed to end
    }
}

TEST(SensorProtection, WhileMutedTheProtectionIsQueuedOnce)
{
    auto w = thermalRecord();
    LogCapture cap;
    w->alarm.alarmsMuted.store(1);
    GestTemperatureFunction(w.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, 61, 60);
    GestTemperatureFunction(w.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, 61, 60);
    EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{LIN_MP1, LIN_AT_PROT}));  // no standby while muted
    EXPECT_EQ(listed(w.get()), std::vector<int>{});
    {
        SCOPED_TRACE("cooled while still muted: the pads come off once, as after a standby");
        auto cool = thermalRecord();
        cool->alarm.alarmsMuted.store(1);
        GestTemperatureFunction(cool.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, 61, 60);
        drainQueue(cool.get());
        for (int i = 0; i < 2; ++i)
            GestTemperatureFunction(cool.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, 50, 60);
        EXPECT_EQ(drainQueue(cool.get()), std::vector<int>{LIN_AT});
        EXPECT_EQ(listed(cool.get()), std::vector<int>{});
    }
    // The controller answered "CPFFFF;": the next frame raises the alarm in full.
    w->alarm.alarmsMuted.store(0);
    GestTemperatureFunction(w.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, 61, 60);
    EXPECT_EQ(drainQueue(w.get()), (std::vector<int>{LIN_MP1, LIN_AT_PROT, LIN_AB1}));
    EXPECT_EQ(listed(w.get()), std::vector<int>{ALARM_TEMP1_HIGH});
}

namespace {
void setLogState(works* w)
{
    std::strcpy(w->net.dateTimeText, "2024-01-02 03:04:05");
    w->meas.ampStatus2.store(1);
    w->meas.tempBoard.store(61.0);
    w->meas.tempHeatsink.store(35.0);
    w->meas.pwrFwd.store(50.0);
    w->meas.swr.store(1.5);
    w->id.hwVariant.store('0');
    w->input.auxReply[3].store(200);  // 200 x 3.3 x 118 / 255 / 18 = 16.96 V
    w->meas.rawCurrent.store(2048);   // 7.025 A
}
const std::string kPlain = "2024-01-02 03:04:05 , 1,61.0,35.0,50.0W,1.50,17.0V,07.0A\n";
const std::string kAlarm = "2024-01-02 03:04:05 , 1,61.0,35.0,50.0W,1.50,17.0V,07.0A -> protezione attiva\n";
const std::string kHeader = ";TX,Temp1,Temp2,FDD,SWR\n";

// A record for the temperature log, in a root of its own with the shell recorded.
struct TemperatureLog : ::testing::Test {
    TempRoot root;
    ShellRecorder rec{0};
    std::unique_ptr<works> w = thermalRecord();
    LogCapture cap;
};
} // namespace

TEST_F(TemperatureLog, AppendsEntriesInsideTheRemountSection)
{
    setLogState(w.get());
    LogTempFunction(w.get(), 0);
    LogTempFunction(w.get(), 1);
    EXPECT_EQ(readFile(root.at("/opt/set/LOGtemp.txt")), kHeader + kPlain + kAlarm);
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, kMountRo, kMountRw, kMountRo}));
    rec.clear();
    LogTempFunction(w.get(), -1);
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, "rm /opt/set/LOGtemp.txt", kMountRo}));
}

TEST_F(TemperatureLog, FailedRemountWritesNothing)
{
    rec.setStatusFor("mount -o remount defaults,rw", 256);
    LogTempFunction(w.get(), 0);
    EXPECT_FALSE(fileExists(root.at("/opt/set/LOGtemp.txt")));
    EXPECT_TRUE(cap.contains("can't mount rw /opt/set/ error"));
}

TEST_F(TemperatureLog, RestartAtTransmissionPeriodicLinesAndStopAtAnAlarm)
{
    setLogState(w.get());
    w->thermal.logTempEnable.store(1);

    logTempRestart(w.get());
    EXPECT_TRUE(cap.contains("REMOVE file LOG \n"));
    EXPECT_EQ(w->thermal.logTempActive.load(), 1);
    // One remount around the removal and the first line.
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, "rm /opt/set/LOGtemp.txt", kMountRo}));
    EXPECT_EQ(readFile(root.at("/opt/set/LOGtemp.txt")), kHeader + kPlain);
    rec.clear();
    logTempRestart(w.get());  // already running: nothing
    EXPECT_TRUE(rec.commands().empty());

    logTempPeriodic(w.get(), 2500);
    logTempPeriodic(w.get(), 2499);
    EXPECT_EQ(readFile(root.at("/opt/set/LOGtemp.txt")), kHeader + kPlain);
    logTempPeriodic(w.get(), 1);
    EXPECT_EQ(readFile(root.at("/opt/set/LOGtemp.txt")), kHeader + kPlain + kPlain);

    // An alarm writes its line and stops the periodic lines until the next restart.
    GestTemperatureFunction(w.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, 61, 60);
    EXPECT_EQ(w->thermal.logTempActive.load(), 0);
    logTempPeriodic(w.get(), 6000);
    EXPECT_EQ(readFile(root.at("/opt/set/LOGtemp.txt")), kHeader + kPlain + kPlain + kAlarm);
}

TEST_F(TemperatureLog, DisabledLogIsNeverTouched)
{
    setLogState(w.get());
    w->thermal.logTempActive.store(1);
    logTempRestart(w.get());
    logTempPeriodic(w.get(), 10000);
    GestTemperatureFunction(w.get(), ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, 61, 60);
    EXPECT_TRUE(rec.commands().empty());
    EXPECT_FALSE(fileExists(root.at("/opt/set/LOGtemp.txt")));
}

TEST_F(TemperatureLog, TheLinkThreadHandsTheWriteToTheFileWriter)
{
    setLogState(w.get());
    // Another writer holds the remount section: a write made on the link thread must not
    // wait for it.
    auto hold = std::make_unique<std::unique_lock<std::recursive_mutex>>(persistHold());
    std::atomic<bool> returned{false};
    std::thread link([&] {
        markLinkThread(true);
        LogTempFunction(w.get(), 1);
        markLinkThread(false);
        returned = true;
    });
    const bool inTime = waitFor([&] { return returned.load(); }, 10000);
    EXPECT_TRUE(inTime);
    EXPECT_FALSE(fileExists(root.at("/opt/set/LOGtemp.txt")));
    // The line was taken when the link asked: later readings do not change it.
    w->meas.tempBoard.store(20.0);
    hold.reset();
    link.join();
    persistDrain();
    EXPECT_EQ(readFile(root.at("/opt/set/LOGtemp.txt")), kHeader + kAlarm);
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
}
