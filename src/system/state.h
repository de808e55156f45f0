// Record group of the system services (network information).
#pragma once
#include <atomic>
#include <ctime>

struct NetGroup {
    std::atomic<int> lanInfoBusy{};
    std::atomic<time_t> lanInfoTime{};
};
