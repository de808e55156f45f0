// Record group of the system services: the network status that the status thread
// writes and the supervisory loop shows, the update state, the clock text, and the
// pacing of the host queries.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

inline constexpr int kLanStatusLen = 32;    // characters of the connection text, NUL included

// uiUpdateState values.
inline constexpr int UPDATE_NONE = 0;
inline constexpr int UPDATE_SOFTWARE = 1;           // newer software offered
inline constexpr int UPDATE_SOFTWARE_FIRMWARE = 2;  // newer software that needs newer firmware

struct NetGroup {
    std::atomic<int> lanInfoBusy{};     // 1 from the start of a status run until it ends
    std::atomic<time_t> lanInfoTime{};  // wall-clock end of the last status run
    std::atomic<int> uiUpdateState{};   // UPDATE_*
    std::atomic<int> webFwMajor{}, webFwMinor{};  // firmware offered by the update service

    // The connection text of the last status run. The status thread writes it while the
    // supervisory loop draws it: read it through copyLanStatus (system/netstatus.h).
    std::mutex statusLock;
    char lanStatusText[kLanStatusLen] = "No Conn";

    // Supervisory loop only.
    char dateTimeText[80]{};            // local clock text "%Y-%m-%d %H:%M:%S"
    time_t dateTimeSecond = -1;         // the second dateTimeText was made for
    int64_t tempReadNs = -1;            // monotonic time of the last temperature command
};
