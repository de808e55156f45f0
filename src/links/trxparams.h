// The transceiver parameter block and the spectrum plot buffer: what the data link
// decodes from the maker's transceiver and hands to the supervisory loop, the screens
// and the USB receiver. Both are written only by the data link thread, under serMut;
// readers take copies through the functions below and never hold the lock themselves.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

// 52 signed 32-bit values in the transceiver's own order (208 bytes). Levels that the
// set can switch off hold the negated last level while off (see storeParameters).
struct TrxParams {
    int32_t b0Bit6;       // 1 while the set transmits
    int32_t selB, msgB;   // VFO B selected; this message was about VFO B
    int32_t curFreq, rxFreq, freqA, freqB, freqAlt, prevFreq, lastFreq;  // Hz
    int32_t b9Bit6, b9Bit5, b9Bit4;
    int32_t curMode, rxMode, modeA, modeB;
    int32_t audioTarget;  // 0 main volume, 1 auxiliary, else side tone
    int32_t b10Bit3, b10Bit2, b10Bit1;
    int32_t reserved;     // always 0
    int32_t remoteAudio;  // +1 audio to the remote side, -1 not
    int32_t squelch;
    int32_t b12Bit2, level13, level12a, level12b, combinedLevel;
    int32_t nr, nb;
    int32_t b13Bit5, b13Bit4;
    int32_t b16Value, b17Value, b18Value, b19High, b19Low;
    int32_t att, lp, an;  // an: the set's antenna (1 .. 3), level rule while none
    int32_t b20Bit0;
    int32_t volume, volumeAux, volumeSide;
    int32_t modeShift;    // 0 to 4095
    int32_t b21Value;
    int32_t freqShift;    // signed 20 bits
    int32_t b11Bit5, b11Bit4;
    int32_t altSlot, b0Bits23;
};
static_assert(sizeof(TrxParams) == 208, "the parameter block is 52 values of 32 bits");

// Spectrum bins the plot shows: bins 85 to 938 of the transceiver's spectrum, in dB.
inline constexpr std::size_t kPlotBins = 854;

// Copies the parameter block out under serMut. On a lock failure the message is logged
// and `destination` is left as it was.
void getParameters(TrxParams* destination, works* w);

// The block's `lp` (receiver LP filter level), read under serMut; 0 when no block exists.
int32_t getParamLp(works* w);

// Copies the kPlotBins plot levels out under serMut (the start of the spectrum block's
// plot array). Returns false, leaving `out` alone, when the record has no spectrum block.
bool getPlotSpectrum(works* w, float (&out)[kPlotBins]);

// Notes that a new spectrum is in the plot buffer, now.
void markSpectrumStored(works* w);

// Milliseconds since the last spectrum was stored; -1 when none came since start.
long long spectrumAgeMs(const works* w);
