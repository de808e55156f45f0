// The few globals that act as shared state beside the record.
#pragma once
#include <atomic>

// Peak meter and meter scales (supervisory loop).
extern std::atomic<int> fattoremedia;
extern std::atomic<double> PeakDecrement;
extern std::atomic<int> PeakDecrementTime;
extern std::atomic<int> TimerPeakSec;
extern std::atomic<int> number_ofStep_meter_FWD;
extern std::atomic<int> number_ofStep_meter_REFL;
extern std::atomic<int> number_ofStep_meter_SWR;
extern std::atomic<int> number_ofStep_meter_PW;

// Long-press time of the front-panel buttons, seconds.
extern std::atomic<double> TIME_LONG_PRESS;

// First step of the tuning search.
extern std::atomic<int> StepTune1;

// Loading phase.
extern std::atomic<int> startInitThread;
extern std::atomic<int> waitVEK;

