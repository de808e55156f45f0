// Record group of the system services (network information).
#pragma once
#include <atomic>
#include <ctime>

struct NetGroup {
    std::atomic<int> lanInfoBusy{};
    std::atomic<time_t> lanInfoTime{};
    char dateTimeText[80]{};          // local clock text "%Y-%m-%d %H:%M:%S"
    // The update check: 0 nothing newer, 1 newer software offered, 2 newer software
    // that first needs the firmware version webFwMajor.webFwMinor.
    std::atomic<int> uiUpdateState{};
    std::atomic<int> webFwMajor{}, webFwMinor{};
};
