// Storage of the shared globals.
#include "core/globals.h"

std::atomic<int> fattoremedia{};
// The settings file carries this times ten, so 10 there loads as 1.0.
std::atomic<double> PeakDecrement{};
std::atomic<int> PeakDecrementTime{};
std::atomic<int> TimerPeakSec{};
// These four step counts start at 0; InitGlobalVar sets each to 60.
std::atomic<int> number_ofStep_meter_FWD{};
std::atomic<int> number_ofStep_meter_REFL{};
std::atomic<int> number_ofStep_meter_SWR{};
std::atomic<int> number_ofStep_meter_PW{};
std::atomic<double> TIME_LONG_PRESS{};
std::atomic<int> StepTune1{};
std::atomic<int> startInitThread{};
std::atomic<int> waitVEK{};
