// Thermal protection and fan control. Everything here except the periodic log runs on
// the amplifier link thread, inside the decoding of a status frame.
#include "linear/thermal.h"

#include "alarms/alarms.h"
#include "core/queue.h"
#include "core/works.h"
#include "linear/commands.h"
#include "linear/decode.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "platform/shell.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>

namespace {

constexpr const char* kLogTempPath = "/opt/set/LOGtemp.txt";
constexpr const char* kLogTempHeader = ";TX,Temp1,Temp2,FDD,SWR\n";
constexpr double kLogPeriodMs = 5000.0;


void queueCmd(works* w, int code)
{
    IncPNTIn_CMDLinear(code, w);
}

// An overheated amplifier goes to standby. The first sensor that holds it there remembers
// whether the operator had it in line, so that cooling puts back what was there before.
void holdInStandby(works* w, uint32_t latch)
{
    ThermalGroup& th = w->thermal;
    if (th.standbyHold.load() == 0)
        th.inLineBeforeHold.store(w->meas.standby.load() == 0);
    th.standbyHold.fetch_or(latch);
    queueCmd(w, LIN_AB1);
}

// The sensor of `latch` has cooled: once no sensor holds the amplifier any more, its
// attenuator goes back to the operator's step (the protection put in every pad), and it
// goes back in line if it was in line before; an amplifier the operator had in standby
// stays.
void releaseStandby(works* w, uint32_t latch)
{
    ThermalGroup& th = w->thermal;
    if (!(th.standbyHold.load() & latch))
        return;
    if ((th.standbyHold.fetch_and(~latch) & ~latch) != 0)
        return;
    queueCmd(w, LIN_AT);
    if (th.inLineBeforeHold.exchange(false))
        queueCmd(w, LIN_AB0);
}

} // namespace

bool heatHoldTakes(works* w, bool inLine)
{
    ThermalGroup& th = w->thermal;
    if (th.standbyHold.load() == 0)
        return false;
    th.inLineBeforeHold.store(inLine);
    return true;
}

void searchPercentVentola(works* w)
{
    ThermalGroup& th = w->thermal;
    if (!w->startupDone.load() || th.fanCmdPending.load())
        return;
    // A sensor that reads nothing cannot say the amplifier is cool: full speed until it
    // reads again, then the table decides afresh.
    if (th.sensorFault.load()) {
        th.fanPercent.store(100);
        th.fanForced.store(true);
        if (th.fanPercentSent.load() != 100) {
            th.fanCmdPending.store(1);
            th.fanPercentSent.store(100);
            queueCmd(w, LIN_FN);
            logErr("--->1 VENTOLA: %d (sensor fault)\n", 100);
        }
        return;
    }
    if (th.fanForced.exchange(false))
        th.fanPercentSent.store(-1);
    const std::vector<FanRow>& rows = th.fanTable;
    // Without a table the fan stays where the start-up commands put it.
    if (rows.empty())
        return;

    const double t = std::max(w->meas.tempBoard.load(), w->meas.tempHeatsink.load());
    int wanted = rows.front().percent;
    bool found = false;
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        if (rows[i].temp <= t && t < rows[i + 1].temp) {
            wanted = rows[i].percent;
            found = true;
            break;
        }
    }
    if (!found && t >= rows.back().temp)
        wanted = rows.back().percent;
    th.fanPercent.store(wanted);

    const int sent = th.fanPercentSent.load();
    if (wanted != sent) {
        // Faster at once; slower only once the temperature has fallen by the hysteresis
        // below the point where the present speed began.
        const double tPrev = SearchTemperatureFromVentola(w, sent);
        if (sent < wanted || t < tPrev - th.hysteresis2.load()) {
            // Pending before queueing: the link clears it when the command goes out.
            th.fanCmdPending.store(1);
            th.fanPercentSent.store(wanted);
            if (wanted == 0)
                th.cpuFanSent.store(0);
            queueCmd(w, LIN_FN);
            logErr("--->1 VENTOLA: %d (%02.02f°C)\n", wanted, t);
        }
    }

    // While the amplifier does not need the fan, it cools the processor board.
    if (th.fanPercentSent.load() == 0) {
        const double c = std::max(th.cpuTemp.load(), th.gpuTemp.load());
        const int cpuSet = th.cpuFanTemp.load();
        const int cpuWanted = c >= cpuSet ? th.cpuFanPercent.load() : 0;
        th.cpuFanWanted.store(cpuWanted);
        const int cpuSent = th.cpuFanSent.load();
        if (cpuWanted != cpuSent && (cpuWanted > cpuSent || c < cpuSet - th.hysteresis2.load())) {
            th.cpuFanSent.store(cpuWanted);
            queueCmd(w, LIN_FN_CPU);
            logErr("--->2 VENTOLA CPU: %d (%02.02f°C)\n", cpuWanted, c);
        }
    }
}

