// The supervisory loop, as short named steps in the order a pass runs them. The loop
// reads what the link threads write without locks (atomics), queues amplifier commands
// through the command ring and draws into the work buffer, which only it realises on the
// screen while it runs.
#include "app/timer.h"

#include "core/queue.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "gfx/text.h"
#include "linear/snapshot.h"
#include "linear/thermal.h"
#include "links/trxparams.h"
#include "platform/log.h"
#include "remote/frames.h"
#include "station/bandfollow.h"
#include "station/banks.h"
#include "system/host.h"
#include "system/netstatus.h"
#include "ui/mainscreen.h"
#include "ui/meters.h"
#include "ui/redraw.h"
#include "ui/spectrum.h"


#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSaverNameRight = 775;
constexpr int kNetworkCheckMinutes = 2;

bool ampTransmits(works* w)
{
    return (w->meas.ampStatus2.load() & 1) != 0;
}

// A link that failed to open keeps its message on screen until a retry clears it.
void showLinkFailure(works* w)
{
    const int state = w->errorState.load();
    if (state > 0) {
        char failure[100];
        w->errorText.copy(failure, sizeof failure);
        drawLinkFailure(w, failure);
    } else if (state == ERROR_STATE_CLEARED) {
        w->ui.menuState.store(MENU_MAIN);
        SetWorkImg(w);
        // A link started again by the retry may have failed anew meanwhile: its failure
        // stays for the next pass to show.
        int cleared = ERROR_STATE_CLEARED;
        w->errorState.compare_exchange_strong(cleared, ERROR_STATE_NONE);
    }
}

// After the idle time of the settings the splash picture replaces the screen; a key
// ends the saver (key dispatch). The name is drawn on every pass of the saver, because
// each pass starts from the bare picture.
void screenSaver(works* w, time_t now)
{
    const int idx = std::clamp(w->cfg.saveScreenIdx.load(), 0, 4);
    const long idleMinutes = static_cast<long>(now - w->ui.lastKeyTime.load()) / 60;
    if (idleMinutes >= SaveScreen[idx] && !w->ui.screenSaverOn.load()) {
        w->ui.screenSaverOn.store(1);
        std::snprintf(w->ui.backImageName, sizeof w->ui.backImageName, "%s", "start");
        getPng(w, 1);
        fbSetBack(w->ui.fb);
    }
    // Nothing else on the picture's top strip: the name may use all of it.
    if (w->ui.screenSaverOn.load())
        drawStationName(w, kSaverNameRight);
}

void networkCheck(works* w, time_t now)
{
    if (w->net.lanInfoBusy.load() == 0 && (w->ui.serviceFlags.load() & SERVICE_UI_UPDATE) == 0 &&
        (now - w->net.lanInfoTime.load()) / 60 >= kNetworkCheckMinutes)
        StartThreadLANinfo(w);
}

// The antenna port of the maker's transceiver means nothing in the other use modes.
void releaseAntennaPort(works* w)
{
    if (w->meas.antennaPort.load() > 0) {
        w->meas.antennaPort.store(0);
        IncPNTIn_CMDLinear(LIN_AN, w);
    }
}

// The operating frequency from the source of the use mode. A source that has not
// reported yet reads 0: the station keeps the frequency it has, and false says there is
// nothing to follow (no bands for 0 Hz, no "FA" of 0 Hz to the amplifier).
bool keepReported(works* w, int32_t f)
{
    if (f <= 0)
        return false;
    w->frequency.store(f);
    return true;
}

bool takeFrequency(works* w, TimerState* st)
{
    switch (w->station.modeWorkIdx.load()) {
    case USE_MODE_VEK:
        getParameters(&st->params, w);
        if (ampTransmits(w))
            return st->params.curFreq > 0;
        return keepReported(w, st->params.curFreq);
    case USE_MODE_FT817:
        releaseAntennaPort(w);
        return keepReported(w, w->trx.catFrequency.load());
    default: {
        const bool reported = keepReported(w, w->meas.measuredFreq.load());
        releaseAntennaPort(w);
        return reported;
    }
    }
}

