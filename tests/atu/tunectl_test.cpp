// Start and end of a search: the procedure chosen, the start commands, storing against
// the 6.0 limit, aborts, and the use-mode-1 carrier handshake counters.
#include "tunefixture.h"

#include "alarms/alarms.h"

// Each case starts from a fresh bench and checks the chosen state together with the side effects
// of a start. The fine flag outranks both the tune kind and the calibration row. A missing row
// changes the starting state for kind '0' only; kind '1' starts in the table procedure either way,
// which then falls back by itself.
TEST_F(TuneBench, StartChoosesTheProcedureAndPreparesTheAmplifier)
{
    // A complete tune of the sweep kind sweeps where a calibration row holds the frequency;
    // where none does (a fresh installation) it searches coarse-to-fine.
    struct Case {
        char tipo;
        int fine;
        bool calibrated;
        int state;
    } cases[] = {{'0', 0, true, TUNE_SWEEP_START},  {'0', 0, false, TUNE_COARSE_START},
                 {'1', 0, true, TUNE_TABLE_START},  {'1', 0, false, TUNE_TABLE_START},
                 {'0', 1, false, TUNE_FINE_START},  {'1', 1, true, TUNE_FINE_START}};
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << k.tipo << " fine " << k.fine << " calibrated " << k.calibrated);
        SetUp();
        w->frequency.store(14100000);
        if (k.calibrated) {
            CalRow row{}, end{};
            // A row reaches up to the start of the next one, so the second row serves only to
            // close the range: 14.1 MHz lies between 14.0 and 14.35 MHz.
            row.start = 14000000;
            end.start = 14350000;
            w->station.calRows = {row, end};
            w->station.calRowCount = 2;
        }
        setSetupCell(&setup, CELL_AUTOTUNETIPO, k.tipo);
        w->tuner.fineTune.store(k.fine);
        w->meas.antennaPort.store(2);
        StartAutotune(w.get());
        EXPECT_EQ(w->tuner.autoTuneState.load(), k.state);
        // The comparison covers order as well as content: a start command that is added, dropped
        // or moved fails here.
        EXPECT_EQ(queued(), (std::vector<int>{18, 15, 22, 13, 17}));
        EXPECT_EQ(w->link.tsThresholds[0].load(), 4095);
        EXPECT_EQ(w->link.cmdFlush.load(), 1);
        EXPECT_EQ(w->tuner.autoTuneRunning.load(), 1);
        // With the amplifier not in operate the port keeps its value and command 21 is not queued;
        // compare the last block of this test.
        EXPECT_EQ(w->meas.antennaPort.load(), 2);
        // The std::string in the second arm is needed: adding the char k.tipo to a bare literal
        // would move a pointer instead of appending a character.
        EXPECT_TRUE(log.contains(k.fine ? "TUNE FINE------------!!!!!!!!!!!!!!!!!!!!!!!!!!\n "
                                        : std::string("TUNE COMPLETE------------ TIPO: ") + k.tipo +
                                              " !!!!!!!!!!!!!!!!!!!!!!!!!!\n "));
        EXPECT_TRUE(log.contains("--------- START AUTO TUNE (1) 1\n"));
    }
    // Amplifier in operate: the antenna port is reset too.
    SetUp();
    w->meas.ampStatus1.store(1);
    w->meas.antennaPort.store(2);
    StartAutotune(w.get());
    EXPECT_EQ(queued(), (std::vector<int>{18, 15, 22, 13, 17, 21}));
    EXPECT_EQ(w->meas.antennaPort.load(), 0);
}

TEST_F(TuneBench, NoStartWhileBypassedOrWithoutATuner)
{
    // Both entry points must refuse by themselves, so each is called under each condition. The
    // bypass is lifted before the second pair, leaving the installed setting as the only reason to
    // refuse. The empty queue at the end shows that a refused start sends no commands either.
    w->tuner.atuBypass.store(1);
    StartAutotune(w.get());
    GoTune(w.get());
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    w->tuner.atuBypass.store(0);
    w->cfg.atuInstalled.store(0x80);
    GoTune(w.get());
    StartAutotune(w.get());
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    EXPECT_TRUE(queued().empty());
}

TEST_F(TuneBench, TuneKeyNeedsAutomaticTuningAndNoPendingReturnToReceive)
{
    w->cfg.autoTuneEnable.store(0);
    GoTune(w.get());
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    EXPECT_TRUE(log.contains("c-START TUNE (0)!!\n"));
    // Tuning is enabled here, so the pending return to receive alone blocks the key. The handshake
    // clears that flag some passes later, see RearmsAboutADozenPassesAfterReceive.
    w->cfg.autoTuneEnable.store(AT_ENABLED | AT_RX_SENT);
    GoTune(w.get());
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    w->cfg.autoTuneEnable.store(AT_ENABLED | AT_CARRIER_ASKED);
    w->station.modeWorkIdx.store(1);
    GoTune(w.get());
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 1);
    // A successful start drops the old carrier request and marks the search as started by the key,
    // so the handshake can ask for a new carrier.
    EXPECT_EQ(w->cfg.autoTuneEnable.load(), AT_ENABLED | AT_KEY_STARTED);
    // No calibration table: the complete tune searches coarse-to-fine.
    EXPECT_TRUE(log.contains("b-START TUNE " + std::to_string(TUNE_COARSE_START) + "!!\n"));
    EXPECT_TRUE(log.contains("a-START TUNE!!\n"));
}

