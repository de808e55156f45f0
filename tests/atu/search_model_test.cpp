// A complete search against the tuner model: the station's search, the model's SWR.
#include "tunefixture.h"

#include "sim/ampmodel.h"

// The loop is closed: each step hands the current tune word to the model and feeds back the SWR of
// that very setting, so the search steers by the results of its own choices.
TEST_F(TuneBench, CompleteSearchMatches150OhmsOn20mAndStoresIt)
{
    const std::complex<double> load(150, 0);
    w->frequency.store(14100000);
    w->cfg.bankIdx.store(3);
    // The antenna index counts from zero but the file name from one, so 2 gives ant3; bank 3
    // appears unchanged as b3.
    w->cfg.antennaIdx.store(2);
    w->tuner.tuneWord.store(TUNE_BIT_BYPASS);
    StartAutotune(w.get());
    int steps = drive([&](uint32_t wd) {
        clearQueue();
        return static_cast<float>(ampmodel::swrFor(ampmodel::settingFromWord(wd), 14.1e6, load));
    });
    EXPECT_LT(steps, 600);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    const uint32_t wd = w->tuner.tuneWord.load();
    // Worked out afresh from the word left in the tuner, so passing over a good setting on the way
    // is not enough.
    EXPECT_LT(ampmodel::swrFor(ampmodel::settingFromWord(wd), 14.1e6, load), 2.0);
    // Slot 3120 (14.1 MHz) of bank 3, antenna 3.
    char line[64];
    std::snprintf(line, sizeof line, "3120 14100000 1 %d %d %d\n", DecodeModoFromTuneval(wd),
                  DecodeInduttanzaFromTuneval(wd), DecodeCapacitaFromTuneval(wd));
    EXPECT_EQ(readFile(root.at("/opt/set/atu_ant3_b3.txt")), line);
}

TEST_F(TuneBench, ATableGuidedTuneWithoutACalibrationRowSearchesCoarseToFineAndStores)
{
    // A fresh installation: the table-guided kind asked for, no calibration table at all.
    const std::complex<double> load(150, 40);
    setSetupCell(&setup, CELL_AUTOTUNETIPO, '1');
    w->frequency.store(14100000);
    w->cfg.bankIdx.store(1);
    w->cfg.antennaIdx.store(0);
    w->tuner.tuneWord.store(TUNE_BIT_BYPASS);
    StartAutotune(w.get());
    int steps = drive([&](uint32_t wd) {
        clearQueue();
        return static_cast<float>(ampmodel::swrFor(ampmodel::settingFromWord(wd), 14.1e6, load));
    });
    // The start still picks the table-guided procedure; its first step finds no candidates, logs
    // this and changes over.
    EXPECT_TRUE(log.contains("TUNE TABLE: no candidates for 14100000, coarse-to-fine search\n"));
    EXPECT_LT(steps, 200);
    EXPECT_EQ(w->tuner.autoTuneRunning.load(), 0);
    const uint32_t wd = w->tuner.tuneWord.load();
    const double found = ampmodel::swrFor(ampmodel::settingFromWord(wd), 14.1e6, load);
    // A relative bound, 10 % above the best the model can reach for this load.
    EXPECT_LT(found, 1.1 * ampmodel::bestReachable(14.1e6, load).swr);
    EXPECT_EQ(storedSlots(), 1);
}