void GestTemperatureFunction(works* w, int alarmCode, int afterCode, int warnCode,
                             double temp, double setPoint)
{
    ThermalGroup& th = w->thermal;
    const uint32_t latch = 1u << (alarmCode & 31);
    if (temp > setPoint) {
        if (ExistError(w, alarmCode))
            return;
        const bool muted = w->alarm.alarmsMuted.load() & 1;
        // While alarms are muted the alarm cannot be listed, so without this latch every
        // status frame would queue the protection again and flood the command ring.
        if (muted && (th.protectedWhileMuted.load() & latch))
            return;
        DeleteErrore(w, warnCode);
        DeleteErrore(w, afterCode);
        AddErrore(w, alarmCode);
        AttivaDisattivaProtezione(w, 1);
        if (th.logTempEnable.load() == 1) {
            LogTempFunction(w, 1);
            th.logTempActive.store(0);
        }
        if (muted) {
            th.protectedWhileMuted.fetch_or(latch);
        } else {
            // The standby hold takes over the protection, and gives its pads back on cooling.
            th.protectedWhileMuted.fetch_and(~latch);
            holdInStandby(w, latch);
        }
        logErr("!!!!  TEMP ALLARM: %02.02f (%i)\n", temp, alarmCode);
        return;
    }
    const double lower = setPoint - th.hysteresis1.load();
    if (temp < lower) {
        const bool protectedMuted = th.protectedWhileMuted.fetch_and(~latch) & latch;
        if (ExistError(w, alarmCode)) {
            DeleteErrore(w, alarmCode);
            AddErrore(w, afterCode);
            logErr("!!!! END TEMPERATURE ERROR (%i)\n", alarmCode);
        }
        // Also when a protection reset cleared the alarm while it was hot: the amplifier
        // is still held in standby until it has cooled.
        releaseStandby(w, latch);
        // A protection put on while alarms were muted held no standby; its pads still come
        // off once nothing else protects the amplifier.
        if (protectedMuted && th.standbyHold.load() == 0 && th.protectedWhileMuted.load() == 0)
            queueCmd(w, LIN_AT);
        if (ExistError(w, warnCode)) {
            DeleteErrore(w, warnCode);
            logErr("!!!! WARNING: Warning Temperatura Rientrato!! (%i)\n", warnCode);
        }
        return;
    }
    if (!ExistError(w, alarmCode) && !ExistError(w, warnCode)) {
        AddErrore(w, warnCode);
        logErr("!!!! WARNING: Quasi in Temperatura!! (%i)\n", warnCode);
    }
}

void gestTemperatureSensors(works* w)
{
    // A faulty sensor's protection keeps what it had (an alarm it raised stays, with the
    // amplifier held in standby) until it reads again; the other sensor protects alone.
    const uint32_t faults = w->thermal.sensorFault.load();
    if (!(faults & kSensorBoard))
        GestTemperatureFunction(w, ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, w->meas.tempBoard.load(), w->cfg.alarmSetP1.load());
    if (!(faults & kSensorHeatsink))
        GestTemperatureFunction(w, ALARM_TEMP2_HIGH, ALARM_TEMP2_BACK, ALARM_TEMP2_NEAR, w->meas.tempHeatsink.load(), w->cfg.alarmSetP2.load());
}

namespace {

std::string logTempEntry(works* w, int mode)
{
    char date[sizeof w->net.dateTimeText + 1]{};
    std::memcpy(date, w->net.dateTimeText, sizeof w->net.dateTimeText);
    const int tx = w->meas.ampStatus2.load() & 1;
    const double volts = CalvTensVadcAmp(w, w->input.auxReply[3].load());
    const double amps = w->meas.rawCurrent.load() / 4096.0 * 14.05;
    char line[512];
    std::snprintf(line, sizeof line, "%s , %d,%04.01f,%04.01f,%02.01fW,%03.02f,%04.01fV,%04.01fA%s",
                  date, tx, w->meas.tempBoard.load(), w->meas.tempHeatsink.load(),
                  w->meas.pwrFwd.load(), w->meas.swr.load(), volts, amps,
                  mode == 1 ? " -> protezione attiva\n" : "\n");
    return line;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

namespace {

// The file work of one log write, its line already taken: removal (mode -1) or an
// appended line, the header first when the file is new.
void logTempWrite(int mode, const std::string& entry)
{
    PersistOptions opt;
    opt.echoStderr = true;
    persistSection(
        [&] {
            if (mode == -1) {
                char cmd[64];
                std::snprintf(cmd, sizeof cmd, "rm %s", kLogTempPath);
                shellRun(cmd);
                return true;
            }
            const std::string path = rootPath(kLogTempPath);
            std::string data;
            if (!fileExists(path))
                data = kLogTempHeader;
            data += entry;
            if (!appendFileDurable(path, data)) {
                logSys(LOG_ERR, "can't open %s for appending error %d", kLogTempPath, errno);
                return false;
            }
            return true;
        },
        opt);
}

// The link thread must not wait for the remounts: it hands the write to the file writer.
void offTheLink(std::function<void()> job)
{
    if (isLinkThread())
        persistLater(std::move(job));
    else
        job();
}

} // namespace

void LogTempFunction(works* w, int mode)
{
    std::string entry = mode == -1 ? std::string() : logTempEntry(w, mode);
    offTheLink([mode, entry] { logTempWrite(mode, entry); });
}

void logTempRestart(works* w)
{
    ThermalGroup& th = w->thermal;
    if (th.logTempEnable.load() != 1 || !(w->meas.ampStatus2.load() & 1) || th.logTempActive.load())
        return;
    logErr("REMOVE file LOG \n");
    // One remount around the removal and the first line of the new log.
    std::string entry = logTempEntry(w, 0);
    offTheLink([entry] {
        PersistOptions opt;
        opt.echoStderr = true;
        persistSection(
            [&] {
                logTempWrite(-1, std::string());
                logTempWrite(0, entry);
                return true;
            },
            opt);
    });
    th.logTempActive.store(1);
}

void logTempPeriodic(works* w, double elapsedMs)
{
    ThermalGroup& th = w->thermal;
    if (th.logTempEnable.load() != 1 || th.logTempActive.load() != 1)
        return;
    th.logTempElapsed += elapsedMs;
    if (th.logTempElapsed >= kLogPeriodMs) {
        LogTempFunction(w, 0);
        th.logTempElapsed = 0;
    }
}
