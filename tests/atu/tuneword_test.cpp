// The tune word: bit layout vectors, the decoders, the round trip of every well-formed
// word, and the busy flag under contention.
#include "atu/tuneword.h"
#include "core/queue.h"
#include "core/works.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>
#include <thread>

namespace {

// Pins the packing of network, inductance and capacitance steps into the 32-bit tune word and the
// rules of the code that edits it. Words are built field by field through the setters and compared
// with fixed vectors, then taken apart again by the decoders. The record holds the state twice, as
// the word and as cached indexes and mode, and the tests check which call updates which side. The
// last two tests cover the busy flag between two threads and the manual steps, which change the
// word and queue a send for the amplifier.
std::unique_ptr<works> freshRecord()
{
    return std::make_unique<works>();
}

// Starts from an empty word because the setters keep the fields they do not own, so bits of the
// previous word would otherwise survive into this one.
uint32_t build(works* w, int c, int l, uint8_t mode)
{
    w->tuner.tuneWord.store(0);
    SetC(w, c);
    SetI(w, l);
    SetMode(w, mode);
    return w->tuner.tuneWord.load();
}

} // namespace

TEST(TuneWord, LayoutVectors)
{
    // The steps are interleaved bit by bit: C 511 alone sets 0x0010D554 and L 511 alone
    // 0x00282AAA. Adding the network bit 0x00800000 gives the 0x00B8FFFE of the row with both at
    // 511.
    struct Case {
        int c, l;
        uint8_t mode;
        uint32_t word;
    } cases[] = {
        {1, 0, TUNE_MODE_CL, 0x00808000},
        {0, 1, TUNE_MODE_CL, 0x00800002},
        {0, 0, TUNE_MODE_CL, 0x00800000},
        {0, 0, TUNE_MODE_BYPASS, 0x00010000},
        {511, 511, TUNE_MODE_CL, 0x00B8FFFE},
        {511, 0, TUNE_MODE_LC, 0x0014D554},
        {0, 511, TUNE_MODE_BYPASS, 0x00292AAA},
        {512, 0, TUNE_MODE_CL, 0x00800000},  // only the low nine bits count
        {513, 0, TUNE_MODE_CL, 0x00808000},
    };
    auto w = freshRecord();
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "C " << k.c << " L " << k.l << " mode " << int(k.mode));
        EXPECT_EQ(build(w.get(), k.c, k.l, k.mode), k.word);
        // The decoders are fed the vector and not the built word, so a matching mistake in setter
        // and decoder cannot hide. C 513 has to come back as 513 % 512 = 1.
        EXPECT_EQ(DecodeCapacitaFromTuneval(k.word), k.c % 512);
        EXPECT_EQ(DecodeInduttanzaFromTuneval(k.word), k.l % 512);
        EXPECT_EQ(DecodeModoFromTuneval(k.word), k.mode);
    }
}

TEST(TuneWord, SettersKeepTheOtherFieldsAndClearTheirReservedBit)
{
    auto w = freshRecord();
    // Every step bit and both reserved bits are set, so whatever a setter clears or leaves alone
    // shows up in the comparison.
    w->tuner.tuneWord.store(0x00B8FFFE | TUNE_RESERVED_C | TUNE_RESERVED_L);
    SetC(w.get(), 0);
    EXPECT_EQ(w->tuner.tuneWord.load(), 0x00800000u | EncodeInduttanza(511) | TUNE_RESERVED_L);
    SetI(w.get(), 0);
    EXPECT_EQ(w->tuner.tuneWord.load(), 0x00800000u);
    // The caches follow only through ReadTnePar.
    EXPECT_EQ(w->tuner.capIdx.load(), 0);
    // Writes the word behind the setters' back; ReadTnePar then has to derive C 1, L 0 and the CL
    // network from its bits.
    w->tuner.tuneWord.store(0x00808000);
    ReadTnePar(w.get());
    EXPECT_EQ(w->tuner.capIdx.load(), 1);
    EXPECT_EQ(w->tuner.indIdx.load(), 0);
    EXPECT_EQ(w->tuner.networkMode.load(), TUNE_MODE_CL);
}

// Covers 3 * 512 * 512 = 786432 words and stops at the first mismatch, since FAIL returns from the
// test.
TEST(TuneWord, EveryWellFormedWordRoundTrips)
{
    auto w = freshRecord();
    for (uint8_t mode : {TUNE_MODE_CL, TUNE_MODE_LC, TUNE_MODE_BYPASS}) {
        for (int c = 0; c < 512; ++c) {
            for (int l = 0; l < 512; ++l) {
                uint32_t word = EncodeCapacita(c) | EncodeInduttanza(l) |
                                (mode == TUNE_MODE_CL ? TUNE_BIT_CL : mode == TUNE_MODE_LC ? TUNE_BIT_LC : TUNE_BIT_BYPASS);
                uint32_t again = build(w.get(), DecodeCapacitaFromTuneval(word), DecodeInduttanzaFromTuneval(word),
                                       static_cast<uint8_t>(DecodeModoFromTuneval(word)));
                if (again != word)
                    FAIL() << std::hex << "word 0x" << word << " came back as 0x" << again;
            }
        }
    }
}

