// Record group of the alarm list: the active alarms, behind one lock, and the catalogue.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr int kAlarmCodes = 27;     // codes 0..26, each listed at most once
inline constexpr int kAlarmLineLen = 30;   // characters of one catalogue text line

// Level bits of a catalogue entry.
inline constexpr uint8_t ALARM_LEVEL_ERROR = 0x01;      // red key instead of orange
inline constexpr uint8_t ALARM_LEVEL_PROTECTION = 0x02; // needs a bias reset
inline constexpr uint8_t ALARM_LEVEL_TEMPORARY = 0x04;  // cleared by the error key

// Bits of alarmFlags.
inline constexpr uint8_t ALARM_FLAG_PROTECTION = 0x01;  // a protection alarm is pending
inline constexpr uint8_t ALARM_FLAG_DISPLAY_CLR = 0x02; // display errors cleared after a reset
inline constexpr uint8_t ALARM_FLAG_TEMPORARY = 0x04;   // a temporary warning is pending

struct AlarmDescriptor {
    uint8_t level;
    char line1[kAlarmLineLen + 1];
    char line2[kAlarmLineLen + 1];
};

struct AlarmGroup {
    // Guards alarmList, alarmCount and the catalogue texts (two second lines change at
    // run time). Readers take copies under it (CopyAlarmList, CopyAlarmDescriptor).
    std::mutex lock;
    int32_t alarmList[kAlarmCodes]{};           // filled from the front
    int alarmCount{};                           // valid entries of alarmList
    AlarmDescriptor alarmCatalogue[kAlarmCodes]{};
    std::atomic<uint8_t> alarmFlags{};
    std::atomic<int> alarmsMuted{};             // bit 0: raising does nothing
    std::atomic<int> commAlarmHold{};           // ms; while above 0 the communication alarm is held off
    std::atomic<int> errCmdPhase{};             // 0 idle, 1 reset queued, 2 reset sent
};
