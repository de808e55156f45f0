// The transceiver's messages, encoded as the station's data link reads them.
#include "trxmodel.h"

#include <cmath>
#include <cstdio>

namespace trxmodel {

namespace {

uint8_t digit(unsigned v)
{
    return static_cast<uint8_t>(0x30 + (v & 0xF));
}

// `n` hexadecimal digit characters, most significant first.
void putDigits(std::vector<uint8_t>& out, uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i)
        out.push_back(digit(v >> (4 * i)));
}

uint32_t mix(uint32_t x)
{
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

int clampi(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

} // namespace

int32_t currentFreq(const State& s)
{
    return s.vfoB ? s.freqB : s.freqA;
}

int currentMode(const State& s)
{
    return s.vfoB ? s.modeB : s.modeA;
}

std::vector<uint8_t> header(int type, char sub, int length)
{
    std::vector<uint8_t> h{static_cast<uint8_t>(type), static_cast<uint8_t>(sub)};
    for (int i = 0; i < 4; ++i)
        h.push_back(digit(static_cast<unsigned>(length) >> (4 * i)));  // least significant first
    return h;
}

std::vector<uint8_t> parameterMessage(const State& s, bool vfoB)
{
    std::vector<uint8_t> m = header(1, '1', kParamLen);
    // Byte 0: transmit (bit 6), VFO B selected (5), this message is for VFO B (4); the
    // alternate slot (bit 0) and bits 2-3 are not used by this set.
    m.push_back(static_cast<uint8_t>((s.tx ? 0x40 : 0) | (s.vfoB ? 0x20 : 0) | (vfoB ? 0x10 : 0)));
    putDigits(m, static_cast<uint32_t>(vfoB ? s.freqB : s.freqA), 8);
    m.push_back(static_cast<uint8_t>(0x80 | ((vfoB ? s.modeB : s.modeA) & 0x0F)));
    m.push_back(static_cast<uint8_t>(0x40 | ((s.audioTarget & 3) << 4) | (s.remoteAudio ? 1 : 0)));
    m.push_back(static_cast<uint8_t>(0x40 | (s.squelch & 0x0F)));
    // Bytes 12-13: AGC and preamp levels as the set reports them (fixed here).
    m.push_back(0x80 | (2 << 3) | 1);
    m.push_back(0x40 | 3);
    m.push_back(digit(static_cast<unsigned>(s.nr)));
    m.push_back(digit(static_cast<unsigned>(s.nb)));
    // Bytes 16-19: filter settings (fixed here).
    m.push_back(0x60 | 5);
    m.push_back(0x60 | 6);
    m.push_back(0x30 | 1);
    m.push_back(0x60 | (3 << 2) | 1);
    // Byte 20: attenuator, LP, the antenna (bits 1-2).
    m.push_back(static_cast<uint8_t>(0x40 | (s.att ? 0x10 : 0) | (s.lp ? 0x08 : 0) | ((s.antenna & 3) << 1)));
    m.push_back(211);  // byte 21: value 0
    int vol = s.audioTarget == 0 ? s.volume : s.audioTarget == 1 ? s.volumeAux : s.volumeSide;
    m.push_back(static_cast<uint8_t>(clampi(vol, 0, 127)));
    putDigits(m, static_cast<uint32_t>(clampi(s.pitch, 0, 4095)), 3);
    putDigits(m, static_cast<uint32_t>(s.shift) & 0xFFFFF, 5);
    return m;
}

std::vector<Carrier> carriersAround(int32_t centre)
{
    // One possible carrier every 3 kHz of the band; about one slot in five is occupied.
    constexpr int32_t kSlot = 3000;
    const double half = kBins / 2 * kBinHz;
    std::vector<Carrier> out;
    int32_t first = static_cast<int32_t>((centre - half) / kSlot) - 1;
    int32_t last = static_cast<int32_t>((centre + half) / kSlot) + 1;
    for (int32_t k = first; k <= last; ++k) {
        uint32_t h = mix(static_cast<uint32_t>(k) * 2654435761U);
        if (h % 5 != 0)
            continue;
        int32_t hz = k * kSlot + static_cast<int32_t>((h >> 8) % 1000);
        if (std::fabs(static_cast<double>(hz - centre)) >= half)
            continue;
        out.push_back({hz, -105 + static_cast<int>((h >> 20) % 50)});
    }
    return out;
}

std::vector<uint8_t> spectrumMessage(const State& s, uint32_t tick)
{
    std::vector<uint8_t> m = header(0, '0', kSpectrumLen);
    const int32_t centre = currentFreq(s);
    std::vector<double> dbm(kSpectrumLen);
    for (int k = 0; k < kSpectrumLen; ++k) {
        uint32_t h = mix(tick * 7919U + static_cast<uint32_t>(k));
        dbm[k] = -122.0 + static_cast<double>(h % 600) / 100.0;  // noise floor, 6 dB of grass
    }
    auto addCarrier = [&](double bin, int level) {
        for (int d = -3; d <= 3; ++d) {
            int k = static_cast<int>(std::lround(bin)) + d;
            if (k < 0 || k >= kBins)
                continue;
            double v = level - 9.0 * d * d;  // a narrow peak a few bins wide
            if (v > dbm[k])
                dbm[k] = v;
        }
    };
    for (const Carrier& c : carriersAround(centre))
        addCarrier(kCentreBin + (c.hz - centre) / kBinHz, c.dbm);
    if (s.tx)
        addCarrier(kCentreBin, -20);  // our own carrier, seen through the receiver
    for (int k = 0; k < kSpectrumLen; ++k)
        m.push_back(static_cast<uint8_t>(clampi(static_cast<int>(std::lround(dbm[k])) + kLevelOffset, 0, 255)));
    return m;
}

std::string describe(const State& s)
{
    char b[300];
    std::snprintf(b, sizeof b,
                  "vfo %c freqA %d freqB %d modeA %d modeB %d tx %s%s ant %d audio %d remote %s "
                  "volume %d squelch %d",
                  s.vfoB ? 'b' : 'a', s.freqA, s.freqB, s.modeA, s.modeB, s.tx ? "on" : "off",
                  s.tuneCarrier ? " (tune carrier)" : "", s.antenna, s.audioTarget,
                  s.remoteAudio ? "on" : "off", s.volume, s.squelch);
    return b;
}

} // namespace trxmodel
