// Header and parameter payload of the transceiver data link.
#include "links/dataframe.h"

namespace {

// A setting the set can switch off is sent as level 0; the block then keeps the negated
// last level, so the screens can show "off" and the level it comes back with.
int32_t levelRule(int32_t held, int32_t level, int32_t startValue)
{
    if (level != 0)
        return level;
    int32_t mag = held < 0 ? -held : held;
    // The magnitude is negated, not the held value, so repeated zeros keep the remembered level:
    // held 7 becomes -7 at the first 0 and stays -7 at the next.
    int32_t v = -mag;
    // With nothing held yet there is no level to negate, so the caller's start value is used.
    if (v == 0)
        v = startValue;
    return v;
}

inline bool within(uint8_t b, uint8_t lo, uint8_t hi)
{
    return b >= lo && b <= hi;
}

// `n` digits, most significant first.
uint32_t digits(const uint8_t* p, int n)
{
    // Each digit shifts the earlier ones up four bits, so digit values 1, 2, 3 give 0x123 and
    // eight digits fill the whole word.
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 4) + dataDigit(p[i]);
    return v;
}

// Must run before decodeMode, which reuses msgB and selB. msgB tells which slot the message
// carries and selB which slot is current: a message for B while A is selected changes freqB but
// leaves curFreq at freqA.
void decodeFrequency(TrxParams& b, const uint8_t* p)
{
    uint8_t b0 = p[0];
    b.b0Bit6 = (b0 >> 6) & 1;
    b.selB = (b0 >> 5) & 1;
    b.msgB = (b0 >> 4) & 1;
    b.altSlot = b0 & 1;
    b.b0Bits23 = (b0 >> 2) & 3;
    int32_t f = static_cast<int32_t>(digits(p + 1, 8));
    b.rxFreq = f;
    if (b.altSlot) {
        b.freqAlt = f;
        b.curFreq = b.freqAlt;
    } else {
        (b.msgB ? b.freqB : b.freqA) = f;
        b.curFreq = b.selB ? b.freqB : b.freqA;
    }
    // Taken before lastFreq is overwritten; in the other order both would hold the new frequency.
    b.prevFreq = b.lastFreq;
    b.lastFreq = b.curFreq;
}

void decodeMode(TrxParams& b, uint8_t v)
{
    if (!(v & 0x80))
        return;
    b.b9Bit6 = (v >> 6) & 1;
    b.b9Bit5 = (v >> 5) & 1;
    b.b9Bit4 = (v >> 4) & 1;
    b.rxMode = v & 0x0F;
    (b.msgB ? b.modeB : b.modeA) = b.rxMode;
    b.curMode = b.selB ? b.modeB : b.modeA;
}

// Returns true when the remote audio is reported off.
bool decodeAudio(TrxParams& b, uint8_t v)
{
    if (!within(v, 0x40, 0x7F))
        return false;
    auto sign = [](uint8_t x, int bit) { return (x >> bit) & 1 ? -1 : 1; };
    // Selects the volume that decodeVolume updates later in the same payload; when byte 10 is
    // absent or out of range, the earlier target stays in force.
    b.audioTarget = (v >> 4) & 3;
    b.b10Bit3 = sign(v, 3);
    b.b10Bit2 = sign(v, 2);
    b.b10Bit1 = sign(v, 1);
    b.remoteAudio = (v & 1) ? 1 : -1;
    return b.remoteAudio == -1;
}

void decodeSquelch(TrxParams& b, uint8_t v)
{
    if (!within(v, 0x40, 0x7F))
        return;
    b.b11Bit5 = (v >> 5) & 1;
    b.b11Bit4 = (v >> 4) & 1;
    b.squelch = levelRule(b.squelch, v & 0x0F, -1);
}

void decodeLevels(TrxParams& b, uint8_t v12, uint8_t v13)
{
    if (!(v12 & 0x80) || !within(v13, 0x40, 0x7F))
        return;
    b.b12Bit2 = (v12 >> 2) & 1;
    b.level12a = levelRule(b.level12a, v12 & 3, 0);
    b.level12b = levelRule(b.level12b, (v12 >> 3) & 0x0F, 0);
    b.b13Bit5 = (v13 >> 5) & 1;
    b.b13Bit4 = (v13 >> 4) & 1;
    b.level13 = levelRule(b.level13, v13 & 0x0F, 0);
    // Bytes 0x82 0x43 give level12a 2 and so 3, while 0x84 0x43 sets bit 2 and gives level13 3 and
    // so 8. A switched-off level enters as its negative: level12a -2 gives -1.
    b.combinedLevel = b.b12Bit2 ? b.level13 + 5 : b.level12a + 1;
}

