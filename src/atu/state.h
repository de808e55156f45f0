// Record group of the antenna tuner: the tune word and its busy flag, the search state
// and the tuner memory tables.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

// One slot of a tuner memory table: the setting stored for one frequency slot.
struct TuneSlot {
    uint8_t valid;  // non-zero when the slot holds a setting
    uint8_t mode;   // network mode: 0 none, 1 CL, 2 LC, 3 bypass
    int16_t L;      // inductor step 0..511
    int16_t C;      // capacitor step 0..511
};

inline constexpr int kTuneMemSlots = 5000;   // addressable slots 0..4999 per antenna
inline constexpr int kTuneMemTables = 3;     // one table per antenna

// Bits of tuner.manualTxFlags, the tune-carrier requests of manual tuning. The data link
// thread sends the request and clears MTX_REQUEST.
inline constexpr uint8_t MTX_REQUEST = 0x01;        // a carrier command is wanted
inline constexpr uint8_t MTX_CARRIER_ON = 0x02;     // ... "TU120;TX2;" (clear: "RX;")
inline constexpr uint8_t MTX_ANTENNA_ASKED = 0x10;  // antenna command sent to the controller
inline constexpr uint8_t MTX_ANTENNA_SET = 0x20;    // ... and its "AN" answer came back

struct TunerGroup {
    std::atomic<uint32_t> tuneWord{};
    std::atomic<int32_t> capIdx{};        // C step 0..511, cached from the word
    std::atomic<int32_t> indIdx{};        // L step 0..511, cached from the word
    std::atomic<uint8_t> networkMode{};   // 0 none, 1 CL, 2 LC, 3 bypass
    std::atomic<int> atuBypass{};
    std::atomic<uint8_t> tunevalBusy{};   // taken with one indivisible test-and-set
    std::atomic<int> autoTuneRunning{};

    // Automatic search and its start and stop. The plain fields from sampleRecord on
    // are touched only on the link thread, inside the reply decoding.
    std::atomic<int32_t> autoTuneState{};  // state of the search procedure
    std::atomic<int32_t> fineTune{};       // 1: the TUNE key asked for a fine search
    std::atomic<int32_t> txFromTransceiver{}; // 1 while the transceiver reports transmission
    std::atomic<int32_t> autoStartDelay{}; // supervisory passes before an automatic start
    std::atomic<uint8_t> manualTxFlags{};  // tune-carrier requests of the manual tuning (MTX_*)
    std::atomic<int32_t> tuneCalRow{-1};   // calibration row of a table-guided search
    int32_t sampleRecord{};                // 1 while the table-guided search records SWR
    int32_t sampleCount{};
    float swrSamples[10]{};
    int32_t climbPasses{};
    int32_t fineStepsC{}, fineStepsL{};

    // Tuner memory of the current bank, one table per antenna. The lock is held only
    // for a slot copy, a segment scan or a whole-table load, never around file writes.
    std::mutex tuneMemLock;
    TuneSlot tuneMem[kTuneMemTables][kTuneMemSlots]{};
};