// In use mode 1 the transceiver's transmissions start and end tunes, and its antenna
// choice reaches the amplifier's antenna port while nothing transmits.
void transceiverTuning(works* w, TimerState* st)
{
    if (w->station.modeWorkIdx.load() != USE_MODE_VEK)
        return;
    const int tx = st->params.b0Bit6 == 1 ? 1 : 0;
    // The amplifier reports a carrier within one status poll, the set its own transmission
    // only with its next parameter message: a set that transmits counts even while the
    // amplifier already reports it, or a tune on the set's carrier would wait for ever.
    if (tx == 1)
        w->tuner.txFromTransceiver.store(1);
    if (!ampTransmits(w)) {
        w->tuner.txFromTransceiver.store(tx);
        // The set reports "no antenna" as 0 or below (its level rule): nothing to send.
        const int ant = st->params.an;
        if (ant > 0 && ant != w->meas.antennaPort.load() && w->tuner.autoTuneRunning.load() != 1 &&
            w->tuner.txFromTransceiver.load() == 0 && (w->tuner.manualTxFlags.load() & (MTX_ANTENNA_ASKED | MTX_ANTENNA_SET)) == 0) {
            w->meas.antennaPort.store(ant);
            IncPNTIn_CMDLinear(LIN_AN, w);
        }
    }
    if (w->cfg.autoTuneEnable.load() & AT_ENABLED)
        autoTuneHandshake(w, tx, &st->handshake);
}

void statusLine(works* w)
{
    if (w->ui.screenFlags.load() == SCREEN_INFO)
        return;
    char text[160];
    // The status thread may be rewriting the connection text: draw a copy.
    char lan[kLanStatusLen];
    copyLanStatus(w, lan);
    if (w->net.uiUpdateState.load() == UPDATE_SOFTWARE)
        std::snprintf(text, sizeof text, "SW UPDATE   %s %s", lan, w->net.dateTimeText);
    else
        std::snprintf(text, sizeof text, "%s %s", lan, w->net.dateTimeText);
    drawStatusLine(w, text);
}

void drawScreen(works* w, TimerState* st)
{
    ReadCPUTemp(w);
    ReadDataOra(w);
    statusLine(w);
    if (w->ui.reloadBackground.load() == 1) {
        loadBackground(w, w->id.hwVariant.load() == '1' ? "img1b" : "img1");
        w->ui.reloadBackground.store(0);
    }
    LoadButtons(w, st->params);
    const int view = w->ui.viewPage.load();
    if (w->ui.screenFlags.load() == 0) {
        if (view <= 3)
            drawMeters(w, st->firstPass);
        else if (view == 4 || view == 5)
            DrawGrid(w);
    }
}

void sendStatus(works* w)
{
    if (!w->remote.wsAuthorized.load())
        return;
    char snapshot[kSnapshotLen + 1];
    CreaBufferDiStato(w, snapshot);
    sendWebSockStatusFrame(w, snapshot, kSnapshotLen);
}

} // namespace

void timerPass(works* w, TimerState* st, time_t now)
{
    const std::lock_guard<std::recursive_mutex> frame(w->ui.frameLock);
    // A retained frame: only what changed since the last pass is drawn and shown.
    fbBeginFrame(w->ui.fb);
    showLinkFailure(w);
    screenSaver(w, now);
    networkCheck(w, now);
    if (takeFrequency(w, st))
        bandFollowPass(w);
    transceiverTuning(w, st);
    if (!w->ui.screenSaverOn.load())
        drawScreen(w, st);
    sendStatus(w);
    fbEndFrame(w->ui.fb);
    st->firstPass = false;
}

void timerAdvance(works* w, double elapsedMs)
{
    const int hold = w->alarm.commAlarmHold.load();
    if (hold > 0)
        w->alarm.commAlarmHold.store(std::max(0, hold - static_cast<int>(elapsedMs)));
    peakMetersTick(w, elapsedMs);
    logTempPeriodic(w, elapsedMs);
}

void timerTick(works* w, TimerState* st)
{
    // The hold-offs and the log interval are times the operator sees: they count the
    // clock, not the processor time the station happened to use meanwhile. A new
    // frequency, the end of a transmission or a new bank ends the pause at once, so band
    // following does not wait out the rest of it.
    clk::waitFor(timerPeriod / 1000, w->loopWake);
    const long long ms = clk::msSince(st->lastTick);
    st->lastTick += std::chrono::milliseconds(ms);
    timerAdvance(w, static_cast<double>(ms));
}

void timer(works* w)
{
    logSys(LOG_INFO, "Timer thread started");
    TimerState st;
    w->ui.needle[NEEDLE_PEAK_1] = 0;
    w->ui.needle[NEEDLE_PEAK_2] = 0;
    st.lastTick = clk::now();
    while (w->running.load()) {
        timerPass(w, &st, time(nullptr));
        timerTick(w, &st);
    }
    logErr("Timer operations end\n");
}

void startThreadTimer(works* w)
{
    if (setupCell(w->setup, CELL_TIME) == '1')
        startThread(thrTime, timer, w);
}
