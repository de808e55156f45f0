// Record group of the station configuration: use mode, the current bank row, and the
// tables behind band following.
#pragma once
#include <atomic>
#include <cstdint>

struct StationGroup {
    std::atomic<int32_t> lastFrequency{};
    std::atomic<int> modeWorkIdx{};   // 0 generic, 1 the maker's transceiver, 2 FT-817; -1 unset
    std::atomic<int> bankRowIdx{};
};