TEST(TuneWord, TwoNetworkBitsDecodeAsNoneAndBecomeBypass)
{
    auto w = freshRecord();
    LogCapture log;
    // 0x00810000 carries the CL bit and the bypass bit together, so no single network matches; the
    // decoder returns 0 and prints the word.
    EXPECT_EQ(DecodeModoFromTuneval(0x00810000), 0);
    EXPECT_EQ(log.stderrText(), "DecodeModoFromTuneval -> tune: 0x810000 \n");
    w->tuner.tuneWord.store(0x00810000 | EncodeCapacita(7));
    ReadTnePar(w.get());
    // ReadTnePar repairs the stored word as well as the caches: the contradictory network bits
    // give way to bypass while C 7 is kept.
    EXPECT_EQ(w->tuner.tuneWord.load(), TUNE_BIT_BYPASS | EncodeCapacita(7));
    EXPECT_EQ(w->tuner.networkMode.load(), TUNE_MODE_BYPASS);
    EXPECT_EQ(w->tuner.atuBypass.load(), 1);
    EXPECT_EQ(w->tuner.capIdx.load(), 7);
}

TEST(TuneWord, SetModeFlagsAndUnknownMode)
{
    auto w = freshRecord();
    SetMode(w.get(), 0);  // bypass bit, but networkMode stays 0
    EXPECT_EQ(w->tuner.tuneWord.load(), TUNE_BIT_BYPASS);
    EXPECT_EQ(w->tuner.networkMode.load(), 0);
    EXPECT_EQ(w->tuner.atuBypass.load(), 1);
    EXPECT_EQ(DecodeModoFromTuneval(w->tuner.tuneWord.load()), TUNE_MODE_BYPASS);
    SetMode(w.get(), TUNE_MODE_LC);
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);
    SetMode(w.get(), 9);  // unknown: only the cached mode changes
    EXPECT_EQ(w->tuner.tuneWord.load(), TUNE_BIT_LC);
    EXPECT_EQ(w->tuner.networkMode.load(), 9);
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);
}

TEST(TuneWord, BusyFlagExcludesASecondThread)
{
    auto w = freshRecord();
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    long counter = 0;  // plain on purpose: only the flag protects it
    constexpr int kRounds = 4000;
    auto worker = [&] {
        for (int i = 0; i < kRounds; ++i) {
            WaitSemaforoTuneval(w.get());
            // A previous value other than 0 means that the other thread is still between wait and
            // stop.
            if (inside.fetch_add(1) != 0)
                overlaps.fetch_add(1);
            long v = counter;
            // Yielding between the read and the write widens the gap in which a second thread
            // inside would cause a lost update.
            std::this_thread::yield();
            counter = v + 1;
            // Has to come before the flag is released, or the other thread could enter first and
            // be counted as an overlap that never was.
            inside.fetch_sub(1);
            StopSemaforoTuneval(w.get());
        }
    };
    std::thread a(worker), b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(counter, 2L * kRounds);
    EXPECT_EQ(w->tuner.tunevalBusy.load(), 0);
}

TEST(TuneWord, ManualStepsStayInRangeAndQueueTheWord)
{
    auto w = freshRecord();
    auto queued = [&] {
        std::vector<int> codes;
        int code = 0;
        while (takeCmdLinear(w.get(), &code))
            codes.push_back(code);
        return codes;
    };
    // A step refused at the end of the range returns 0 and queues nothing, so the three accepted
    // steps below leave exactly three commands.
    EXPECT_EQ(manualStepL(w.get(), false), 0);  // already at 0
    EXPECT_EQ(manualStepC(w.get(), false), 0);
    EXPECT_EQ(manualStepL(w.get(), true), 1);
    EXPECT_EQ(manualStepC(w.get(), true), 1);
    EXPECT_EQ(manualStepC(w.get(), true), 1);
    EXPECT_EQ(w->tuner.tuneWord.load(), EncodeInduttanza(1) | EncodeCapacita(2));
    EXPECT_EQ(queued(), (std::vector<int>{LIN_MT_SEND, LIN_MT_SEND, LIN_MT_SEND}));

    // Sets the cached index and not the word: the manual step counts from the cache and then
    // writes the result into the word.
    w->tuner.indIdx.store(510);
    EXPECT_EQ(manualStepL(w.get(), true), 1);
    EXPECT_EQ(manualStepL(w.get(), true), 0);  // 511 is the top step
    EXPECT_EQ(w->tuner.indIdx.load(), 511);
    EXPECT_EQ(DecodeInduttanzaFromTuneval(w->tuner.tuneWord.load()), 511);
    EXPECT_EQ(manualStepL(w.get(), false), 1);
    EXPECT_EQ(w->tuner.indIdx.load(), 510);
    // Empties the ring so that the count of five further down belongs to the mode changes alone.
    queued();

    uint8_t seen[5];
    for (uint8_t& m : seen) {
        EXPECT_EQ(manualNextMode(w.get()), 1);
        m = w->tuner.networkMode.load();
    }
    const uint8_t cycle[5] = {1, 2, 3, 1, 2};
    EXPECT_EQ(std::memcmp(seen, cycle, 5), 0);
    EXPECT_EQ(DecodeModoFromTuneval(w->tuner.tuneWord.load()), TUNE_MODE_LC);
    // While a search runs, a manual change is refused: the mode stays and the queue gains nothing.
    w->tuner.autoTuneRunning.store(1);
    EXPECT_EQ(manualNextMode(w.get()), 0);
    EXPECT_EQ(w->tuner.networkMode.load(), TUNE_MODE_LC);
    EXPECT_EQ(queued().size(), 5u);
    EXPECT_EQ(w->tuner.tunevalBusy.load(), 0);
}
