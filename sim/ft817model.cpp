// The FT-817's answers to its CAT commands.
#include "ft817model.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>

namespace ft817model {

namespace {

// One row serves both directions: modeName looks up by code, parseMode by name.
struct ModeName {
    const char* name;
    uint8_t code;
};
const ModeName kModes[] = {{"LSB", MODE_LSB}, {"USB", MODE_USB}, {"CW", MODE_CW}, {"CWR", MODE_CWR},
                           {"AM", MODE_AM},   {"WFM", MODE_WFM}, {"FM", MODE_FM}, {"DIG", MODE_DIG},
                           {"PKT", MODE_PKT}};
// Indexed by the sub-mode number, so the order has to follow the DIG_ constants and end with
// DIG_USER_U.
const char* kDigNames[] = {"RTTY", "PSK31-L", "PSK31-U", "USER-L", "USER-U"};

// Two digits in one byte, for 0 to 99: 57 gives 0x57.
uint8_t bcd(int v)
{
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

// Eight BCD digits of 10 Hz, most significant first.
void encodeFreq(long hz, uint8_t* out)
{
    // 14070120 Hz is 1407012 tens of hertz and becomes 01 40 70 12. The digits are taken from the
    // low end, so the bytes are filled back to front.
    long d = hz / 10;
    out[3] = bcd(static_cast<int>(d % 100));
    out[2] = bcd(static_cast<int>(d / 100 % 100));
    out[1] = bcd(static_cast<int>(d / 10000 % 100));
    out[0] = bcd(static_cast<int>(d / 1000000 % 100));
}

// The reverse of encodeFreq: 00 70 74 00 gives 707400 tens, that is 7074000 Hz. A half byte above
// 9 returns false and leaves hz untouched.
bool decodeFreq(const uint8_t* in, long& hz)
{
    long d = 0;
    for (int i = 0; i < 4; ++i) {
        if ((in[i] >> 4) > 9 || (in[i] & 0x0F) > 9)
            return false;
        d = d * 100 + (in[i] >> 4) * 10 + (in[i] & 0x0F);
    }
    hz = d * 10;
    return true;
}

bool knownMode(uint8_t code)
{
    for (const ModeName& m : kModes)
        if (m.code == code)
            return true;
    return false;
}

// Keeps a meter reading within the four bits it has in a status byte, so it can't spill into the
// flags beside it.
int clamp15(int v)
{
    return v < 0 ? 0 : v > 15 ? 15 : v;
}

std::vector<uint8_t> one(uint8_t b)
{
    return {b};
}

} // namespace

// Returns a reference, so callers both read and set the selected VFO through it; the other one
// stays as it is.
long& currentFreq(State& s)
{
    return s.vfoB ? s.freqB : s.freqA;
}

uint8_t& currentMode(State& s)
{
    return s.vfoB ? s.modeB : s.modeA;
}

int bandOf(long hz)
{
    // Ascending limits, each exclusive, and the first one above hz wins: 14070000 is below
    // 16000000 and gives 4, while exactly 8000000 gives 3.
    struct Band {
        long upTo;
        int code;
    } bands[] = {{2500000, 0},   {5000000, 1},   {8000000, 2},   {12000000, 3},  {16000000, 4},
                 {19500000, 5},  {22000000, 6},  {26000000, 7},  {33000000, 8},  {56000000, 9},
                 {108000000, 10}, {137000000, 11}, {200000000, 12}, {999999999, 13}};
    for (const Band& b : bands)
        if (hz < b.upTo)
            return b.code;
    return 13;
}

uint8_t eepromByte(const State& s, unsigned addr)
{
    switch (addr) {
    case kEeVfo:
        return s.vfoB ? 0x01 : 0x00;
    case kEeBands:
        // VFO A in the low half and B in the high half: A on 14070000 (4) and B on 7000000 (2)
        // give 0x24. The codes end at 13, so each fits.
        return static_cast<uint8_t>(bandOf(s.freqA) | (bandOf(s.freqB) << 4));
    case kEeDigMode:
        // The sub-mode sits in the top three bits: 2 gives 0x40.
        return static_cast<uint8_t>((s.digMode & 7) << 5);
    case kEeAntSplit:
        return static_cast<uint8_t>((s.rearAntennas & 0x3F) | (s.split ? 0x80 : 0));
    default:
        return 0;
    }
}

std::vector<uint8_t> answer(State& s, const uint8_t f[5])
{
    const uint8_t op = f[4];
    if (!s.powerOn) {
        // Off, the radio only wakes for the power-on command.
        if (op != OP_POWER_ON)
            return {};
        s.powerOn = true;
        return one(kAck);
    }
    ++s.frames;
    switch (op) {
    case OP_READ_FREQ_MODE: {
        std::vector<uint8_t> r(5);
        encodeFreq(currentFreq(s), r.data());
        r[4] = currentMode(s);
        return r;
    }
    case OP_READ_RX_STATUS:
        // Bit 7 squelch closed, bit 6 tone not matched, bit 5 discriminator off centre,
        // bits 0-3 the S-meter.
        return one(static_cast<uint8_t>((s.squelchOpen ? 0 : 0x80) | 0x40 | clamp15(s.sMeter)));
    case OP_READ_TX_STATUS:
        // Receiving, the radio answers all ones. Transmitting: bit 7 clear, bit 6 high
        // SWR, bit 5 clear while split is on, bits 0-3 the power meter.
        if (!s.ptt)
            return one(0xFF);
        return one(static_cast<uint8_t>((s.swr >= 8 ? 0x40 : 0) | (s.split ? 0 : 0x20) | clamp15(s.poMeter)));
    case OP_READ_TX_METER:
        // The transmitter's meters, one nibble each: the power meter in the high and the
        // SWR in the low nibble of the first byte; the modulation meter in the high and
        // the ALC in the low nibble of the second (where Hamlib's FT-817 driver reads
        // power, SWR and ALC). Receiving, all read 0.
        if (!s.ptt)
            return {0x00, 0x00};
        return {static_cast<uint8_t>(clamp15(s.poMeter) << 4 | clamp15(s.swr)),
                static_cast<uint8_t>(clamp15(s.mod) << 4 | clamp15(s.alc))};
    case OP_READ_EEPROM: {
        unsigned addr = (static_cast<unsigned>(f[0]) << 8) | f[1];
        return {eepromByte(s, addr), eepromByte(s, addr + 1)};
    }
    case OP_SET_FREQ: {
        long hz = 0;
        if (decodeFreq(f, hz))
            currentFreq(s) = hz;
        return one(kAck);
    }
    case OP_SET_MODE:
        if (knownMode(f[0]))
            currentMode(s) = f[0];
        return one(kAck);
    case OP_PTT_ON:
    case OP_PTT_OFF: {
        bool on = op == OP_PTT_ON;
        if (s.ptt == on)
            return one(kAckAlready);
        s.ptt = on;
        return one(kAck);
    }
    case OP_LOCK_ON:
    case OP_LOCK_OFF: {
        bool on = op == OP_LOCK_ON;
        if (s.locked == on)
            return one(kAckAlready);
        s.locked = on;
        return one(kAck);
    }
    case OP_VFO_TOGGLE:
        s.vfoB = !s.vfoB;
        return one(kAck);
    case OP_SPLIT_ON:
    case OP_SPLIT_OFF:
        s.split = op == OP_SPLIT_ON;
        return one(kAck);
    case OP_CLAR_ON:
    case OP_CLAR_OFF:
        s.clar = op == OP_CLAR_ON;
        return one(kAck);
    case OP_POWER_OFF:
        s.powerOn = false;
        s.ptt = false;
        return one(kAck);
    case OP_POWER_ON:
    case OP_CLAR_FREQ:
    case OP_RPT_DIR:
    case OP_RPT_OFFSET:
    case OP_CTCSS_DCS_MODE:
    case OP_CTCSS_TONE:
    case OP_DCS_CODE:
        return one(kAck);
    default:
        return {};  // not a command of this radio: no answer
    }
}

const char* modeName(uint8_t code)
{
    for (const ModeName& m : kModes)
        if (m.code == code)
            return m.name;
    return "?";
}

bool parseMode(const std::string& s, uint8_t& code)
{
    for (const ModeName& m : kModes)
        if (strcasecmp(s.c_str(), m.name) == 0) {
            code = m.code;
            return true;
        }
    char* end = nullptr;
    // Reached when no name matched. Base 0 takes 10 and 0x0A alike, and reads a leading 0 as
    // octal. A negative number wraps to a huge value and fails the range test.
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || v > 0xFF)
        return false;
    code = static_cast<uint8_t>(v);
    return true;
}

const char* digModeName(int d)
{
    return d >= 0 && d <= DIG_USER_U ? kDigNames[d] : "?";
}

std::string describe(const State& s)
{
    char b[300];
    std::snprintf(b, sizeof b,
                  "vfo %c freqA %ld freqB %ld mode %s dig %s split %s ptt %s power %s smeter %d po %d alc %d swr %d "
                  "mod %d",
                  s.vfoB ? 'b' : 'a', s.freqA, s.freqB, modeName(s.vfoB ? s.modeB : s.modeA),
                  digModeName(s.digMode), s.split ? "on" : "off", s.ptt ? "on" : "off", s.powerOn ? "on" : "off",
                  s.sMeter, s.poMeter, s.alc, s.swr, s.mod);
    return b;
}

} // namespace ft817model
