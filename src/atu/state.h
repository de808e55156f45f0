// Record group of the antenna tuner: the tune word and its busy flag, the search state
// and the tuner memory tables.
#pragma once
#include <atomic>
#include <cstdint>

struct TunerGroup {
    std::atomic<uint32_t> tuneWord{};
    std::atomic<int> atuBypass{};
    std::atomic<uint8_t> tunevalBusy{};   // taken with one indivisible test-and-set
    std::atomic<int> autoTuneRunning{};
};