void decodeFilters(TrxParams& b, const uint8_t* p)
{
    if (!within(p[0], 0x60, 0x7F) || !within(p[1], 0x60, 0x7F) || !within(p[2], 0x30, 0x3F) ||
        !within(p[3], 0x60, 0x7F))
        return;
    // Reached only when all four bytes are in range, so the group changes together or not at all.
    // Values are stored counting from 1: 0x60 gives 1, 0x7F gives 32.
    b.b16Value = (p[0] & 0x1F) + 1;
    b.b17Value = (p[1] & 0x1F) + 1;
    b.b18Value = (p[2] & 0x0F) + 1;
    b.b19High = ((p[3] >> 2) & 7) + 1;
    b.b19Low = (p[3] & 3) + 1;
}

void decodeFrontEnd(TrxParams& b, uint8_t v)
{
    if (!within(v, 0x40, 0x7F))
        return;
    b.att = levelRule(b.att, (v >> 4) & 1, -1);
    b.lp = levelRule(b.lp, (v >> 3) & 1, -1);
    b.an = levelRule(b.an, (v >> 1) & 3, -1);
    b.b20Bit0 = (v & 1) ? 1 : -1;
}

void decodeVolume(TrxParams& b, uint8_t v)
{
    int32_t level = v & 0x7F;
    switch (b.audioTarget) {
    case 0:
        b.volume = levelRule(b.volume, level, 50);
        break;
    case 1:
        b.volumeAux = levelRule(b.volumeAux, level, 50);
        break;
    default:
        b.volumeSide = levelRule(b.volumeSide, level, 5);
        break;
    }
}

} // namespace

int dataHeaderLength(const uint8_t d[4], bool* tooLong)
{
    // The least significant digit comes first, the reverse of digits(): values 5, 1, 0, 0 make 21.
    unsigned len = dataDigit(d[0]) + 16u * dataDigit(d[1]) + 256u * dataDigit(d[2]) +
                   4096u * dataDigit(d[3]);
    bool over = len >= static_cast<unsigned>(kDataMsgBuffer);
    if (tooLong)
        *tooLong = over;
    return over ? kDataMsgMaxLen : static_cast<int>(len);
}

// Each later field is decoded only when L covers its bytes, so a shorter message leaves the
// remaining fields at their previous values. The result is also false when the audio byte is
// absent or out of range.
bool decodeParameterPayload(TrxParams& b, const uint8_t* p, int L)
{
    // The frequency needs its first nine bytes; a shorter message carries nothing usable.
    if (L < 9)
        return false;
    decodeFrequency(b, p);
    bool audioOff = false;
    if (L > 9)
        decodeMode(b, p[9]);
    if (L > 10)
        audioOff = decodeAudio(b, p[10]);
    if (L > 11)
        decodeSquelch(b, p[11]);
    if (L > 13)
        decodeLevels(b, p[12], p[13]);
    if (L > 14 && within(p[14], 0x30, 0x3F))
        b.nr = levelRule(b.nr, p[14] & 0x0F, -1);
    if (L > 15 && within(p[15], 0x30, 0x3F))
        b.nb = levelRule(b.nb, p[15] & 0x0F, -1);
    if (L > 19)
        decodeFilters(b, p + 16);
    if (L > 20)
        decodeFrontEnd(b, p[20]);
    if (L > 21)
        b.b21Value = static_cast<int32_t>(p[21]) - 211;
    if (L > 22)
        decodeVolume(b, p[22]);
    if (L > 25)
        b.modeShift = static_cast<int32_t>(digits(p + 23, 3));
    if (L > 30) {
        // Five digits of a 20-bit two's-complement number.
        uint32_t raw = digits(p + 26, 5) & 0xFFFFF;
        // Bit 19 is the sign: 0xFFFFE becomes -2.
        b.freqShift = (raw & 0x80000) ? static_cast<int32_t>(raw) - 0x100000 : static_cast<int32_t>(raw);
    }
    return audioOff;
}

int spectrumRotationStart(const TrxParams& b)
{
    float x = 0.0f;
    if (b.curMode == 4)
        x = -static_cast<float>(b.modeShift) * 0.005333f;
    else if (b.curMode == 6)
        x = static_cast<float>(b.modeShift) * 0.005333f;
    // In mode 6 with modeShift 1500 and no freqShift, x is about 92.9995 and the cast cuts it to
    // 92.
    x = x + static_cast<float>(b.freqShift) * 0.005333f + 85.0f;
    // Shifts far outside the spectrum still land inside it: the start wraps round.
    long start = x < 0 ? static_cast<long>(x + 1024.0f) : static_cast<long>(x);
    start %= kSpectrumRemoteMax;
    // The remainder of a negative number is negative or zero in C++, so this brings the start into
    // 0..kSpectrumRemoteMax - 1.
    if (start < 0)
        start += kSpectrumRemoteMax;
    return static_cast<int>(start);
}
