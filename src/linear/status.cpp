// Applying a status frame: its readings into the record, the amplifier's reported state,
// the alarms it carries, and the thermal protection and fans that follow every frame.
#include "linear/status.h"

#include "alarms/alarms.h"
#include "core/works.h"
#include "linear/thermal.h"
#include "platform/log.h"

#include <cmath>
#include <string>

namespace {

void clearDisplayFlags(works* w)
{
    if (w->alarm.alarmFlags.load() & ALARM_FLAG_DISPLAY_CLR)
        w->alarm.alarmFlags.fetch_and(static_cast<uint8_t>(~(ALARM_FLAG_PROTECTION | ALARM_FLAG_DISPLAY_CLR)));
}

void statusBypass(works* w, const std::string& text)
{
    const int s2 = w->meas.ampStatus2.load();
    if ((s2 & 0x08) && w->meas.standby.load() == 0) {
        logErr("--------------- AMPL ERRORE : bypass on %s\n", text.c_str());
        w->meas.standby.store(1);
    } else if (!(s2 & 0x08) && w->meas.standby.load() == 1) {
        logErr("--------------- AMPL ERRORE : bypass off %s\n", text.c_str());
        w->meas.standby.store(0);
    }
}

void statusAttenuator(works* w)
{
    if (w->tuner.autoTuneRunning.load() != 0 || w->meas.attReported.load() != w->cfg.attIdx.load())
        return;
    static const char* const msgs[4] = {
        "STATE DA ERRORE : attenuatore 3dB=off 2dB=off\n",
        "STATE DA ERRORE : attenuatore 3dB=off 2dB=on\n",
        "STATE DA ERRORE : attenuatore 3dB=on 2dB=off\n",
        "STATE DA ERRORE : attenuatore 3dB=on 2dB=on\n",
    };
    const int s1 = w->meas.ampStatus1.load();
    const int step = ((s1 & 0x08) ? 2 : 0) | ((s1 & 0x04) ? 1 : 0);
    if (step == w->cfg.attIdx.load())
        return;
    w->cfg.attIdx.store(step);
    w->station.attIdx2.store(step);
    logErr("%s", msgs[step]);
}

void statusControllerReset(works* w)
{
    const int flags = w->link.microResetFlags.load();
    if ((w->meas.ampFaults.load() & 0x80) && (flags & 1) && !(flags & 2)) {
        // The once-only mark first: whoever sees the alarm sees it taken.
        w->link.microResetFlags.fetch_or(2);
        AddErrore(w, ALARM_MICRO_RESET);
        logErr("Add Err RESET MICRO\n");
    }
}

void statusFaults(works* w)
{
    const int f = w->meas.ampFaults.load();
    if (f & 0x5F) {
        if (f & 0x40) {
            AddErrore(w, ALARM_BAND_STBY);
        } else {
            static const char* const names[5] = {"I OUT", "REFL", "FWD", "SENS PW", "FILTER TX"};
            int top = 4;
            while (!(f & (1 << top)))
                --top;
            setAlarmLine2(w, ALARM_AMP_FAULT, names[top]);
            AddErrore(w, ALARM_AMP_FAULT);
        }
    } else {
        DeleteErrore(w, ALARM_AMP_FAULT);
        clearDisplayFlags(w);
    }
}

void statusOverdrive(works* w)
{
    if ((w->meas.ampFaults.load() & 0x20) && w->meas.antennaPort.load() == 1 &&
        w->tuner.autoTuneRunning.load() == 0 && (w->cfg.autoTuneEnable.load() & 0x1E) == 0)
        AddErrore(w, ALARM_PWR_IN);
}

void statusSwrFault(works* w)
{
    const int s2 = w->meas.ampStatus2.load();
    if (s2 & 0x02) {
        AddErrore(w, ALARM_HI_SWR);
    } else {
        DeleteErrore(w, ALARM_HI_SWR);
        clearDisplayFlags(w);
    }
    if (!(s2 & 0x04))
        clearDisplayFlags(w);
}

void statusPowers(works* w, const LinStatusFrame& s)
{
    MeasGroup& m = w->meas;
    const int rin = s.rawIn, rfwd = s.rawFwd, rrefl = s.rawRefl;
    m.rawIn.store(rin);
    m.pwrIn.store(SearchK(w, 2) * rin * rin);
    m.rawFwd.store(rfwd);
    const double fwd = SearchK(w, 0) * rfwd * rfwd;
    m.pwrFwd.store(fwd);
    m.rawRefl.store(rrefl);
    double refl = SearchK(w, 1) * rrefl * rrefl + SearchK(w, 3) * fwd;
    if (refl < 0)
        refl = 0;
    m.pwrRefl.store(refl);
}

void statusSwr(works* w)
{
    const double fwd = w->meas.pwrFwd.load(), refl = w->meas.pwrRefl.load();
    double swr = 0;
    if (fwd > 0.3) {
        if (fwd < refl) {
            swr = 100;
        } else {
            const double rho = std::sqrt(refl / fwd);
            swr = rho == 1.0 ? 100 : (1 + rho) / (1 - rho);
        }
    } else if (refl > 0.5) {
        swr = 100;
    }
    if (swr > 100)
        swr = 100;
    w->meas.swr.store(swr);
}

void smooth(std::atomic<double>& field, double t)
{
    const double old = field.load();
    field.store(old == 0 ? t : (9 * old + t) / 10);
}

// One sensor's reading. An open or shorted NTC is no temperature: the sensor is marked
// faulty (the fans run full and its protection waits), its warning is listed while the
// fault lasts, and the last good reading stays in the record.
void sensorReading(works* w, int raw, uint32_t bit, std::atomic<double>& field, int alarm, const char* name)
{
    ThermalGroup& th = w->thermal;
    const bool was = th.sensorFault.load() & bit;
    if (tempSensorFault(raw)) {
        if (!was) {
            th.sensorFault.fetch_or(bit);
            logErr("!!!! TEMPERATURE SENSOR FAULT: %s (%d)\n", name, raw);
        }
        // On every frame: listed again after a clearing of every alarm, or once the
        // alarms are recorded at all.
        AddErrore(w, alarm);
        return;
    }
    if (was) {
        th.sensorFault.fetch_and(~bit);
        DeleteErrore(w, alarm);
        logErr("!!!! TEMPERATURE SENSOR BACK: %s (%d)\n", name, raw);
    }
    smooth(field, CalcolaTemp(raw));
}

void statusTemperatures(works* w, const LinStatusFrame& s)
{
    sensorReading(w, s.rawBoard, kSensorBoard, w->meas.tempBoard, ALARM_TEMP1_SENSOR, "board");
    sensorReading(w, s.rawHeatsink, kSensorHeatsink, w->meas.tempHeatsink, ALARM_TEMP2_SENSOR, "heatsink");
}

void statusPeak(works* w, const LinStatusFrame& s)
{
    if (w->cfg.pwrPeakEnable.load() != 1 || !s.hasPeak)
        return;
    const int raw = s.rawPeak;
    double peak = SearchK(w, 0) * raw * raw;
    const double cap = w->id.hwVariant.load() == '1' ? 130 : 70;
    if (peak > cap)
        peak = cap;
    w->meas.pwrFwdPeak.store(peak);
}

} // namespace

void applyStatus(works* w, const LinStatusFrame& s)
{
    MeasGroup& m = w->meas;
    completeResetOnStatus(w);
    m.ampStatus1.store(s.status1);
    // The end of a transmission is when band following may act on what changed
    // meanwhile: the loop need not wait out its pause for it.
    if ((m.ampStatus2.exchange(s.status2) & 1) != 0 && (s.status2 & 1) == 0)
        w->loopWake.wake();
    m.ampFaults.store(s.faults);
    statusBypass(w, s.text);
    statusAttenuator(w);
    statusControllerReset(w);
    statusFaults(w);
    statusOverdrive(w);
    statusSwrFault(w);
    logTempRestart(w);
    statusPowers(w, s);
    statusSwr(w);
    m.rawCurrent.store(s.rawCurrent);
    statusTemperatures(w, s);
    statusPeak(w, s);
    searchPercentVentola(w);
    gestTemperatureSensors(w);
}
