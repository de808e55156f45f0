// The spectrum of the USB receiver: one buffer of I/Q samples, windowed (4-term
// Blackman-Harris), transformed by a radix-2 decimation-in-frequency FFT, turned into level
// bytes (dB + 192, 0 to 242), negative frequencies first, every second bin of the middle
// part, and sent to the remote client as "SP".
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

inline constexpr int kFftValues = 8192;         // floats in one receiver buffer (4,096 I/Q pairs)
inline constexpr int kFftMaxPoints = 4096;
inline constexpr int kFftLine2048 = 854;        // bytes sent for 2,048 points ("Enable1600:" '0')
inline constexpr int kFftLine4096 = 1706;       // bytes sent for 4,096 points
inline constexpr int kFftFirst2048 = 170;       // first reordered position sent
inline constexpr int kFftFirst4096 = 341;

// Transforms one buffer of `count` values (I, Q, I, Q, ...; values past `count` count as
// 0) at the size "Enable1600:" selects, leaves the line in w->trx.usb.fft.fftoutdec and,
// while a client is authorised, sends it. Runs on the VEKRead thread only. False when the
// transform's buffers could not be had: nothing is sent, and the stream must end.
bool fftCalc(const float* values, int count, works* w);

// Points of the transform and bytes of the line for the present "Enable1600:" flag.
int fftPoints(const works* w);
int fftLineLength(int points);

// The level byte of one bin from its unscaled transform output (`points` is N): the
// magnitude divided by N/2 in dB, cut toward zero, -192 dB and below 0, 51 dB and above 242
// (found by comparing powers with the whole-dB marks; the same bytes as the logarithm).
uint8_t fftLevelByte(double re, double im, int points);

// Where the line goes: the remote client's "SP" frame sequence. Tests and the benchmark
// replace it to take the line themselves.
extern void (*fftLineSink)(works* w, const uint8_t* line, int length);
