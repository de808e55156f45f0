// Model of the maker's transceiver as its serial data link shows it: the state of the set
// (VFOs, modes, transmit, antenna, audio and receiver settings) and the two messages it
// streams, a parameter message and a spectrum of the band around the frequency. Pure
// functions of the state, deterministic, kept apart from the wire and fault side
// (sim/trx.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace trxmodel {

inline constexpr int kParamLen = 31;       // a full parameter message
inline constexpr int kSpectrumLen = 1194;  // bins 0 .. 1023 carry the band
inline constexpr int kBins = 1024;
inline constexpr int kCentreBin = 512;     // the operating frequency
inline constexpr double kBinHz = 187.5;    // 1024 bins over 192 kHz
inline constexpr int kLevelOffset = 192;   // level byte = dBm + 192

struct State {
    int32_t freqA = 14070000, freqB = 7100000;  // Hz
    bool vfoB = false;                          // VFO B selected
    int modeA = 1, modeB = 1;                   // 0 .. 15
    bool tx = false;                            // transmitting
    bool tuneCarrier = false;                   // the transmission is a tune carrier
    int antenna = 1;                            // 1 .. 3; 0: none selected
    int audioTarget = 0;                        // 0 main, 1 auxiliary, 2 side tone
    bool remoteAudio = true;
    int volume = 60, volumeAux = 40, volumeSide = 5;  // 0 .. 127
    int squelch = 2;                            // 0 .. 15, 0 open
    int nr = 0, nb = 0;                         // 0 .. 15, 0 off
    bool att = false, lp = false;
    int pitch = 600;                            // CW pitch, Hz (0 .. 4095)
    int shift = 0;                              // IF shift, Hz (signed 20 bits)
};

int32_t currentFreq(const State& s);
int currentMode(const State& s);

// The parameter message for one VFO (B when `vfoB`), header included.
std::vector<uint8_t> parameterMessage(const State& s, bool vfoB);
// The spectrum message at time step `tick` (the noise moves, the carriers stay put),
// header included.
std::vector<uint8_t> spectrumMessage(const State& s, uint32_t tick);
// The 6-byte header of a message of `type` and sub-type character `sub`.
std::vector<uint8_t> header(int type, char sub, int length);

// The carriers on the band: absolute frequency (Hz) and level (dBm) of each one that is
// within the spectrum around `centre`. They sit at fixed frequencies, so tuning the set
// moves them across the picture.
struct Carrier {
    int32_t hz;
    int dbm;
};
std::vector<Carrier> carriersAround(int32_t centre);

// One line describing the state, for the "status" command.
std::string describe(const State& s);

} // namespace trxmodel
