// Record groups owned by the amplifier controller link: the link itself (command ring,
// retries, command parameters), the measurements decoded from its replies, and the
// thermal control.
#pragma once
#include "core/queue.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr int kCmdQueueSlots = 30;

inline constexpr int kLinFrameMax = 500;             // reply characters before the buffer restarts

struct LinkGroup {
    std::atomic<int> linFD{-1};                       // open controller port, -1 closed
    // State of the link thread: the code of the next command to send, or LIN_WAIT,
    // LIN_DECODE, LIN_UPDATE. Only the link thread changes it.
    std::atomic<int> linearProcessStatus{LIN_ST};
    std::atomic<int32_t> cmdQueue[kCmdQueueSlots]{};  // 0 = empty slot
    std::atomic<int> cmdQueueRd{};                    // next slot to take
    std::atomic<int> cmdQueueWr{};                    // next slot to fill
    std::mutex cmdAppendLock;                         // keeps two producers from interleaving
    std::atomic<int> cmdRefused{};                    // codes refused because the ring stayed full
    std::atomic<int> linkRunning{};                   // 1 while the link thread's loop runs
    std::atomic<uint8_t> cmdFlush{};
    char expectPrefix[3]{};
    int lastCmd{};
    std::atomic<int> retryCount{}, retryTotal{}, retryStops{};
    std::atomic<int> tsThresholds[4]{};               // "TS" limits
    std::atomic<int> tsBand{};
    std::atomic<int> psPar[4]{};                      // "PSpar1: ".."PSpar4: " -> [0]..[3]
    std::atomic<int> gmPar1{}, gmPar2{};
    char genSettings[11]{};                           // "GS" general settings, 10 characters
    std::atomic<double> powerMultiplier{};
    std::atomic<int> microResetFlags{};
    std::atomic<unsigned> statusCount{};              // status replies decoded since start
};

struct MeasGroup {
    std::atomic<double> pwrIn{}, pwrFwd{}, pwrRefl{}, pwrFwdPeak{}, swr{};
    std::atomic<int> rawIn{}, rawFwd{}, rawRefl{}, rawCurrent{};
    std::atomic<double> tempBoard{}, tempHeatsink{};
    std::atomic<int> ampStatus1{}, ampStatus2{}, ampFaults{};
    std::atomic<int> standby{}, attReported{}, antennaPort{};
    std::atomic<int32_t> measuredFreq{};

    // Bit 0 of the second status nibble: the amplifier carries power.
    bool transmitting() const { return (ampStatus2.load() & 1) != 0; }
};

// One row of the fan table: from this temperature up, this fan percentage.
struct FanRow {
    float temp;
    int percent;
};

// Bits of ThermalGroup::sensorFault.
inline constexpr uint32_t kSensorBoard = 1, kSensorHeatsink = 2;

struct ThermalGroup {
    std::atomic<int> fanPercent{}, fanPercentSent{};  // wanted / last commanded (-1 none yet)
    std::atomic<int> cpuFanPercent{}, cpuFanTemp{};   // CPU cooling settings
    std::atomic<int> hysteresis1{}, hysteresis2{};
    std::atomic<int> logTempEnable{};
    std::atomic<int> cpuFanWanted{}, cpuFanSent{};
    std::atomic<uint8_t> fanCmdPending{};             // a fan command is queued, not yet sent
    std::atomic<bool> fanForced{};                    // the fan runs full for a sensor fault
    std::atomic<int> fanLastSent{};                   // value of the last fan command sent
    std::atomic<float> cpuTemp{}, gpuTemp{};          // processor temperatures, degrees
    std::atomic<uint8_t> logTempActive{};             // periodic temperature logging runs
    double logTempElapsed{};                          // ms since the last periodic line (timer thread only)
    std::atomic<uint32_t> protectedWhileMuted{};      // bit per alarm code: protection sent while muted
    std::atomic<uint32_t> sensorFault{};              // kSensorBoard | kSensorHeatsink: reading out of range
    std::atomic<uint32_t> standbyHold{};              // bit per alarm code: holds the amplifier in standby
    std::atomic<bool> inLineBeforeHold{};             // the amplifier was in line when the hold began
    // Loaded once at start-up, before any thread that reads it; never changed after.
    std::vector<FanRow> fanTable;
};
