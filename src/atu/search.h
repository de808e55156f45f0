// The automatic tuning search: its state machines (sweep, table-guided, fine, coarse-to-
// fine) driven by the amplifier's status replies. Each call of TuneTask takes the SWR
// measured for the setting sent after the previous call, then chooses the next setting and
// says whether the search is over; the link thread sends the tune word after every call.
#pragma once
#include <atomic>
#include <cstdint>

struct works;

// One measured setting.
struct TuneSample {
    float swr;      // SWR measured for the setting (1..100; 0 without power)
    float fwd;      // forward power measured at the same time
    int32_t L;      // L step of the setting
    int32_t C;      // C step of the setting
    uint32_t word;  // tune word of the setting
};

inline constexpr int kTuneHistory = 10;
inline constexpr int kTuneRecord = 10;     // SWR values the table-guided search records
inline constexpr float kTuneNoSample = 999.0f;  // SWR of a best record that holds no sample

// Search globals, used on the link thread. The best record's SWR and the sample counter
// are also read by the thread that ends a search (key dispatch, supervisory loop), so
// those two go through atomics.
extern TuneSample tuneParam;                    // the latest sample
extern TuneSample miglioretuneParam;            // the best sample so far (lowest SWR)
extern TuneSample vTuneParam[kTuneHistory];     // history, entry 0 the newest
extern std::atomic<int32_t> cnttune;            // samples taken; candidate index
extern int32_t cnttunefine;                     // bounds the one-step downward sweeps
extern const int32_t SWRTimeoutCICLI[5];        // sample limits by "AutoTuneMaxCicli:"

// The states of the three procedures (autoTuneState; the sample log lines show the
// number). Each procedure starts at its first state and mostly steps to the next one;
// "B" is the C-L network, "A" the L-C network.
enum TuneState : int {
    // Sweep: raise L, then C on each network, then settle L around the best sample.
    TUNE_SWEEP_START = 0,
    TUNE_SWEEP_CLEAR = 1,          // clear the history, start from C-L with both steps 0
    TUNE_SWEEP_WAIT_CARRIER = 2,
    TUNE_SWEEP_L_UP = 3,           // raise L in steps of 4 until the SWR gets worse
    TUNE_SWEEP_L_DOWN = 4,         // back down one step at a time
    TUNE_SWEEP_C_UP_B = 5,         // raise C on the C-L network
    TUNE_SWEEP_C_DOWN_B = 6,       // back down, then move to the L-C network
    TUNE_SWEEP_C_START_A = 7,      // first C step on the L-C network
    TUNE_SWEEP_C_UP_A = 8,         // raise C on the L-C network
    TUNE_SWEEP_C_DOWN_A = 9,       // back down, then apply the best sample
    TUNE_SWEEP_L_UP_LAST = 10,     // raise L in steps of 2 around the best sample
    TUNE_SWEEP_L_DOWN_LAST = 11,   // back down, then apply the best sample
    TUNE_SWEEP_END = 12,
    // Fine: one step at a time around the setting in use, C up and down, then L.
    TUNE_FINE_START = 200,
    TUNE_FINE_SETTLE = 201,
    TUNE_FINE_C_UP = 202,
    TUNE_FINE_C_DOWN = 203,
    TUNE_FINE_L_UP = 204,
    TUNE_FINE_L_DOWN = 205,
    TUNE_FINE_END = 206,
    // Table-guided: the calibration row's candidates on both networks, the best one
    // chosen, then a climb in the row's step around it.
    TUNE_TABLE_START = 450,        // find the row; without candidates fall back to the sweep
    TUNE_TABLE_SETTLE = 451,
    TUNE_TABLE_FIRST = 452,        // the first candidate on the C-L network, recording on
    TUNE_TABLE_CANDIDATES_B = 453, // the candidates on the C-L network
    TUNE_TABLE_SWITCH_A = 454,     // the first candidate on the L-C network
    TUNE_TABLE_CANDIDATES_A = 455, // the candidates on the L-C network
    TUNE_TABLE_CHOOSE = 456,       // choose the best candidate from the recorded samples
    TUNE_TABLE_L_UP = 457,         // climb: L up, L down, C down, C up
    TUNE_TABLE_L_DOWN = 458,
    TUNE_TABLE_C_DOWN = 459,
    TUNE_TABLE_C_UP = 460,
    TUNE_TABLE_JUMP = 461,         // not good enough yet: jump L further and look again
    TUNE_TABLE_JUMP_BACK = 462,
    TUNE_TABLE_END = 463,
    // Coarse-to-fine: where no calibration row gives candidates, a grid over both networks
    // scaled to the frequency, then a descent in halving steps (atu/coarse.h).
    TUNE_COARSE_START = 470,       // wait for the carrier, then the first grid setting
    TUNE_COARSE_SETTLE = 471,
    TUNE_COARSE_SAMPLE = 472,      // one sample a call until the planner has ended
};

// What a search step leaves for its caller to do. The search only chooses settings; ending
// it (storing, the alarms, the protection) is the tuning control's.
enum class TuneOutcome {
    Running,      // the search goes on with the setting just chosen
    Done,         // the search has ended on its best setting: end it and store the result
    SampleLimit,  // the sample limit was reached first (best setting applied): end it
                  // without storing, raise the alarm, switch the protection on
};

// One search step for the latest status reply while a search runs (autoTuneRunning 1);
// the caller acts on the outcome, then sends the tune word (command 11).
TuneOutcome TuneTask(works* w);
// Takes a sample and keeps the history; 1 when the target SWR was reached (the best
// setting is then applied, and the step ends the search), else 0.
int TuneStep(works* w);
// Takes a sample for the fine search: best-so-far only, no history, no target test.
void TuneStepComplete(works* w);
// Best-so-far update and history shift for the latest sample.
void CtrlNuovoTune();
// Applies the best sample: the word, the cached steps and the meters.
void TuneEnd(works* w);
// Resets the latest, best and history samples to "no sample".
void Clr_vTuneParam(works* w);
// Sets the latest sample from the current measurement and setting.
void Clr_vTuneParam_fast(works* w);

// The best SWR of the running or last search, safe to read from any thread.
float tuneBestSwr();
// The SWR of the latest sample, safe to read from any thread.
float tuneLatestSwr();
// The sample limit for an "AutoTuneMaxCicli:" choice (out-of-range choices use the
// nearest one).
int32_t TuneSampleLimit(int choice);

// The network and candidate choice of the table-guided search over its recorded SWR
// values (the CL candidates, then the LC candidates): network 1 (CL) when CL is lower in
// more pairs, else 2 (LC); cand is the index within that half of its lowest value.
void tuneChooseCandidate(const float* samples, int count, int* network, int* cand);
