// The automatic tuning search: three state machines (sweep, table-guided, fine) driven by
// the amplifier's status replies. Each call of TuneTask takes the SWR measured for the
// setting sent after the previous call, then chooses the next setting; the link thread
// sends the tune word after every call.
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

// First states of the three procedures.
inline constexpr int kTuneStateSweep = 0;
inline constexpr int kTuneStateFine = 200;
inline constexpr int kTuneStateTable = 450;

// One search step; called by the reply decoder for every status reply while a search
// runs (autoTuneRunning 1). The caller then sends the tune word (command 11).
void TuneTask(works* w);
// Takes a sample and keeps the history; 1 when the target SWR was reached (the search
// has then been ended and stored), else 0.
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
float TuneBestSwr();
// The SWR of the latest sample, safe to read from any thread.
float TuneLatestSwr();
// The sample limit for an "AutoTuneMaxCicli:" choice (out-of-range choices use the
// nearest one).
int32_t TuneSampleLimit(int choice);

// The network and candidate choice of the table-guided search over its recorded SWR
// values (the CL candidates, then the LC candidates): network 1 (CL) when CL is lower in
// more pairs, else 2 (LC); cand is the index within that half of its lowest value.
void TuneChooseCandidate(const float* samples, int count, int* network, int* cand);
