// The alarms that the amplifier link raises and clears: the communication alarm after
// repeated failures, the un-muting once the controller has answered "CPFFFF;", and the
// alarms carried by every status frame (controller reset, amplifier faults, input
// overdrive, SWR) together with the completion of a protection reset.
#include "alarms/alarms.h"

#include "core/works.h"
#include "platform/log.h"

#include <cstdio>

namespace {

constexpr int ALARM_SWR = 1;
constexpr int ALARM_PWR_IN = 3;
constexpr int ALARM_COMM = 4;
constexpr int ALARM_AMP_FAULT = 15;
constexpr int ALARM_MICRO_RESET = 16;
constexpr int ALARM_BAND_STBY = 19;

constexpr int kCommAlarmHoldMs = 2000;

// Names of fault bits 0..4, shown as the second line of alarm 15.
constexpr const char* kFaultNames[5] = {"I OUT", "REFL", "FWD", "SENS PW", "FILTER TX"};

// Once the display errors were cleared after a reset, a frame without the fault ends
// the protection state.
void endProtectionIfCleared(AlarmGroup& a)
{
    if (a.alarmFlags.load() & ALARM_FLAG_DISPLAY_CLR)
        a.alarmFlags.fetch_and(static_cast<uint8_t>(~(ALARM_FLAG_PROTECTION | ALARM_FLAG_DISPLAY_CLR)));
}

} // namespace

void RaiseCommAlarm(works* w, char c1, char c2)
{
    char text[16];
    std::snprintf(text, sizeof text, "Err %c%c", c1, c2);
    SetAlarmLine2(w, ALARM_COMM, text);
    // Held off for a while after each raise so a dead line does not flood the list.
    if (w->alarm.commAlarmHold.load() == 0) {
        AddErrore(w, ALARM_COMM);
        w->alarm.commAlarmHold.store(kCommAlarmHoldMs);
    }
}

void UnmuteAlarms(works* w)
{
    w->alarm.alarmsMuted.fetch_and(~1);
}

void CompleteResetOnStatus(works* w)
{
    if (w->alarm.errCmdPhase.load() != 2)
        return;
    GestErroreSerial(w);
    logErr(">>> ERRORI: End Gest Errori!!\n");
    w->alarm.errCmdPhase.store(0);
}

void AlarmsFromStatus(works* w)
{
    AlarmGroup& a = w->alarm;
    const int faults = w->meas.ampFaults.load();

    // The controller restarted on its own: it has lost its settings.
    const int reset = w->link.microResetFlags.load();
    if ((faults & 0x80) && (reset & 1) && !(reset & 2)) {
        AddErrore(w, ALARM_MICRO_RESET);
        w->link.microResetFlags.fetch_or(2);
        logErr("Add Err RESET MICRO\n");
    }

    if (faults & 0x5F) {
        if (faults & 0x40) {
            AddErrore(w, ALARM_BAND_STBY);
        } else {
            for (int bit = 4; bit >= 0; --bit) {
                if (faults & (1 << bit)) {
                    SetAlarmLine2(w, ALARM_AMP_FAULT, kFaultNames[bit]);
                    break;
                }
            }
            AddErrore(w, ALARM_AMP_FAULT);
        }
    } else {
        DeleteErrore(w, ALARM_AMP_FAULT);
        endProtectionIfCleared(a);
    }

    // Input overdrive counts only on antenna port 1 and outside tuning.
    if ((faults & 0x20) && w->meas.antennaPort.load() == 1 && w->tuner.autoTuneRunning.load() == 0 &&
        !(w->cfg.autoTuneEnable.load() & 0x1E))
        AddErrore(w, ALARM_PWR_IN);

    const int status2 = w->meas.ampStatus2.load();
    if (status2 & 0x02) {
        AddErrore(w, ALARM_SWR);
    } else {
        DeleteErrore(w, ALARM_SWR);
        endProtectionIfCleared(a);
    }
    if (!(status2 & 0x04))
        endProtectionIfCleared(a);
}
