// The settings file /opt/set/setup.txt: the typed twins of its rows, and the four
// operations that set defaults, read it and write it back.
#pragma once
#include <atomic>
#include <cstdint>

struct works;

// Typed settings that belong to no other group. A row's typed twin is the live value;
// the setup-block cell is only its textual form, regenerated before every write.
struct SettingsGroup {
    std::atomic<int> antennaIdx{};        // selected antenna 0..2 ("NumAntenna: " 1..3)
    std::atomic<int> pwrPeakEnable{};
    std::atomic<int> tempMode{};          // 0 Celsius, 1 Fahrenheit on screen
    std::atomic<int> freqSensIn{};
    std::atomic<int> freqPeriodTime{};
    std::atomic<int> attIdx{};            // input attenuator step 0..3
    std::atomic<int> attTuneIdx{};        // attenuator step used while tuning
    std::atomic<float> targetSwr{};       // 0 = off
    std::atomic<int> viewTimeStr{};
    std::atomic<int> viewTemp{};
    std::atomic<float> alarmSetP1{};      // first temperature alarm set point, degrees
    std::atomic<float> alarmSetP2{};
    std::atomic<int> autoTuneMaxCycles{};
    std::atomic<int> powerUnitsDbm{};
    std::atomic<int> saveScreenIdx{};
    std::atomic<uint8_t> autoTuneEnable{}; // flag byte, changed with atomic bit operations
    std::atomic<int> fftDivide{};
    std::atomic<int> maxTempAllowed{};
    std::atomic<double> plotOffset{};
    std::atomic<int> plotRefLevel{};
    std::atomic<int> plotRefPos{};
    std::atomic<int> plotPointDiv{};
    std::atomic<uint8_t> atuInstalled{};
    std::atomic<int> bankIdx{};
    std::atomic<int> maxBanks{};
    std::atomic<int> opusBitrate{};
    std::atomic<int> tcpPort{};
    std::atomic<int> audioBuffers{};
};

// "TcpPort: " takes any TCP port; anything else keeps the value the station has.
inline constexpr int kTcpPortMin = 1;
inline constexpr int kTcpPortMax = 65535;

// The installation's own remote-access pass phrase: the first line of this file (at most
// 12 characters), which should be readable by root only. Without it the default applies.
inline constexpr const char* kRemotePassFile = "/etc/hfamp/remote-pass";

// Non-zero record defaults and the shared globals' defaults; `running` becomes 1.
void InitGlobalVar(works* w);
// InitGlobalVar, the pass phrase, then every setup cell to its default.
void initSetup(works* w);
// Defaults, then the file over them; a missing or unreadable file is written from the
// defaults at once. Logs every setting (information) after a successful read.
void readSetup(works* w);
// Regenerates the cells from the typed fields and replaces the file, between the
// read-write and read-only remounts of /opt/set; a text made after this one and already
// on disk is left there.
void writeSetup(works* w);
// The same text, made now, written by the file writer: for a key whose amplifier command
// must not wait for the remounts. Of texts handed over in a burst only the last is written.
void writeSetupLater(works* w);
