// Start and end of the automatic tuning search and the use-mode-1 carrier handshake.
// The start queues the amplifier preparation back to back (cmdFlush), so the search acts
// only once the amplifier is ready; the end restores the attenuator and stores the
// result, and hands the transceiver back to receive through the flag byte.
#include "atu/tunectl.h"

#include "alarms/alarms.h"
#include "atu/memory.h"
#include "atu/search.h"
#include "core/queue.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "platform/log.h"

namespace {

constexpr float kStoreMaxSwr = 6.0f;

uint8_t flags(works* w)
{
    return w->cfg.autoTuneEnable.load();
}
void setFlags(works* w, uint8_t bits)
{
    w->cfg.autoTuneEnable.fetch_or(bits);
}
void clearFlags(works* w, uint8_t bits)
{
    w->cfg.autoTuneEnable.fetch_and(static_cast<uint8_t>(~bits));
}

// After "RX;" was sent (transmitting or not): about a dozen passes later, re-arm.
void rearmCount(works* w, TuneHandshakeCounters* c, bool resetCounters)
{
    if (c->m + 10 < c->n) {
        clearFlags(w, AT_AUTOSTARTED | AT_KEY_STARTED | AT_RX_SENT);
        if (resetCounters) {
            c->n = c->m = 0;
            return;
        }
    } else if (c->m == 0) {
        c->m = c->n;
    }
    c->n++;
}

} // namespace

namespace {
void endAutoTune(works* w, int store, bool aborted)
{
    // Only one ending per search: the link thread (search end), the key dispatch (abort)
    // and the supervisory loop (no carrier) may meet here.
    if (w->tuner.autoTuneRunning.exchange(0) == 0)
        return;
    const float best = tuneBestSwr();
    if (best <= kStoreMaxSwr) {
        if (store)
            InsertTuneToMem(w, w->cfg.bankIdx.load(), w->cfg.antennaIdx.load());
    } else if (!aborted && best < kTuneNoSample) {
        // Only a search that measured and ended above the limit: an abort, or a search
        // that never had a sample, measured nothing too high.
        AddErrore(w, ALARM_TUNE_MAX_SWR);
        logErr("------- ERRORE MAX TUNE (%f)\n", static_cast<double>(tuneLatestSwr()));
    }
    IncPNTIn_CMDLinear(LIN_AT, w);
    cnttune.store(0);
    if (flags(w) & AT_ENABLED)
        setFlags(w, AT_ENDED);
    w->link.tsBand.store(-1);
    logErr("------- Esc AutoTune (0x%x)\n", flags(w));
}
} // namespace

void EscAutoTune(works* w, int store)
{
    endAutoTune(w, store, false);
}

void abortAutoTune(works* w)
{
    endAutoTune(w, 0, true);
}

void autoTuneStep(works* w)
{
    switch (TuneTask(w)) {
    case TuneOutcome::Running:
        break;
    case TuneOutcome::Done:
        EscAutoTune(w, 1);
        break;
    case TuneOutcome::SampleLimit:
        EscAutoTune(w, 0);
        AddErrore(w, w->cfg.targetSwr.load() != 0.0f ? ALARM_TUNE_SWR : ALARM_TUNE_TIMEOUT);
        AttivaDisattivaProtezione(w, 1);
        break;
    }
}

