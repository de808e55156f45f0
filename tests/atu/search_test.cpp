// The three search procedures, fed with SWR samples: target and sample-limit endings,
// the sweep's notion of worse, the table-guided choice, the fine search's edges and the
// range of L.
#include "tunefixture.h"

#include "alarms/alarms.h"

#include <algorithm>

namespace {

// A calibration table with one row covering 14.0-14.35 MHz.
void oneRow(works* w, std::array<std::pair<int, int>, 5> cand, int step)
{
    CalRow r{};
    r.start = 14000000;
    for (int k = 0; k < 5; ++k) {
        r.candL[k] = cand[k].first;
        r.candC[k] = cand[k].second;
    }
    r.candStep = step;
    CalRow end{};
    end.start = 14350000;
    w->station.calRows = {r, end};
    w->station.calRowCount = 2;
    w->frequency.store(14100000);
}

constexpr std::array<std::pair<int, int>, 5> kCands = {{{40, 100}, {60, 150}, {80, 200}, {100, 250}, {120, 300}}};

} // namespace

TEST_F(TuneBench, TargetReachedEndsTheSearchAtOnceAndStores)
{
    // The eighth status reply is a sampling step in every procedure.
    for (int first : {TUNE_SWEEP_START, TUNE_TABLE_START}) {
        SCOPED_TRACE(first);
        SetUp();
        for (auto& t : w->tuner.tuneMem)
            std::fill(std::begin(t), std::end(t), TuneSlot{});
        oneRow(w.get(), kCands, 4);
        w->cfg.targetSwr.store(1.5f);
        begin(first);
        int calls = 0;
        uint32_t hit = 0;
        int steps = drive([&](uint32_t wd) {
            if (++calls == 8) {
                hit = wd;
                return 1.2f;
            }
            return 3.0f;
        });
        EXPECT_EQ(steps, 8);
        EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
        EXPECT_EQ(storedSlots(), 1);
        EXPECT_EQ(w->tuner.tuneWord.load(), hit);
        EXPECT_FLOAT_EQ(tuneBestSwr(), 1.2f);
        EXPECT_TRUE(log.contains("ESC AUTO TUNE TARGET FOUND! 01.20 ( 1.2000) FOUND!\n"));
    }
}

TEST_F(TuneBench, FineSearchTestsTheTargetOnItsFinalSetting)
{
    w->cfg.targetSwr.store(1.5f);
    w->tuner.tuneWord.store(word(TUNE_MODE_CL, 30, 60));
    w->tuner.indIdx.store(30);
    w->tuner.capIdx.store(60);
    begin(TUNE_FINE_START);
    uint32_t hit = word(TUNE_MODE_CL, 30, 63);
    int steps = drive([&](uint32_t wd) { return wd == hit ? 1.2f : 3.0f; });
    EXPECT_EQ(steps, 2 + 4 * 21 + 1);  // the sweeps run out; the final sample meets the target
    EXPECT_EQ(w->tuner.tuneWord.load(), hit);
    EXPECT_TRUE(log.contains("ESC AUTO TUNE TARGET FOUND! 01.20 ( 1.2000) FOUND!\n"));
    EXPECT_EQ(storedSlots(), 1);
}

TEST_F(TuneBench, SampleOfZeroNeverCounts)
{
    w->cfg.targetSwr.store(1.5f);
    begin(TUNE_SWEEP_START);
    for (int i = 0; i < 3; ++i)
        step(0.0f);
    for (int i = 0; i < 5; ++i)
        step(0.0f);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 1);       // not the target
    EXPECT_EQ(tuneBestSwr(), kTuneNoSample);              // nor the best
    step(2.0f);
    EXPECT_FLOAT_EQ(tuneBestSwr(), 2.0f);
}

TEST_F(TuneBench, SampleLimitEndsWithoutStoringAndRaisesTheAlarmOfTheTarget)
{
    struct Case {
        float target;
        int alarm;
    } cases[] = {{0.0f, 12}, {1.2f, 13}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.alarm);
        SetUp();
        w->cfg.targetSwr.store(k.target);
        w->cfg.autoTuneMaxCycles.store(4);
        begin(TUNE_SWEEP_START);
        clearQueue();
        // A flat SWR is never worse, so the sweep would climb L far beyond 101 samples.
        int steps = drive([](uint32_t) { return 3.0f; });
        EXPECT_EQ(steps, 3 + 101 + 1);  // three idle states, 101 samples, the limit
        EXPECT_TRUE(log.contains("101 max cicli-> esco\n"));
        EXPECT_EQ(ExistError(w.get(), k.alarm), 1);
        EXPECT_EQ(ExistError(w.get(), k.alarm == ALARM_TUNE_TIMEOUT ? ALARM_TUNE_SWR : ALARM_TUNE_TIMEOUT), 0);
        EXPECT_EQ(storedSlots(), 0);
        EXPECT_EQ(queued(), (std::vector<int>{14, 18, 16}));
        EXPECT_EQ(cnttune.load(), 0);
    }
}