// The limit is inclusive and applies to the best sample, not the latest one: the latest is 7.5 in
// both cases, yet a best of 6.0 is stored. The latest value shows up only in the error line of the
// refused case.
TEST_F(TuneBench, BestOfSixIsStoredAboveRaisesAlarm18)
{
    struct Case {
        float best;
        int stored, alarm;
    } cases[] = {{6.0f, 1, 0}, {6.01f, 0, 1}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.best);
        SetUp();
        w->frequency.store(14100000);
        w->cfg.bankIdx.store(2);
        w->cfg.antennaIdx.store(1);
        w->tuner.tuneWord.store(word(TUNE_MODE_CL, 37, 100));
        miglioretuneParam = TuneSample{k.best, 10, 37, 100, word(TUNE_MODE_CL, 37, 100)};
        tuneParam = TuneSample{7.5f, 10, 0, 0, 0};
        // No search has run here, so it is marked as running by hand; ending a search that is not
        // running does nothing, as the abort test below shows.
        w->tuner.autoTuneRunning.store(1);
        EscAutoTune(w.get(), 1);
        EXPECT_EQ(storedSlots(), k.stored);
        const std::string file = root.at("/opt/set/atu_ant2_b2.txt");
        EXPECT_EQ(fileExists(file), k.stored == 1);
        if (k.stored) {
            // Slot 3120 for 14.1 MHz, the frequency in Hz, and at the end the network (CL is
            // written as 1), L 37 and C 100.
            EXPECT_EQ(readFile(file), "3120 14100000 1 1 37 100\n");
        }
        // A file left over from the 6.0 case could make the 6.01 case look stored.
        std::filesystem::remove(file);
        EXPECT_EQ(ExistError(w.get(), ALARM_TUNE_MAX_SWR), k.alarm);
        EXPECT_EQ(log.contains("------- ERRORE MAX TUNE (7.500000)\n"), k.alarm == 1);
        EXPECT_EQ(queued(), std::vector<int>{14});
        EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
        EXPECT_EQ(w->link.tsBand.load(), -1);
        EXPECT_EQ(w->cfg.autoTuneEnable.load(), AT_ENABLED | AT_ENDED);
        EXPECT_TRUE(log.contains("------- Esc AutoTune (0x5)\n"));
    }
}

TEST_F(TuneBench, AbortStoresNothingAndKeepsTheLastStep)
{
    begin(TUNE_SWEEP_START);
    auto f = bowl(TUNE_MODE_CL, 100, 60);
    for (int i = 0; i < 12; ++i)
        step(f(w->tuner.tuneWord.load()));
    // These two preconditions give the test its meaning. The best is below 6.0, so only the abort
    // can be what prevents storing; and the last word differs from the best one, so an unchanged
    // word proves that the tuner was not moved back to the best setting.
    ASSERT_LT(tuneBestSwr(), 6.0f);
    const uint32_t last = w->tuner.tuneWord.load();
    ASSERT_NE(last, miglioretuneParam.word);
    clearQueue();
    // The same key that starts a search ends it when one is running.
    GoTune(w.get());
    EXPECT_TRUE(log.contains("esc tune TUNEMENU\n"));
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    EXPECT_EQ(storedSlots(), 0);
    EXPECT_EQ(w->tuner.tuneWord.load(), last);  // no TuneEnd
    EXPECT_EQ(queued(), std::vector<int>{14});
    // A second ending of the same search (another thread, a moment later) changes nothing.
    EscAutoTune(w.get(), 1);
    EXPECT_EQ(storedSlots(), 0);
    EXPECT_EQ(queued(), std::vector<int>{14});
}

namespace {
// Drives the handshake one pass at a time. The counters belong to the caller and carry over from
// pass to pass, so SetUp clears them along with the bench. Use mode 1 is set because the handshake
// does nothing outside it, and the transceiver starts without a carrier.
struct Handshake : TuneBench {
    TuneHandshakeCounters c;
    void SetUp() override
    {
        TuneBench::SetUp();
        c = {};
        w->station.modeWorkIdx.store(1);
        w->tuner.txFromTransceiver.store(0);
    }
    void pass(int tx) { autoTuneHandshake(w.get(), tx, &c); }
    // True only if all the given bits are set, so with several bits a false result means that at
    // least one is missing.
    bool has(uint8_t bits) { return (w->cfg.autoTuneEnable.load() & bits) == bits; }
};
} // namespace

