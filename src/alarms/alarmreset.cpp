// The flows that clear alarms: the error key, the protection (bias) reset queued to the
// amplifier controller, its completion on the first status frame after the queue has
// drained, and the restart of remote threads that failed.
#include "alarms/alarms.h"

#include "core/queue.h"
#include "core/setupblock.h"
#include "core/starters.h"
#include "core/works.h"
#include "platform/log.h"

#include <algorithm>

namespace {

bool isTemperatureAlarm(int code)
{
    return code == ALARM_TEMP1_HIGH || code == ALARM_TEMP2_HIGH || code == ALARM_TEMP1_NEAR ||
           code == ALARM_TEMP2_NEAR;
}

// The alarms that only their own condition clears: the operator reset leaves them listed.
bool clearedByItsCondition(int code)
{
    return isTemperatureAlarm(code) || code == ALARM_DATALINK_OPEN;
}

char hexDigit(int nibble)
{
    return "0123456789ABCDEF"[nibble & 15];
}

} // namespace

void ResetBiasCmd(works* w)
{
    const int faults = w->meas.ampFaults.load();
    if (faults != 0 || (w->meas.ampStatus2.load() & 0x02)) {
        IncPNTIn_CMDLinear(LIN_CP, w);
        logErr(">>> ERRORI: RESET Protezione AMPL!\n");
        // A controller that was reset has lost its start-up settings.
        if (faults & 0x80)
            runStarter(w, STARTER_MICRO_INIT);
    }
    IncPNTIn_CMDLinear(LIN_MP0, w);
    IncPNTIn_CMDLinear(w->meas.standby.load() == 1 ? LIN_AB1 : LIN_AB0, w);
    IncPNTIn_CMDLinear(LIN_AT, w);
}

void VerificaEsistonoErrori(works* w)
{
    const int code = ExistAnError(w);
    if (code == -1)
        return;
    logErr("FOUND ERR: %d \n", code);
    ResetBiasCmd(w);
    VerifyWarningTemporaneiDopoResetBias(w);
}

void GestErroreRemote(works* w)
{
    Kovasetup* s = w->setup;
    const int mode = w->remote.remoteMode.load();
    const int err = w->remote.remoteError.load();
    logErr(">>> RESTART REMOTE: %i %i audio %x %x\n", mode, err,
           s ? static_cast<unsigned char>(setupCell(s, CELL_WRITE)) : 0u,
           s ? static_cast<unsigned char>(setupCell(s, CELL_READ)) : 0u);
    if (mode != 1 || err != 1 || !s)
        return;
    logErr(">>> RESTART REMOTE!\n");
    w->remote.remoteError.store(0);
    // The same order as the start of the remote group.
    runStarter(w, STARTER_REMOTE_GROUP);
}

void GestErrore(works* w)
{
    AlarmGroup& a = w->alarm;
    logErr(">>> ERRORI: GestErrore\n");
    if (ExistError(w, ALARM_MICRO_RESET)) {
        runStarter(w, STARTER_MICRO_INIT);
        DeleteErrore(w, ALARM_MICRO_RESET);
        logErr("DELETE Err RESET MICRO\n");
    }
    const uint8_t flags = a.alarmFlags.load();
    if (flags & ALARM_FLAG_PROTECTION) {
        logErr(">>> ERRORI: ResetBiasCmd\n");
        ResetBiasCmd(w);
        // Phase before flush: the link may end the flush at any moment after it is set,
        // and must then find the reset waiting for its hand-over.
        a.errCmdPhase.store(1);
        w->link.cmdFlush.store(1);
    } else if (flags & ALARM_FLAG_TEMPORARY) {
        VerifyWarningTemporanei(w);
        a.alarmFlags.fetch_and(static_cast<uint8_t>(~ALARM_FLAG_TEMPORARY));
    } else if (copyAlarmList(w).count > 0) {
        logErr(">>> ERRORI2: VerificaEsistonoErrori\n");
        VerificaEsistonoErrori(w);
    }
    GestErroreRemote(w);
    // Band following applies the bank row again on its next pass.
    w->station.bankRowIdx.store(-1);
    logErr(">>> END GEST ERRORE!! %i\n", -1);
}

int GPIO_Errori(works* w)
{
    if (w->alarm.alarmFlags.load() != 0) {
        logErr("----------> 1- ERRORI!!\n");
        GestErrore(w);
        return 1;
    }
    AlarmListCopy list = copyAlarmList(w);
    if (list.count == 0)
        return 0;
    GestErroreRemote(w);
    // The data link's alarm is passed over: the reset cannot clear it, and a key that
    // did nothing else while it is listed would leave the operator without its function.
    const int32_t* first = std::find_if(list.codes, list.codes + list.count,
                                    [](int32_t code) { return code != ALARM_DATALINK_OPEN; });
    if (first == list.codes + list.count)
        return 0;
    // Temperature alarms are cleared only by the temperature itself.
    if (isTemperatureAlarm(*first)) {
        logErr("----------> 2- ERRORI!!\n");
        return 0;
    }
    logErr("----------> 3- ERRORI!!\n");
    VerificaEsistonoErrori(w);
    return 1;
}

bool alarmResetOffered(works* w)
{
    const AlarmListCopy list = copyAlarmList(w);
    return std::any_of(list.codes, list.codes + list.count,
                       [](int32_t code) { return !clearedByItsCondition(code); });
}

void ClearDisplayError(works* w)
{
    w->alarm.alarmFlags.fetch_or(ALARM_FLAG_DISPLAY_CLR);
    for (int code : {ALARM_TUNE_TIMEOUT, ALARM_TUNE_SWR, ALARM_TUNE_ABORTED})
        DeleteErrore(w, code);
    logErr(" -->reset protezione %c\n", hexDigit(w->meas.ampStatus2.load()));
}

void GestErroreSerial(works* w)
{
    AlarmGroup& a = w->alarm;
    ClearDisplayError(w);
    if (a.alarmFlags.load() & ALARM_FLAG_PROTECTION)
        VerifyWarningTemporaneiDopoResetBias(w);
    if (a.alarmFlags.load() & ALARM_FLAG_TEMPORARY) {
        VerifyWarningTemporanei(w);
        a.alarmFlags.fetch_and(static_cast<uint8_t>(~ALARM_FLAG_TEMPORARY));
    }
    if (copyAlarmList(w).count > 0)
        VerificaEsistonoErrori(w);
    w->station.bankRowIdx.store(-1);
}

void completeResetOnStatus(works* w)
{
    if (w->alarm.errCmdPhase.load() != 2)
        return;
    GestErroreSerial(w);
    logErr(">>> ERRORI: End Gest Errori!!\n");
    w->alarm.errCmdPhase.store(0);
}
