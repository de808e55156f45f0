// The amplifier's microcontroller as the simulator plays it: the state the commands set
// (antenna, attenuator, standby, tune word, thresholds, fan, general settings, memory
// pages) and the physics behind the status frame: drive power through the attenuator
// and the power stage gives forward power; the tuner's L network in front of the
// antenna impedance (which follows the frequency) gives the reflected power; powers
// become counts through the calibration law watts = k x counts^2; the heatsink warms with
// the dissipated power and cools through the fan; the "TS" thresholds set fault bits.
// No input or output here: the simulator and the tests feed it command texts.
#pragma once
#include "sim/ampmodel.h"

#include <complex>
#include <cstdint>
#include <string>
#include <string_view>

namespace ampsim {

// Constants of the model (printed by the simulator's --help).
inline constexpr double kKFwd = 5.156579e-6;   // W per count^2, forward sensor
inline constexpr double kKRefl = 3.3262754e-6; // reflected sensor
inline constexpr double kKIn = 5.5078103e-6;   // input sensor
inline constexpr double kLeak = 0.007;         // share of forward power the reflected sensor sees
inline constexpr double kGainDb = 16.0;        // power stage gain
inline constexpr double kEfficiency = 0.55;    // RF out / DC in
inline constexpr double kIdleAmps = 0.4;       // bias current while in line
inline constexpr double kAmbientC = 25.0;
inline constexpr double kHeatCapJK = 300.0;    // heatsink heat capacity
inline constexpr double kRthStillKW = 1.5;     // heatsink to air, fan stopped
inline constexpr double kRthFanKW = 0.25;      // heatsink to air, fan at 100 %
inline constexpr double kBoardTauS = 60.0;     // board sensor lag behind the heatsink
inline constexpr double kSwrFault = 3.0;       // SWR fault bit above this (with > 5 W out)
inline constexpr double kSwrWarn = 2.0;
inline constexpr double kCountsMax = 9999;     // four decimal digits in the frame
// Attenuator steps in dB: none, 2 dB pad, 3 dB pad, both.
inline constexpr double kAttDb[4] = {0.0, 2.0, 3.0, 5.0};

struct Options {
    int model = 60;               // 60 W or 120 W power stage (memory page 2)
    double freqHz = 14200000;
    double driveW = 0;
};

class Controller {
public:
    explicit Controller(const Options& o = {});

    // One command text from its first letter through ';' (no CRC). Returns the reply
    // text (no CRC), or "" when the controller does not answer (firmware update mode).
    std::string handle(std::string_view cmd);

    // Lets simulated time pass: temperatures follow the dissipated power.
    void advance(double seconds);

    // Control commands on the model (drive, freq, load, temp, fault, reset, state, best,
    // swr); "" when the word is not a model command.
    std::string control(const std::string& line);

    // The controller loses its settings and reports the reset (fault bit 7) until "MR0;".
    void reset();

    // Present physics.
    struct Reading {
        double pIn, pFwd, pRefl, swr, amps, dissW;
        int cIn, cFwd, cRefl, cCurrent;
    };
    Reading reading() const;
    std::complex<double> antennaImpedance() const;  // of the selected antenna at freqHz
    int faultBits() const;
    std::string statusText();                         // the "ST" reply

    // State the commands set (public for tests and the control interface).
    int model;
    double freqHz, driveW;
    int antenna = 1;              // "SA" 1..3
    int antennaPort = 0;          // "AN"
    int att = 0;                  // 0..3
    bool standby = false;         // "AB1"
    bool protection = false;      // "MP1"
    uint32_t tuneWord = 0x00010000;
    int ts[4] = {4095, 4095, 1500, 3700};  // input, forward, reflected, current thresholds
    int ps[4] = {0, 0, 0, 0};
    int gm[2] = {0, 0};
    int fanPercent = 0;
    int freqSensIn = 0, freqPeriod = 0;
    int rxFilter = 0;
    char genSettings[11] = "0000000000";
    double multiplier = 1.0;
    uint32_t freqTold = 0;        // last "FA"
    bool resetFlag = false;       // fault bit 7
    bool updating = false;        // after "MR1;": silent until reset
    int injectedFaults = 0;       // bits forced by the control interface
    bool loadFixed[3] = {false, false, false};
    std::complex<double> load[3];
    double heatsinkC = kAmbientC, boardC = kAmbientC;
    // Counts a failed sensor reads instead of its temperature: 4095 open, 0 shorted, -1 none.
    int boardFault = -1, heatsinkFault = -1;
    double peakFwdW = 0;          // highest forward power since the last status
    std::string version = "1.02.03";
    std::string serial = "HFAMP-SIM-0001";
    std::string info = "simulated controller";
    char region = '0';
    unsigned long commands = 0;
};

// NTC reading of a temperature (the inverse of the station's table).
int countsForTemp(double celsius);

} // namespace ampsim