TEST_F(TuneBench, SampleLimitsByChoice)
{
    const int expect[] = {600, 400, 300, 200, 100};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(TuneSampleLimit(i), expect[i]);
    EXPECT_EQ(TuneSampleLimit(9), 100);
    EXPECT_EQ(TuneSampleLimit(-1), 600);
}

TEST_F(TuneBench, SweepToleratesASmallRiseAndTurnsOnABigOne)
{
    struct Case {
        float second;
        int state, L;
    } cases[] = {{1.55f, TUNE_SWEEP_L_UP, 8}, {1.7f, TUNE_SWEEP_L_DOWN, 3}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.second);
        SetUp();
        begin(TUNE_SWEEP_START);
        step(0);  // idle
        step(0);  // CL, L = C = 0
        step(0);  // carrier seen
        EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_SWEEP_L_UP);
        step(1.5f);
        EXPECT_EQ(w->tuner.indIdx.load(), 4);
        step(k.second);
        EXPECT_EQ(w->tuner.autoTuneState.load(), k.state);
        EXPECT_EQ(w->tuner.indIdx.load(), k.L);
        EXPECT_EQ(DecodeInduttanzaFromTuneval(w->tuner.tuneWord.load()), k.L);
    }
}

TEST_F(TuneBench, SweepWaitsForTheCarrier)
{
    w->tuner.txFromTransceiver.store(0);
    w->station.modeWorkIdx.store(1);
    begin(TUNE_SWEEP_START);
    for (int i = 0; i < 10; ++i)
        step(0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_SWEEP_WAIT_CARRIER);
    EXPECT_EQ(cnttune.load(), 0);
    w->tuner.txFromTransceiver.store(1);
    step(0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_SWEEP_L_UP);
    // Outside use mode 1 the amplifier's own transmit report is the carrier.
    SetUp();
    w->tuner.txFromTransceiver.store(0);
    w->station.modeWorkIdx.store(0);
    begin(TUNE_SWEEP_START);
    step(0);
    step(0);
    step(0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_SWEEP_WAIT_CARRIER);
    w->meas.ampStatus2.store(1);
    step(0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_SWEEP_L_UP);
}

TEST_F(TuneBench, SweepFindsTheBottomAndStoresIt)
{
    w->cfg.targetSwr.store(0);
    begin(TUNE_SWEEP_START);
    drive(bowl(TUNE_MODE_LC, 64, 120, 1.1f, 0.05f));
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_SWEEP_END);
    EXPECT_EQ(storedSlots(), 1);
    EXPECT_LT(tuneBestSwr(), 1.3f);
    EXPECT_EQ(DecodeModoFromTuneval(w->tuner.tuneWord.load()), TUNE_MODE_LC);
    EXPECT_TRUE(log.contains("tune ok......................\n "));
}

TEST_F(TuneBench, HighSwrReportCountsAsHundredAndClearsTheProtection)
{
    begin(TUNE_SWEEP_START);
    step(0);
    step(0);
    step(0);
    w->meas.ampStatus2.store(2);
    step(1.4f);
    EXPECT_FLOAT_EQ(tuneLatestSwr(), 100.0f);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 2);
    EXPECT_TRUE(log.contains("0-3) Err 1 SWR 100.00 "));
}

TEST(TuneChoice, NetworkAndCandidateOfTheRecordedSamples)
{
    struct Case {
        std::vector<float> s;
        int network, cand;
    } cases[] = {
        // CL lower in three of five pairs: CL, its lowest sample.
        {{2, 1.5f, 3, 3, 1.8f, 2.5f, 2, 2, 4, 1}, TUNE_MODE_CL, 1},
        // CL lower in two, equal in one: LC; the first of equal lowest values wins.
        {{2, 1.5f, 2, 3, 3, 2.5f, 2, 2, 2, 2}, TUNE_MODE_LC, 1},
        // Nothing below 100: candidate 0.
        {{100, 100, 100, 100}, TUNE_MODE_LC, 0},
        // Odd count: halves of three, the last sample is left out.
        {{1, 1, 1, 2, 2, 2, 0.5f}, TUNE_MODE_CL, 0},
    };
    for (const Case& k : cases) {
        int network = -1, cand = -1;
        tuneChooseCandidate(k.s.data(), static_cast<int>(k.s.size()), &network, &cand);
        EXPECT_EQ(network, k.network);
        EXPECT_EQ(cand, k.cand);
    }
}

