// Record group of the system services (network information).
#pragma once
#include <atomic>
#include <ctime>

struct NetGroup {
    std::atomic<int> lanInfoBusy{};
    std::atomic<time_t> lanInfoTime{};
    char dateTimeText[80]{};          // local clock text "%Y-%m-%d %H:%M:%S"
};