TEST_F(Handshake, NoCarrierWithin31PassesAbortsWithAlarm14)
{
    GoTune(w.get());
    // The carrier is not requested while commands are queued, so the start commands have to go
    // first.
    clearQueue();
    pass(0);  // E: ask the transceiver for a carrier
    EXPECT_TRUE(has(AT_ASK_CARRIER));
    // The data link sends "TU120;TX2;".
    w->cfg.autoTuneEnable.fetch_and(static_cast<uint8_t>(~AT_ASK_CARRIER));
    // The test plays the data link's part: the request flag is swapped for the one saying that it
    // was sent, and the wait for the carrier begins.
    w->cfg.autoTuneEnable.fetch_or(AT_CARRIER_ASKED);
    for (int i = 0; i < 31; ++i)
        pass(0);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 1);
    EXPECT_EQ(c.n, 31);
    // After 31 passes without a carrier the search is still running; the 32nd ends it.
    pass(0);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    EXPECT_EQ(ExistError(w.get(), ALARM_TUNE_ABORTED), 1);
    EXPECT_FALSE(has(AT_KEY_STARTED));
    EXPECT_FALSE(has(AT_CARRIER_ASKED));
    EXPECT_TRUE(has(AT_ENDED));  // the data link now sends "RX;"
    EXPECT_EQ(storedSlots(), 0);
}

TEST_F(Handshake, CarrierRequestWaitsForAnEmptyCommandQueue)
{
    GoTune(w.get());
    pass(0);  // the start commands are still queued
    EXPECT_FALSE(has(AT_ASK_CARRIER));
    clearQueue();
    pass(0);
    EXPECT_TRUE(has(AT_ASK_CARRIER));
    // Carrier on: nothing to do while the search runs.
    w->cfg.autoTuneEnable.fetch_or(AT_CARRIER_ASKED);
    c.n = 5;
    pass(1);
    EXPECT_EQ(c.n, 5);
}

TEST_F(Handshake, AutomaticStartWaitsOutTheDelay)
{
    // Each pass takes one off the delay. The 30th only brings it to zero, and the start comes on
    // the 31st.
    w->tuner.autoStartDelay.store(30);
    for (int i = 0; i < 30; ++i)
        pass(1);
    EXPECT_EQ(w->tuner.autoStartDelay.load(), 0);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    pass(1);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 1);
    EXPECT_TRUE(has(AT_AUTOSTARTED));
    // While the operator's manual carrier is up, no automatic start.
    SetUp();
    w->tuner.manualTxFlags.store(1);
    pass(1);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
}

TEST_F(Handshake, RearmsAboutADozenPassesAfterReceive)
{
    w->cfg.autoTuneEnable.store(AT_ENABLED | AT_AUTOSTARTED | AT_RX_SENT);
    int passes = 0;
    // The cap of 50 turns a flag that is never cleared into a failed count instead of an endless
    // loop.
    while (has(AT_RX_SENT) && passes < 50) {
        pass(0);
        ++passes;
    }
    EXPECT_EQ(passes, 13);
    EXPECT_FALSE(has(AT_AUTOSTARTED));
    EXPECT_EQ(c.n, 0);
    EXPECT_EQ(c.m, 0);
    // Transmitting meanwhile: the same count, the counters stay.
    SetUp();
    w->cfg.autoTuneEnable.store(AT_ENABLED | AT_AUTOSTARTED | AT_RX_SENT);
    passes = 0;
    while (has(AT_RX_SENT) && passes < 50) {
        pass(1);
        ++passes;
    }
    EXPECT_EQ(passes, 13);
    EXPECT_EQ(c.n, 13);
}

TEST_F(Handshake, IdleOutsideUseModeOneOrWhenDisabled)
{
    w->station.modeWorkIdx.store(0);
    // A pass with the carrier on is what starts a search in AutomaticStartWaitsOutTheDelay, so
    // here the use mode, and below the enable flag, must be what holds it back.
    pass(1);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    w->station.modeWorkIdx.store(1);
    w->cfg.autoTuneEnable.store(0);
    pass(1);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    // A start refused because the tuner is bypassed does not arm.
    w->cfg.autoTuneEnable.store(AT_ENABLED);
    w->tuner.atuBypass.store(1);
    pass(1);
    EXPECT_FALSE(has(AT_AUTOSTARTED));
}

TEST_F(Handshake, TuneKeyOnABypassedTunerAsksForNoCarrier)
{
    w->tuner.atuBypass.store(1);
    w->cfg.autoTuneEnable.store(AT_ENABLED | AT_CARRIER_ASKED);
    GoTune(w.get());
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    // The flags stay exactly as they were: a refused start neither marks the key nor drops the old
    // request, unlike the successful one in
    // TuneKeyNeedsAutomaticTuningAndNoPendingReturnToReceive. The next pass therefore has no
    // reason to key the transceiver.
    EXPECT_EQ(w->cfg.autoTuneEnable.load(), AT_ENABLED | AT_CARRIER_ASKED);
    EXPECT_FALSE(log.contains("a-START TUNE!!\n"));
    pass(0);
    EXPECT_FALSE(has(AT_ASK_CARRIER));
}
