// Record group of the alarm list: the active alarms, behind one lock, and the catalogue.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

inline constexpr int kAlarmCodes = 29;     // codes 0..28, each listed at most once

// Every alarm code by name, with its catalogue lines (the catalogue in alarmlist.cpp is
// indexed by these codes) and who raises it.
enum AlarmCode : int {
    ALARM_TEMP1_BACK = 0,         // "1-High temperature": board back below set point 1
    ALARM_HI_SWR = 1,             // "HI SWR error": status frame
    ALARM_TEMP1_HIGH = 2,         // "1-High temperature": board above set point 1
    ALARM_PWR_IN = 3,             // "PWR IN error": status frame, input overdrive
    ALARM_COMM = 4,               // "Comm warn ": the link gave up after its retries
    ALARM_REMOTE_USB = 5,         // "Remote warn Usb": USB receiver
    ALARM_AUDIO_NOT_FOUND = 6,    // "Audio not found": remote start without audio device
    ALARM_VEK_MODE = 7,           // "VEK mode not activated": remote start in the wrong use mode
    ALARM_VEK_EXTIO = 8,          // "VEK EXTIO warning": transceiver data link
    ALARM_AUDIO_READ = 9,         // "Audio read warning"
    ALARM_AUDIO_WRITE = 10,       // "Audio write warning"
    ALARM_WEBSOCKET = 11,         // "Web socket warning": catalogue only
    ALARM_TUNE_TIMEOUT = 12,      // "Auto Tune timeout"
    ALARM_TUNE_SWR = 13,          // "Auto Tune SWR warning"
    ALARM_TUNE_ABORTED = 14,      // "Auto Tune VEK aborts": supervisory loop
    ALARM_AMP_FAULT = 15,         // "Error" + the fault name: status frame
    ALARM_MICRO_RESET = 16,       // "Micro Reset warning": the controller was reset
    ALARM_CMD_NOT_AVAILABLE = 17, // "CMD not available": key dispatch
    ALARM_TUNE_MAX_SWR = 18,      // "Auto Tune Max SWR": end of a tune
    ALARM_BAND_STBY = 19,         // "Band warn StBy": status frame, fault bit 6
    ALARM_REMOTE_CAT = 20,        // "Remote warn Cat": remote CAT bridge
    ALARM_TEMP2_BACK = 21,        // "2-High temperature": heatsink back below set point 2
    ALARM_TEMP2_HIGH = 22,        // "2-High temperature": heatsink above set point 2
    ALARM_TEMP1_NEAR = 23,        // "2-Warning temperature": board near set point 1
    ALARM_TEMP2_NEAR = 24,        // "2-Warning temperature": heatsink near set point 2
    ALARM_DATALINK_OPEN = 25,     // "Error Open" + the data link port; cleared by the link
    ALARM_SOCKET_CLOSE = 26,      // "Error Soket Close": catalogue only
    ALARM_TEMP1_SENSOR = 27,      // "1-Sensor temp fault": board NTC open or shorted
    ALARM_TEMP2_SENSOR = 28,      // "2-Sensor temp fault": heatsink NTC open or shorted
};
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
    // run time). Readers take copies under it (copyAlarmList, copyAlarmDescriptor).
    std::mutex lock;
    int32_t alarmList[kAlarmCodes]{};           // filled from the front
    int alarmCount{};                           // valid entries of alarmList
    AlarmDescriptor alarmCatalogue[kAlarmCodes]{};
    std::atomic<uint8_t> alarmFlags{};
    std::atomic<int> alarmsMuted{};             // bit 0: raising does nothing
    std::atomic<int> commAlarmHold{};           // ms; while above 0 the communication alarm is held off
    std::atomic<int> errCmdPhase{};             // 0 idle, 1 reset queued, 2 reset sent
};
