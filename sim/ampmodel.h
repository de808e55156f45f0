// Physical model of the amplifier's antenna tuner for the simulators and the tuning
// report: an L network of binary-weighted inductor and capacitor steps, set by the tune
// word, in front of an antenna impedance. It gives the impedance the amplifier sees,
// the SWR and the reflected share of the power, and, as the yardstick for the automatic
// search, the best SWR reachable anywhere on the L/C grid. Pure functions, deterministic.
#pragma once
#include <complex>
#include <cstdint>
#include <vector>

namespace ampmodel {

// Constants of the network (also printed by the simulator's --help).
inline constexpr double kLStepH = 0.025e-6;  // inductor step weight 1: 25 nH (L 0..12.775 uH)
inline constexpr double kCStepF = 6.0e-12;   // capacitor step weight 1: 6 pF (C 0..3.066 nF)
inline constexpr double kLStrayH = 0.04e-6;  // wiring inductance in series with the coil
inline constexpr double kCStrayF = 8.0e-12;  // relay and wiring capacitance of the shunt arm
inline constexpr double kCoilQ = 150.0;      // coil loss: series resistance X_L / Q
inline constexpr double kZ0 = 50.0;          // the amplifier's design impedance
inline constexpr double kSwrMax = 100.0;     // the amplifier reports no SWR above this

// Network arrangements as the tune word names them.
enum Network : int { NET_BYPASS = 0, NET_CL = 1, NET_LC = 2 };

// A setting of the tuner: network and the two step numbers 0..511.
struct Setting {
    int network;
    int L;
    int C;
};

// The setting a tune word selects (a word without a network bit, or with more than one,
// leaves the tuner bypassed).
Setting settingFromWord(uint32_t word);

// "CL": the capacitor shunts the transmitter side, the coil runs to the antenna (lifts a
// low antenna resistance). "LC": the coil comes first and the capacitor shunts the
// antenna side (brings a high resistance down). Bypass: the antenna directly.
std::complex<double> inputImpedance(const Setting& s, double freqHz, std::complex<double> load);

// SWR of an impedance against 50 ohms, capped at kSwrMax.
double swrOf(std::complex<double> z);

// Reflected share of the forward power, |gamma| squared.
double reflectedShare(std::complex<double> z);

// SWR that a setting gives on a load at a frequency.
double swrFor(const Setting& s, double freqHz, std::complex<double> load);

// The best setting of the whole grid (both networks, every L and C, and bypass).
struct Best {
    Setting setting;
    double swr;
};
Best bestReachable(double freqHz, std::complex<double> load);

// A test load: an antenna impedance at an operating frequency.
struct Load {
    const char* name;
    int32_t freqHz;
    double r;
    double x;
};

// The catalogue of loads the tuning search is proven against: resistive and reactive,
// low and high, spread over 160 m to 6 m.
const std::vector<Load>& tuneLoads();

// A second catalogue the searches were not tuned on, chosen by physics: every band from
// 160 m to 6 m, resistive loads from 5 to 600 ohms, reactances up to +-j300 ohms, and the
// feed-point impedances of common antennas (dipoles, verticals, end-fed, loops, Yagis,
// short mobile whips), so that a gain on one catalogue is checked on the other.
const std::vector<Load>& checkLoads();

} // namespace ampmodel
