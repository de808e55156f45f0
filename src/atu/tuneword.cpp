// Packing and unpacking of the tune word, and its busy flag.
#include "atu/tuneword.h"

#include "core/queue.h"
#include "core/works.h"
#include "platform/log.h"

#include <unistd.h>

namespace {

// Folds a position table into one mask at compile time; the C table gives 0x10D554 and the L table
// 0x282AAA.
constexpr uint32_t bitsOf(const int (&pos)[9])
{
    uint32_t m = 0;
    for (int p : pos)
        m |= 1u << p;
    return m;
}

constexpr uint32_t kCMask = bitsOf(kTuneCBits);
constexpr uint32_t kLMask = bitsOf(kTuneLBits);

// Bit i of v lands on word bit pos[i], so C step 3 (weights 1 and 2) sets bits 15 and 2 and gives
// 0x8004.
uint32_t spread(int v, const int (&pos)[9])
{
    uint32_t word = 0;
    for (int i = 0; i < 9; ++i)
        if (v & (1 << i))
            word |= 1u << pos[i];
    return word;
}

// Inverse of spread: bits outside the table are ignored, so the result stays within 0..511.
int gather(uint32_t word, const int (&pos)[9])
{
    int v = 0;
    for (int i = 0; i < 9; ++i)
        if (word & (1u << pos[i]))
            v |= 1 << i;
    return v;
}

} // namespace

uint32_t EncodeCapacita(int c)
{
    // Out-of-range steps wrap instead of saturating: 512 encodes as step 0.
    return spread(c & 0x1FF, kTuneCBits);
}

uint32_t EncodeInduttanza(int l)
{
    return spread(l & 0x1FF, kTuneLBits);
}

// The writers below are a load and a store, not one atomic step: every writer of the
// word holds the busy flag, so the pair cannot interleave with another writer.
void SetC(works* w, int c)
{
    uint32_t word = w->tuner.tuneWord.load();
    // The old step is cleared first because OR alone could not switch a bit off.
    word = (word & ~(kCMask | TUNE_RESERVED_C)) | EncodeCapacita(c);
    w->tuner.tuneWord.store(word);
}

void SetI(works* w, int l)
{
    uint32_t word = w->tuner.tuneWord.load();
    word = (word & ~(kLMask | TUNE_RESERVED_L)) | EncodeInduttanza(l);
    w->tuner.tuneWord.store(word);
}

void SetMode(works* w, uint8_t mode)
{
    w->tuner.networkMode.store(mode);
    // The previous network bit has to go first: two set at once would decode as no network.
    uint32_t word = w->tuner.tuneWord.load() & ~TUNE_MODE_MASK;
    switch (mode) {
    // Mode 0 writes the same word as bypass, so that word later decodes as 3, not 0.
    case TUNE_MODE_NONE:
    case TUNE_MODE_BYPASS:
        w->tuner.tuneWord.store(word | TUNE_BIT_BYPASS);
        w->tuner.atuBypass.store(1);
        break;
    case TUNE_MODE_CL:
        w->tuner.tuneWord.store(word | TUNE_BIT_CL);
        w->tuner.atuBypass.store(0);
        break;
    case TUNE_MODE_LC:
        w->tuner.tuneWord.store(word | TUNE_BIT_LC);
        w->tuner.atuBypass.store(0);
        break;
    default:
        break;
    }
}

int DecodeCapacitaFromTuneval(uint32_t word)
{
    return gather(word, kTuneCBits);
}

int DecodeInduttanzaFromTuneval(uint32_t word)
{
    return gather(word, kTuneLBits);
}

int DecodeModoFromTuneval(uint32_t word)
{
    switch (word & TUNE_MODE_MASK) {
    case 0: return TUNE_MODE_NONE;
    case TUNE_BIT_CL: return TUNE_MODE_CL;
    case TUNE_BIT_LC: return TUNE_MODE_LC;
    case TUNE_BIT_BYPASS: return TUNE_MODE_BYPASS;
    default:
        logErr("DecodeModoFromTuneval -> tune: 0x%x \n", word & TUNE_MODE_MASK);
        return TUNE_MODE_NONE;
    }
}

void ReadTnePar(works* w)
{
    // A single load, so both steps and the mode come from the same word.
    uint32_t word = w->tuner.tuneWord.load();
    w->tuner.capIdx.store(DecodeCapacitaFromTuneval(word));
    w->tuner.indIdx.store(DecodeInduttanzaFromTuneval(word));
    int mode = DecodeModoFromTuneval(word);
    w->tuner.networkMode.store(static_cast<uint8_t>(mode));
    // Also reached when several network bits are set; SetMode then replaces them and changes
    // networkMode from 0 to 3.
    if (mode == TUNE_MODE_NONE)
        SetMode(w, TUNE_MODE_BYPASS);
}

void WaitSemaforoTuneval(works* w)
{
    // A previous value of 0 means this thread took the flag; acquire pairs with the release store
    // in StopSemaforoTuneval, making the last holder's writes visible.
    while (w->tuner.tunevalBusy.exchange(1, std::memory_order_acquire) != 0)
        usleep(1);
}

void StopSemaforoTuneval(works* w)
{
    w->tuner.tunevalBusy.store(0, std::memory_order_release);
}

namespace {

// One manual step: under the busy flag, move the cached step by one within 0..511 and
// write it into the word, then queue the word.
int manualStep(works* w, std::atomic<int32_t>& cached, void (*write)(works*, int), bool up)
{
    WaitSemaforoTuneval(w);
    int v = cached.load();
    int made = 0;
    // Going up, 510 still moves to 511 and 511 is refused; going down, 0 is refused.
    if (up ? v <= 510 : v > 0) {
        v += up ? 1 : -1;
        cached.store(v);
        write(w, v);
        // Queued after the word is stored, since the code sends the word as it then stands. With a
        // full ring this can wait while the busy flag is held.
        IncPNTIn_CMDLinear(LIN_MT_SEND, w);
        made = 1;
    }
    StopSemaforoTuneval(w);
    return made;
}

} // namespace

int manualStepL(works* w, bool up)
{
    return manualStep(w, w->tuner.indIdx, SetI, up);
}

int manualStepC(works* w, bool up)
{
    return manualStep(w, w->tuner.capIdx, SetC, up);
}

int manualNextMode(works* w)
{
    if (w->tuner.autoTuneRunning.load())
        return 0;
    WaitSemaforoTuneval(w);
    uint8_t mode = w->tuner.networkMode.load();
    // Cycles 1, 2, 3 and back to 1; 0 moves to 1 and is never chosen again.
    mode = mode > 2 ? static_cast<uint8_t>(TUNE_MODE_CL) : static_cast<uint8_t>(mode + 1);
    SetMode(w, mode);
    IncPNTIn_CMDLinear(LIN_MT_SEND, w);
    StopSemaforoTuneval(w);
    return 1;
}