void StartAutotune(works* w)
{
    if (w->cfg.atuInstalled.load() & 0x80)
        return;
    if (w->tuner.atuBypass.load())
        return;
    if (w->tuner.fineTune.load()) {
        logErr("TUNE FINE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n ");
        w->tuner.autoTuneState.store(TUNE_FINE_START);
    } else {
        char tipo = w->setup ? setupCell(w->setup, CELL_AUTOTUNETIPO) : '0';
        logErr("TUNE COMPLETE------------ TIPO: %c !!!!!!!!!!!!!!!!!!!!!!!!!!\n ", tipo);
        if (tipo != '0') {
            w->tuner.autoTuneState.store(TUNE_TABLE_START);
        } else if (calRowForFreq(w->station, w->frequency.load()) < 0) {
            // No calibration row holds the frequency (a fresh installation, or a band the
            // table leaves out): the sweep, a climb from one corner, often stops far from
            // the match there, so both networks are searched coarse-to-fine instead.
            logErr("TUNE COMPLETE: no calibration row for %ld, coarse-to-fine search\n",
                   static_cast<long>(w->frequency.load()));
            w->tuner.autoTuneState.store(TUNE_COARSE_START);
        } else {
            w->tuner.autoTuneState.store(TUNE_SWEEP_START);
        }
    }
    IncPNTIn_CMDLinear(LIN_MP1, w);
    IncPNTIn_CMDLinear(LIN_AT_TUNE, w);
    w->link.tsThresholds[0].store(4095);
    IncPNTIn_CMDLinear(LIN_TS, w);
    w->tuner.atuBypass.store(0);
    IncPNTIn_CMDLinear(LIN_CP, w);
    IncPNTIn_CMDLinear(LIN_MP0, w);
    w->link.cmdFlush.store(1);
    w->tuner.autoTuneRunning.store(1);
    if (w->meas.ampStatus1.load() & 1) {
        w->meas.antennaPort.store(0);
        IncPNTIn_CMDLinear(LIN_AN, w);
    }
    logErr("--------- START AUTO TUNE (%x) %i\n", flags(w), w->tuner.autoTuneRunning.load());
}

void GoTune(works* w)
{
    if (w->cfg.atuInstalled.load() & 0x80)
        return;
    if (w->tuner.autoTuneRunning.load()) {
        logErr("esc tune TUNEMENU\n");
        abortAutoTune(w);
        return;
    }
    logErr("c-START TUNE (%x)!!\n", flags(w));
    if (!(flags(w) & AT_ENABLED)) {
        // The operator pressed TUNE: the screen says why nothing happens.
        w->ui.uiMessages.fetch_or(UIMSG_TUNE_DISABLED);
        return;
    }
    if (flags(w) & AT_RX_SENT)
        return;
    StartAutotune(w);
    logErr("b-START TUNE %i!!\n", w->tuner.autoTuneState.load());
    // A start refused (tuner bypassed) asks the transceiver for no carrier: nothing would
    // end that carrier and send it back to receive.
    if (w->station.modeWorkIdx.load() == 1 && w->tuner.autoTuneRunning.load()) {
        clearFlags(w, AT_CARRIER_ASKED);
        setFlags(w, AT_KEY_STARTED);
        logErr("a-START TUNE!!\n");
    }
}

void autoTuneHandshake(works* w, int tx, TuneHandshakeCounters* c)
{
    if (w->station.modeWorkIdx.load() != 1)
        return;
    const uint8_t f = flags(w);
    if (!(f & AT_ENABLED))
        return;
    const bool t = tx == 1;

    // Carrier on and no search started by it yet: start one, unless a manual tune or
    // the start delay holds it back.
    if (t && !(f & (AT_AUTOSTARTED | AT_KEY_STARTED))) {
        if (w->tuner.manualTxFlags.load() == 0 && w->tuner.autoStartDelay.load() == 0) {
            StartAutotune(w);
            // A start refused (tuner bypassed or not installed) does not arm: the
            // ending that clears the bit would never come.
            if (w->tuner.autoTuneRunning.load())
                setFlags(w, AT_AUTOSTARTED);
            c->n = c->m = 0;
        } else if (w->tuner.autoStartDelay.load() > 0) {
            w->tuner.autoStartDelay.fetch_sub(1);
        }
    } else if (t && (f & AT_RX_SENT)) {  // back to receive asked for, still transmitting
        rearmCount(w, c, false);
    } else if (!t && (f & AT_RX_SENT)) {  // back to receive asked for, and receiving
        rearmCount(w, c, true);
    } else if (!(f & AT_KEY_STARTED)) {  // no search from the TUNE key: nothing to do
    } else if (!t && !(f & AT_CARRIER_ASKED)) {  // key search, no carrier yet: ask for one
        if (cmdQueueEmpty(w)) {
            setFlags(w, AT_ASK_CARRIER);
            c->n = c->m = 0;
        }
    } else if (!t && (f & AT_CARRIER_ASKED)) {  // asked, still no carrier: give up after 30
        if (c->n > 30) {
            abortAutoTune(w);
            AddErrore(w, ALARM_TUNE_ABORTED);
            clearFlags(w, AT_KEY_STARTED | AT_CARRIER_ASKED);
        } else {
            c->n++;
        }
    } else if (t && !(f & AT_CARRIER_ASKED)) {  // a carrier the key search did not ask for
        c->n = c->m = 0;
    }
}
