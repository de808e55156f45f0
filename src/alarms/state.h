// Record group of the alarm list: the active alarms, behind one lock, and the catalogue.
#pragma once
#include <atomic>
#include <mutex>

struct AlarmGroup {
    std::mutex lock;                  // guards the list and its count; readers copy under it
    std::atomic<int> alarmsMuted{};
    std::atomic<int> commAlarmHold{}; // ms; while above 0 the communication alarm is held off
    std::atomic<int> errCmdPhase{};
};