TEST_F(TuneBench, TableGuidedSamplesTheCandidatesOfBothNetworksAndClimbs)
{
    oneRow(w.get(), kCands, 2);
    w->cfg.targetSwr.store(0);
    begin(TUNE_TABLE_START);
    std::vector<uint32_t> seen;
    auto f = bowl(TUNE_MODE_LC, 84, 196, 1.1f, 0.01f);
    drive([&](uint32_t wd) {
        if (w->tuner.autoTuneState.load() == 456) {
            EXPECT_EQ(w->tuner.sampleCount, 9);
        }
        seen.push_back(wd);
        return f(wd);
    });
    // The ten candidate samples: CL 0..4, then LC 0..4.
    std::vector<uint32_t> cands;
    for (int m : {TUNE_MODE_CL, TUNE_MODE_LC})
        for (auto [l, c] : kCands)
            cands.push_back(word(m, l, c));
    ASSERT_GE(seen.size(), 13u);
    EXPECT_EQ(std::vector<uint32_t>(seen.begin() + 3, seen.begin() + 13), cands);
    EXPECT_TRUE(log.contains(" A "));
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_TABLE_END);
    EXPECT_EQ(storedSlots(), 1);
    EXPECT_LT(tuneBestSwr(), 1.2f);
}

TEST_F(TuneBench, MissingCandidateEndsTheCandidatePhaseOfEachNetwork)
{
    auto cand = kCands;
    cand[3] = {70, 600};
    oneRow(w.get(), cand, 4);
    w->cfg.targetSwr.store(0);
    begin(TUNE_TABLE_START);
    // The repeated sample of candidate 2 is the lowest of the LC half: it maps back to
    // candidate 2, never to the missing one.
    int lcCand2 = 0;
    const uint32_t lc2 = word(TUNE_MODE_LC, 80, 200);
    int recorded = -1;
    drive([&](uint32_t wd) {
        int st = w->tuner.autoTuneState.load();
        if (st == 456 && recorded < 0)
            recorded = w->tuner.sampleCount + 1;
        if (wd == lc2)
            return ++lcCand2 == 2 ? 1.3f : 1.6f;
        return 2.5f;
    }, 40);
    EXPECT_EQ(recorded, 8);  // four samples a network: 0, 1, 2 and 2 again
    EXPECT_GE(w->tuner.autoTuneState.load(), TUNE_TABLE_L_UP);
    EXPECT_EQ(DecodeModoFromTuneval(miglioretuneParam.word), TUNE_MODE_LC);
    EXPECT_EQ(miglioretuneParam.L, 80);
    EXPECT_EQ(miglioretuneParam.C, 200);
    EXPECT_FLOAT_EQ(miglioretuneParam.swr, 1.3f);  // the SWR measured for that setting
}

TEST_F(TuneBench, TableGuidedKeepsLInsideItsNineBits)
{
    oneRow(w.get(), {{{490, 10}, {495, 20}, {500, 30}, {505, 40}, {508, 50}}}, 10);
    w->cfg.targetSwr.store(0);
    begin(TUNE_TABLE_START);
    int maxL = 0;
    // Rising L is always better: the climb pushes against the top.
    drive([&](uint32_t wd) {
        int l = DecodeInduttanzaFromTuneval(wd);
        EXPECT_EQ(l, w->tuner.indIdx.load());
        maxL = std::max(maxL, w->tuner.indIdx.load());
        return 5.0f - l / 200.0f;
    });
    EXPECT_LE(maxL, 511);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
}

TEST_F(TuneBench, TableGuidedWithoutARowTunesCoarseToFine)
{
    w->frequency.store(14100000);
    begin(TUNE_TABLE_START);
    step(0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_COARSE_START);
    EXPECT_TRUE(log.contains("TUNE TABLE: no candidates for 14100000, coarse-to-fine search\n"));
    drive(bowl(TUNE_MODE_CL, 100, 40));
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_COARSE_SAMPLE);
    EXPECT_EQ(w->tuner.tuneWord.load(), word(TUNE_MODE_CL, 100, 40));
    EXPECT_EQ(storedSlots(), 1);
    // A row whose first candidate is missing is no better.
    SetUp();
    oneRow(w.get(), {{{600, 10}, {1, 1}, {1, 1}, {1, 1}, {1, 1}}}, 4);
    begin(TUNE_TABLE_START);
    step(0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_COARSE_START);
}

