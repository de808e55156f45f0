// The automatic tuning search. TuneTask runs once per status reply on the link thread:
// it samples the SWR of the setting sent after the previous call and moves L, C or the
// network for the next one. Every write of the tune word and its cached steps is made
// under the tune-word semaphore, because the operator's manual steps write them too.
#include "atu/search.h"

#include "atu/coarse.h"
#include "atu/tuneword.h"
#include "core/globals.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"


#include <algorithm>
#include <cstdio>
#include <string>

TuneSample tuneParam{};
TuneSample miglioretuneParam{};
TuneSample vTuneParam[kTuneHistory]{};
std::atomic<int32_t> cnttune{};
int32_t cnttunefine{};
const int32_t SWRTimeoutCICLI[5] = {600, 400, 300, 200, 100};

namespace {

constexpr int kStepMax = 511;
constexpr int kRoomMax = 510;                 // the moves keep one step of headroom
constexpr int kCandidates = 5;
constexpr int kJumpSteps = 20;                // L jump before the last downward scan

// The SWR field of the two samples that other threads read.
float loadSwr(const TuneSample& s)
{
    return std::atomic_ref<float>(const_cast<float&>(s.swr)).load(std::memory_order_relaxed);
}

void putSample(TuneSample& dst, const TuneSample& src)
{
    std::atomic_ref<float>(dst.swr).store(src.swr, std::memory_order_relaxed);
    dst.fwd = src.fwd;
    dst.L = src.L;
    dst.C = src.C;
    dst.word = src.word;
}

constexpr TuneSample kNoSample{kTuneNoSample, 0.0f, 0, 0, 0};

TuneSample currentSetting(works* w)
{
    return TuneSample{static_cast<float>(w->meas.swr.load()), static_cast<float>(w->meas.pwrFwd.load()),
                      w->tuner.indIdx.load(), w->tuner.capIdx.load(), w->tuner.tuneWord.load()};
}

const char* networkMark(uint32_t word)
{
    if (word & TUNE_BIT_CL)
        return " B ";
    if (word & TUNE_BIT_LC)
        return " A ";
    return "";
}

void next(works* w)
{
    w->tuner.autoTuneState.fetch_add(1);
}

void gotoState(works* w, int s)
{
    w->tuner.autoTuneState.store(s);
}

int clampStep(int v)
{
    return std::clamp(v, 0, kStepMax);
}

// Writers of the tune word. The cached steps always follow what was written.
void writeL(works* w, int l)
{
    l = clampStep(l);
    WaitSemaforoTuneval(w);
    w->tuner.indIdx.store(l);
    SetI(w, l);
    StopSemaforoTuneval(w);
}

void writeC(works* w, int c)
{
    c = clampStep(c);
    WaitSemaforoTuneval(w);
    w->tuner.capIdx.store(c);
    SetC(w, c);
    StopSemaforoTuneval(w);
}


void writeSetting(works* w, int mode, int l, int c)
{
    l = clampStep(l);
    c = clampStep(c);
    WaitSemaforoTuneval(w);
    SetMode(w, static_cast<uint8_t>(mode));
    w->tuner.indIdx.store(l);
    SetI(w, l);
    w->tuner.capIdx.store(c);
    SetC(w, c);
    StopSemaforoTuneval(w);
}

int curL(works* w) { return w->tuner.indIdx.load(); }
int curC(works* w) { return w->tuner.capIdx.load(); }

// A rise of more than 0.1 is worse for the sweep; any rise for the table-guided search.
bool worseSweep() { return vTuneParam[1].swr + 0.1f < vTuneParam[0].swr; }
bool worseTable() { return vTuneParam[1].swr < vTuneParam[0].swr; }

int sweepCStep()
{
    int s = StepTune1.load();
    return s > 0 ? s : 8;
}

// A carrier to measure: the transceiver's transmit report in use mode 1; in the other
// use modes nothing reports the transceiver, so the amplifier's own transmit bit counts.
bool carrierPresent(works* w)
{
    if (w->tuner.txFromTransceiver.load() == 1)
        return true;
    return w->station.modeWorkIdx.load() != 1 && (w->meas.ampStatus2.load() & 1);
}

// The two elements a pass moves, one at a time.
enum class Axis { L, C };

int cur(works* w, Axis a)
{
    return a == Axis::L ? curL(w) : curC(w);
}

void writeAxis(works* w, Axis a, int v)
{
    if (a == Axis::L)
        writeL(w, v);
    else
        writeC(w, v);
}

// A sweep pass that raises the element by `step` while the SWR does not rise; at the
// first rise, or once the element has no room left, the search moves on to the next
// state one step back. The first rise logs `riseLine`, each raise `raiseFormat` with
// the step.
void sweepRaise(works* w, Axis a, int step, const char* riseLine, const char* raiseFormat)
{
    if (worseSweep()) {
        logErr("%s", riseLine);
        next(w);
        cnttunefine = 0;
        if (cur(w, a) >= 2)
            writeAxis(w, a, cur(w, a) - 1);
    } else if (cur(w, a) + step <= kRoomMax) {
        logErr(raiseFormat, step);
        writeAxis(w, a, cur(w, a) + step);
    } else {
        next(w);
        cnttunefine = 0;
        if (cur(w, a) >= 2)
            writeAxis(w, a, cur(w, a) - 1);
    }
}

void sweepRaiseL(works* w, int step)
{
    sweepRaise(w, Axis::L, step, "stato++\n ", "inc induttanza  %d\n ");
}

// One step of a fine pass: the sample of the setting is completed, then the element
// moves one step in `dir` (+1 or -1); at the end of its range the pass ends instead.
// True when the pass has used up its steps.
bool fineStep(works* w, Axis a, int dir)
{
    TuneStepComplete(w);
    int32_t& steps = a == Axis::L ? w->tuner.fineStepsL : w->tuner.fineStepsC;
    const int now = cur(w, a);
    if (dir > 0 ? now + 1 > kStepMax : now - 1 < 0)
        steps = 0;
    else
        writeAxis(w, a, now + dir);
    return --steps < 0;
}

// ---- table-guided search: the calibration row of the frequency ----

bool candPresent(const CalRow& r, int k)
{
    return k >= 0 && k < kCandidates && r.candL[k] >= 0 && r.candL[k] < 512 && r.candC[k] >= 0 &&
           r.candC[k] < 512;
}

const CalRow* tuneRow(works* w)
{
    int i = w->tuner.tuneCalRow.load();
    if (i < 0 || i >= static_cast<int>(w->station.calRows.size()) || i >= w->station.calRowCount)
        return nullptr;
    return &w->station.calRows[static_cast<size_t>(i)];
}

int rowStep(const CalRow& r)
{
    return std::clamp(static_cast<int>(r.candStep), 1, kStepMax);
}

// A recorded sample maps to its candidate; a sample taken again because the next
// candidate was missing belongs to the last candidate before it.
int presentCandidate(const CalRow& r, int a)
{
    while (a > 0 && !candPresent(r, a))
        --a;
    return a;
}

TuneOutcome sweepState(works* w, int st)
{
    const int cs = sweepCStep();
    switch (st) {
    case TUNE_SWEEP_START:
        next(w);
        break;
    case TUNE_SWEEP_CLEAR:
        logErr("tune ok......................\n ");
        Clr_vTuneParam(w);
        writeSetting(w, TUNE_MODE_CL, 0, 0);
        next(w);
        cnttune.store(0);
        break;
    case TUNE_SWEEP_WAIT_CARRIER:
        if (carrierPresent(w)) {
            clk::sleepFor(3);
            next(w);
        }
        break;
    case TUNE_SWEEP_L_UP:
        if (TuneStep(w))
            return TuneOutcome::Done;
        sweepRaiseL(w, 4);
        break;
    case TUNE_SWEEP_L_DOWN:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (worseSweep()) {
            next(w);
            cnttunefine = 0;
            writeC(w, curC(w) + cs);
        } else if (curL(w) > 0 && cnttunefine <= 7) {
            cnttunefine++;
            writeL(w, curL(w) - 1);
        } else {
            next(w);
            writeC(w, curC(w) + cs);
            cnttunefine = 0;
        }
        break;
    case TUNE_SWEEP_C_UP_B:
    case TUNE_SWEEP_C_UP_A:
        if (TuneStep(w))
            return TuneOutcome::Done;
        sweepRaise(w, Axis::C, cs, "stato c ++\n ",
                   st == TUNE_SWEEP_C_UP_B ? "inc capacita B(dx) %d \n " : "inc capacita A(sx) %d \n ");
        break;
    case TUNE_SWEEP_C_DOWN_B:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (worseSweep() || curC(w) <= 0 || cnttunefine > 15) {
            next(w);
            cnttunefine = 0;
            writeSetting(w, TUNE_MODE_LC, curL(w), 0);
        } else {
            cnttunefine++;
            writeC(w, curC(w) - 1);
        }
        break;
    case TUNE_SWEEP_C_START_A:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (curC(w) + cs <= kRoomMax)
            writeC(w, curC(w) + cs);
        next(w);
        break;
    case TUNE_SWEEP_C_DOWN_A:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (worseSweep()) {
            next(w);
            cnttunefine = 0;
            TuneEnd(w);
        } else if (curC(w) >= 1 && cnttunefine <= 15) {
            cnttunefine++;
            writeC(w, curC(w) - 1);
        } else {
            next(w);
            cnttunefine = 0;
            TuneEnd(w);
            int l = miglioretuneParam.L + 2;
            if (l <= kRoomMax)
                writeL(w, l);
        }
        break;
    case TUNE_SWEEP_L_UP_LAST:
        if (TuneStep(w))
            return TuneOutcome::Done;
        sweepRaiseL(w, 2);
        break;
    case TUNE_SWEEP_L_DOWN_LAST:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (worseSweep() || curL(w) <= 0 || cnttunefine > 5) {
            next(w);
            TuneEnd(w);
        } else {
            cnttunefine++;
            writeL(w, curL(w) - 1);
        }
        break;
    case TUNE_SWEEP_END:
        // The last sample; the search ends here whether or not it reached the target.
        TuneStep(w);
        return TuneOutcome::Done;
    default:
        break;
    }
    return TuneOutcome::Running;
}

TuneOutcome fineState(works* w, int st)
{
    switch (st) {
    case TUNE_FINE_START: {
        next(w);
        Clr_vTuneParam_fast(w);
        // The best record starts as the setting in use with no SWR yet: any measured
        // sample replaces it, and without one the search returns to where it began.
        TuneSample start = currentSetting(w);
        start.swr = kTuneNoSample;
        start.fwd = 0.0f;
        putSample(miglioretuneParam, start);
        w->tuner.fineStepsC = w->tuner.fineStepsL = 20;
        WaitSemaforoTuneval(w);
        SetC(w, w->tuner.capIdx.load());
        SetI(w, w->tuner.indIdx.load());
        StopSemaforoTuneval(w);
        break;
    }
    case TUNE_FINE_SETTLE:
        next(w);
        clk::sleepFor(10);
        cnttune.store(0);
        break;
    case TUNE_FINE_C_UP:
        if (fineStep(w, Axis::C, +1)) {
            w->tuner.fineStepsC = 20;
            TuneEnd(w);
            writeC(w, miglioretuneParam.C);
            next(w);
        }
        break;
    case TUNE_FINE_C_DOWN:
        if (fineStep(w, Axis::C, -1)) {
            TuneEnd(w);
            writeC(w, miglioretuneParam.C);
            w->tuner.fineStepsC = w->tuner.fineStepsL = 20;
            next(w);
        }
        break;
    case TUNE_FINE_L_UP:
        if (fineStep(w, Axis::L, +1)) {
            w->tuner.fineStepsL = 20;
            TuneEnd(w);
            writeL(w, miglioretuneParam.L);
            next(w);
        }
        break;
    case TUNE_FINE_L_DOWN:
        if (fineStep(w, Axis::L, -1)) {
            next(w);
            TuneEnd(w);
            writeL(w, miglioretuneParam.L);
            writeC(w, miglioretuneParam.C);
        }
        break;
    case TUNE_FINE_END:
        // The last sample; the search ends here whether or not it reached the target.
        TuneStep(w);
        return TuneOutcome::Done;
    default:
        break;
    }
    return TuneOutcome::Running;
}

void endClimbPass(works* w)
{
    w->tuner.climbPasses++;
    if (loadSwr(miglioretuneParam) <= 1.05f || w->tuner.climbPasses > 2)
        next(w);
    else
        gotoState(w, TUNE_TABLE_L_UP);
}

TuneOutcome tableState(works* w, int st)
{
    if (st == TUNE_TABLE_START) {
        int row = calRowForFreq(w->station, w->frequency.load());
        w->tuner.tuneCalRow.store(row);
        const CalRow* r = tuneRow(w);
        if (!r || !candPresent(*r, 0)) {
            // Without a row that holds a first candidate there is nothing to start
            // from: search both networks from a grid of the station's own instead, which
            // finds the match about as well as a calibrated row (the sweep is a local
            // climb from one corner and often stops on the first slope that turns).
            logErr("TUNE TABLE: no candidates for %ld, coarse-to-fine search\n", static_cast<long>(w->frequency.load()));
            gotoState(w, TUNE_COARSE_START);
            return TuneOutcome::Running;
        }
        if (carrierPresent(w)) {
            next(w);
            Clr_vTuneParam(w);
            writeSetting(w, TUNE_MODE_CL, r->candL[0], r->candC[0]);
        }
        return TuneOutcome::Running;
    }
    const CalRow* r = tuneRow(w);
    if (!r || !candPresent(*r, 0)) {
        gotoState(w, TUNE_SWEEP_START);
        return TuneOutcome::Running;
    }
    const int step = rowStep(*r);
    switch (st) {
    case TUNE_TABLE_SETTLE:
        clk::sleepFor(5);
        next(w);
        break;
    case TUNE_TABLE_FIRST:
        writeSetting(w, TUNE_MODE_CL, r->candL[0], r->candC[0]);
        next(w);
        cnttune.store(0);
        w->tuner.sampleCount = 0;
        w->tuner.sampleRecord = 1;
        break;
    case TUNE_TABLE_CANDIDATES_B:
    case TUNE_TABLE_CANDIDATES_A: {
        if (TuneStep(w))
            return TuneOutcome::Done;
        int k = cnttune.load();
        if (candPresent(*r, k)) {
            writeSetting(w, st == TUNE_TABLE_CANDIDATES_B ? TUNE_MODE_CL : TUNE_MODE_LC, r->candL[k], r->candC[k]);
            if (k > 3)
                next(w);
        } else {
            next(w);
        }
        break;
    }
    case TUNE_TABLE_SWITCH_A:
        if (TuneStep(w))
            return TuneOutcome::Done;
        writeSetting(w, TUNE_MODE_LC, r->candL[0], r->candC[0]);
        next(w);
        cnttune.store(0);
        break;
    case TUNE_TABLE_CHOOSE: {
        if (TuneStep(w))
            return TuneOutcome::Done;
        int count = std::min(w->tuner.sampleCount, kTuneRecord);
        int network = TUNE_MODE_LC, a = 0;
        tuneChooseCandidate(w->tuner.swrSamples, count, &network, &a);
        int half = count / 2;
        int sampleIdx = network == TUNE_MODE_CL ? a : half + a;
        int cand = presentCandidate(*r, a);
        logErr("%s", network == TUNE_MODE_CL ? " B " : " A ");
        writeSetting(w, network, r->candL[cand], r->candC[cand]);
        float swr = sampleIdx < count ? w->tuner.swrSamples[sampleIdx] : static_cast<float>(w->meas.swr.load());
        putSample(miglioretuneParam, TuneSample{swr, static_cast<float>(w->meas.pwrFwd.load()), curL(w), curC(w),
                                                w->tuner.tuneWord.load()});
        w->tuner.sampleRecord = 0;
        w->tuner.sampleCount = 0;
        w->tuner.climbPasses = 0;
        next(w);
        break;
    }
    case TUNE_TABLE_L_UP:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (worseTable()) {
            next(w);
            if (curL(w) - step >= 0)
                writeL(w, curL(w) - step);
        } else if (curL(w) + step > kRoomMax) {
            next(w);
        } else {
            writeL(w, curL(w) + step);
        }
        break;
    case TUNE_TABLE_L_DOWN:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (worseTable()) {
            next(w);
            writeL(w, curL(w) + step);
        } else if (curL(w) - step < 0) {
            next(w);
        } else {
            writeL(w, curL(w) - step);
        }
        break;
    case TUNE_TABLE_C_DOWN:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (!worseTable() && curC(w) - step >= 0) {
            writeC(w, curC(w) - step);
        } else {
            next(w);
            writeC(w, curC(w) + step);
        }
        break;
    case TUNE_TABLE_C_UP:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (worseTable()) {
            if (curC(w) - step >= 0)
                writeC(w, curC(w) - step);
            endClimbPass(w);
        } else if (curC(w) + step <= kRoomMax) {
            writeC(w, curC(w) + step);
        } else {
            endClimbPass(w);
        }
        break;
    case TUNE_TABLE_JUMP:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (loadSwr(miglioretuneParam) <= 1.05f) {
            gotoState(w, TUNE_TABLE_END);
        } else if (curL(w) + kJumpSteps * step <= kRoomMax) {
            // The room test covers the whole jump, so L stays inside its nine bits.
            writeL(w, curL(w) + kJumpSteps * step);
            w->tuner.sampleCount = 0;
            w->tuner.climbPasses = 0;
            next(w);
        } else {
            gotoState(w, TUNE_TABLE_END);
        }
        break;
    case TUNE_TABLE_JUMP_BACK:
        if (TuneStep(w))
            return TuneOutcome::Done;
        if (w->tuner.sampleCount <= 19) {
            if (curL(w) - step >= 0)
                writeL(w, curL(w) - step);
            else
                next(w);
        } else {
            next(w);
        }
        break;
    case TUNE_TABLE_END:
        if (TuneStep(w))
            return TuneOutcome::Done;
        TuneEnd(w);
        w->tuner.sampleRecord = 0;
        return TuneOutcome::Done;
    default:
        break;
    }
    return TuneOutcome::Running;
}

// ---- coarse-to-fine search: the planner names each setting, TuneStep measures it ----

CoarseSearch coarse;  // used on the link thread only, like the other search globals

void writePlanned(works* w, const TunerSetting& s)
{
    writeSetting(w, s.network, s.L, s.C);
}

TuneOutcome coarseState(works* w, int st)
{
    switch (st) {
    case TUNE_COARSE_START:
        if (carrierPresent(w)) {
            Clr_vTuneParam(w);
            coarse.start(static_cast<uint32_t>(std::max<int32_t>(0, w->frequency.load())));
            writePlanned(w, *coarse.pending());
            next(w);
        }
        break;
    case TUNE_COARSE_SETTLE:
        clk::sleepFor(5);
        cnttune.store(0);
        next(w);
        break;
    case TUNE_COARSE_SAMPLE:
        if (TuneStep(w))
            return TuneOutcome::Done;
        coarse.measured(tuneParam.swr);
        if (auto s = coarse.pending()) {
            writePlanned(w, *s);
        } else {
            TuneEnd(w);
            return TuneOutcome::Done;
        }
        break;
    default:
        break;
    }
    return TuneOutcome::Running;
}

// The start of one sample log line, shared by both kinds of sample.
std::string sampleLine(works* w)
{
    char buf[160];
    const TuneSample& t = tuneParam;
    int n = std::snprintf(buf, sizeof buf, "%d-%d) Err %sSWR %05.2f FWD %05.2f L %04d C %04d T %08x %s", cnttune.load(),
                          w->tuner.autoTuneState.load(), (w->meas.ampStatus2.load() & 2) ? "1 " : "0 ",
                          static_cast<double>(t.swr), static_cast<double>(t.fwd), t.L, t.C, t.word, networkMark(t.word));
    return std::string(buf, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

// The start of every sample: the amplifier's own high-SWR report counts as SWR 100, and
// the protection is cleared before the next poll (the decoder sends "CPFFFF;").
void takeSample(works* w)
{
    if (w->meas.ampStatus2.load() & 2) {
        w->meas.swr.store(100.0);
        int running = 1;
        w->tuner.autoTuneRunning.compare_exchange_strong(running, 2);
    }
    putSample(tuneParam, currentSetting(w));
}

} // namespace

float tuneBestSwr()
{
    return loadSwr(miglioretuneParam);
}

float tuneLatestSwr()
{
    return loadSwr(tuneParam);
}

int32_t TuneSampleLimit(int choice)
{
    return SWRTimeoutCICLI[std::clamp(choice, 0, 4)];
}

void tuneChooseCandidate(const float* samples, int count, int* network, int* cand)
{
    count = std::clamp(count, 0, kTuneRecord);
    int half = count / 2;
    int clLower = 0, clNot = 0;
    for (int i = 0; i < half; ++i) {
        if (samples[i] < samples[i + half])
            clLower++;
        else
            clNot++;
    }
    int from = clLower > clNot ? 0 : half;
    int to = clLower > clNot ? half : count;
    float low = 100.0f;
    int a = 0;
    for (int i = from; i < to; ++i) {
        if (samples[i] < low) {
            low = samples[i];
            a = i - from;
        }
    }
    *network = clLower > clNot ? TUNE_MODE_CL : TUNE_MODE_LC;
    *cand = a;
}

void CtrlNuovoTune()
{
    // A sample without power (SWR 0) says nothing about the match: it never becomes
    // the best, just as it never reaches the target.
    if (tuneParam.swr > 0.01f && tuneParam.swr < miglioretuneParam.swr)
        putSample(miglioretuneParam, tuneParam);
    for (int i = kTuneHistory - 1; i > 0; --i)
        vTuneParam[i] = vTuneParam[i - 1];
    vTuneParam[0] = tuneParam;
}

int TuneStep(works* w)
{
    takeSample(w);
    std::string line = sampleLine(w);
    cnttune.fetch_add(1);
    CtrlNuovoTune();
    char buf[96];
    std::snprintf(buf, sizeof buf, " SWResc  %05.2f SWR[1] %05.2f SWR[0] %05.2f\n",
                  static_cast<double>(w->cfg.targetSwr.load()), static_cast<double>(vTuneParam[1].swr),
                  static_cast<double>(vTuneParam[0].swr));
    line += buf;
    logErr("%s", line.c_str());

    if (w->tuner.sampleRecord && w->tuner.sampleCount >= 0 && w->tuner.sampleCount < kTuneRecord)
        w->tuner.swrSamples[w->tuner.sampleCount] = tuneParam.swr;
    w->tuner.sampleCount++;

    const float target = w->cfg.targetSwr.load();
    if (tuneParam.swr < target && tuneParam.swr > 0.01f) {
        logErr("ESC AUTO TUNE TARGET FOUND! %05.2f ( %01.4f) FOUND!\n", static_cast<double>(tuneParam.swr),
               static_cast<double>(tuneParam.swr));
        TuneEnd(w);
        return 1;
    }
    return 0;
}

void TuneStepComplete(works* w)
{
    takeSample(w);
    std::string line = sampleLine(w);
    line += "\n";
    logErr("%s", line.c_str());
    cnttune.fetch_add(1);
    if (tuneParam.swr > 0 && tuneParam.swr < miglioretuneParam.swr) {
        putSample(miglioretuneParam, tuneParam);
        logErr("MIGLIORE:SWR %05.2f L %04d C %04d\n", static_cast<double>(tuneParam.swr), tuneParam.L, tuneParam.C);
    }
}

void TuneEnd(works* w)
{
    const TuneSample b = miglioretuneParam;
    putSample(tuneParam, b);
    if (b.swr < kTuneNoSample) {
        w->meas.swr.store(b.swr);
        w->meas.pwrFwd.store(b.fwd);
    }
    // A best record that holds no setting (nothing measured since a reset) would send a
    // word without a network: the setting in use stays instead.
    if (b.word & TUNE_MODE_MASK) {
        WaitSemaforoTuneval(w);
        w->tuner.indIdx.store(b.L);
        w->tuner.capIdx.store(b.C);
        w->tuner.tuneWord.store(b.word);
        StopSemaforoTuneval(w);
    }
    logErr("miglioretuneParam %d-%d) SWR %05.2f FRW %05.2f L%4d C%4d T %08x %s (==>SWR %05.2f) TuneEnd\n",
           cnttune.load(), w->tuner.autoTuneState.load(), static_cast<double>(b.swr), static_cast<double>(b.fwd), b.L,
           b.C, b.word, networkMark(b.word), w->meas.swr.load());
}

void Clr_vTuneParam(works* w)
{
    logErr("TUNE CLEAR\n");
    putSample(tuneParam, kNoSample);
    putSample(miglioretuneParam, kNoSample);
    for (auto& h : vTuneParam)
        h = kNoSample;
}

void Clr_vTuneParam_fast(works* w)
{
    logErr("TUNE CLEAR\n");
    putSample(tuneParam, currentSetting(w));
}

TuneOutcome TuneTask(works* w)
{
    if (w->link.cmdFlush.load())
        return TuneOutcome::Running;
    if (cnttune.load() > TuneSampleLimit(w->cfg.autoTuneMaxCycles.load())) {
        logErr("%d max cicli-> esco\n", cnttune.load());
        TuneEnd(w);
        return TuneOutcome::SampleLimit;
    }
    const int st = w->tuner.autoTuneState.load();
    if (st >= TUNE_COARSE_START)
        return coarseState(w, st);
    if (st >= TUNE_TABLE_START)
        return tableState(w, st);
    if (st >= TUNE_FINE_START)
        return fineState(w, st);
    return sweepState(w, st);
}