TEST_F(TuneBench, FineSearchStopsAtTheTopOfCAndReturnsToTheBest)
{
    w->tuner.tuneWord.store(word(TUNE_MODE_CL, 100, 505));
    w->tuner.indIdx.store(100);
    w->tuner.capIdx.store(505);
    begin(TUNE_FINE_START);
    std::vector<int> upC;
    drive([&](uint32_t wd) {
        int c = DecodeCapacitaFromTuneval(wd);
        if (w->tuner.autoTuneState.load() == 202)
            upC.push_back(c);
        return 1.2f + std::abs(c - 507) * 0.05f + std::abs(DecodeInduttanzaFromTuneval(wd) - 98) * 0.05f;
    });
    // Sampled on the way up: 505..511, never 512 (which would be C 0).
    EXPECT_EQ(upC.front(), 505);
    EXPECT_EQ(*std::max_element(upC.begin(), upC.end()), 511);
    EXPECT_EQ(std::count(upC.begin(), upC.end(), 0), 0);
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_FINE_END);
    EXPECT_EQ(w->tuner.tuneWord.load(), word(TUNE_MODE_CL, 98, 507));
    EXPECT_EQ(w->tuner.capIdx.load(), 507);
    EXPECT_EQ(w->tuner.indIdx.load(), 98);
    EXPECT_EQ(storedSlots(), 1);
    EXPECT_TRUE(log.contains("MIGLIORE:SWR 01.20 L 0098 C 0507\n"));
}

TEST_F(TuneBench, FineSearchWithoutAMeasurementReturnsToWhereItBegan)
{
    // A zeroed best record (as right after start-up) must not end in a zero word.
    miglioretuneParam = TuneSample{};
    const uint32_t start = word(TUNE_MODE_LC, 33, 44);
    w->tuner.tuneWord.store(start);
    w->tuner.indIdx.store(33);
    w->tuner.capIdx.store(44);
    begin(TUNE_FINE_START);
    int steps = drive([](uint32_t) { return 0.0f; });
    EXPECT_EQ(steps, 2 + 4 * 21 + 1);
    EXPECT_EQ(w->tuner.tuneWord.load(), start);
    EXPECT_EQ(storedSlots(), 0);
    // Nothing was measured, so nothing was measured too high.
    EXPECT_EQ(ExistError(w.get(), ALARM_TUNE_MAX_SWR), 0);
}

TEST_F(TuneBench, SampleLogLine)
{
    begin(TUNE_SWEEP_START);
    step(0);
    step(0);
    step(0);
    step(1.5f, 42.0f);
    EXPECT_TRUE(log.contains("0-3) Err 0 SWR 01.50 FWD 42.00 L 0000 C 0000 T 00800000  B  SWResc  00.00 "
                             "SWR[1] 999.00 SWR[0] 01.50\n"));
    EXPECT_TRUE(log.contains("inc induttanza  4\n "));
}

TEST_F(TuneBench, AStepOnlyReportsTheEndAndTheControlEndsTheSearch)
{
    // Each ending seen from the search alone: it stays running, nothing is stored, raised
    // or queued; one step through the control then ends it as the outcome says.
    struct Case {
        const char* name;
        int state;
        int maxCycles;     // "AutoTuneMaxCicli:" choice (4: 100 samples)
        int samplesTaken;
        float swr;
        TuneOutcome outcome;
        int stored;
        int alarm;         // 0: none
    } cases[] = {
        {"sampling", TUNE_SWEEP_L_UP, 0, 0, 3.0f, TuneOutcome::Running, 0, 0},
        {"last state", TUNE_SWEEP_END, 0, 5, 3.0f, TuneOutcome::Done, 1, 0},
        {"target", TUNE_SWEEP_L_UP, 0, 5, 1.2f, TuneOutcome::Done, 1, 0},
        {"sample limit", TUNE_SWEEP_L_UP, 4, 101, 3.0f, TuneOutcome::SampleLimit, 0, ALARM_TUNE_SWR},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        for (bool control : {false, true}) {
            SetUp();
            w->cfg.targetSwr.store(1.5f);
            w->cfg.autoTuneMaxCycles.store(k.maxCycles);
            begin(k.state);
            // The setting in use, which the step samples.
            w->meas.swr.store(k.swr);
            w->meas.pwrFwd.store(50.0f);
            w->tuner.tuneWord.store(word(TUNE_MODE_CL, 20, 40));
            w->tuner.indIdx.store(20);
            w->tuner.capIdx.store(40);
            cnttune.store(k.samplesTaken);
            clearQueue();
            if (!control) {
                EXPECT_EQ(TuneTask(w.get()), k.outcome);
                EXPECT_EQ(w->tuner.autoTuneRunning.load(), 1);
                EXPECT_EQ(storedSlots(), 0);
                EXPECT_EQ(ExistError(w.get(), ALARM_TUNE_SWR) + ExistError(w.get(), ALARM_TUNE_TIMEOUT), 0);
                EXPECT_EQ(queued(), std::vector<int>{});
            } else {
                step(k.swr);
                EXPECT_EQ(w->tuner.autoTuneRunning.load(), k.outcome == TuneOutcome::Running ? 1 : 0);
                EXPECT_EQ(storedSlots(), k.stored);
                if (k.alarm) {
                    EXPECT_EQ(ExistError(w.get(), k.alarm), 1);
                }
            }
        }
    }
}
