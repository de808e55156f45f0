// The tuner memory: slot arithmetic, recall of the exact or nearest slot within the
// band segment, storing, and the files (format, round trip, bad lines).
#include "atu/memory.h"
#include "atu/tuneword.h"
#include "core/queue.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

namespace {

// The fixture gives each test an empty tuner memory, a temporary directory in place of the real
// root and a shell that records commands and reports success. Tests fill the table through
// store(), which bypasses the files, then call the search, recall, save or load functions and look
// at slots, files, log text and shell commands. A slot index ties it all together: AtuIdxSearch
// derives it from the frequency along with the segment's window, and the searches stay within that
// window. File tests name a bank and an antenna, and the antenna also picks the table.
struct MemFixture : testing::Test {
    TempRoot root;
    ShellRecorder shell{0};
    std::unique_ptr<works> rec = std::make_unique<works>();
    works* w = rec.get();

    // The slot is always marked valid. Values are narrowed to the slot's field types before the
    // call, so a test cannot use this to try a setting too large for them.
    void store(int idx, int mode, int L, int C, int antenna = 0)
    {
        SaveTuneValsuTabRam(TuneSlot{1, static_cast<uint8_t>(mode), static_cast<int16_t>(L), static_cast<int16_t>(C)},
                            idx, antenna, w);
    }
    // This indexes the array directly with no range check, unlike store(), so antenna must be 0 to
    // 2 and idx below kTuneMemSlots.
    const TuneSlot& slot(int antenna, int idx) { return w->tuner.tuneMem[antenna][idx]; }
    std::string file(const std::string& name) { return root.at("/opt/set/" + name); }
};

} // namespace

TEST(AtuSlots, IndexOfAFrequency)
{
    // Indices round to the nearest slot. The 14 MHz segment has 35 slots over 350 kHz, or 10 kHz
    // each, so 14074000 lies 7.4 steps in and gives 3110 + 7 = 3117. The end index is exclusive:
    // it is the first slot of the next segment.
    struct Case {
        int32_t f;
        int idx, segFirst, segEndIdx;
    } cases[] = {
        {0, 0, 0, 900},
        {999, 0, 0, 900},
        {1000, 1, 0, 900},
        {1799000, 900, 0, 900},  // rounds into the next segment's first slot; window stays segment 0
        {1800999, 900, 900, 1000},
        {1801000, 901, 900, 1000},
        {7002499, 2100, 2100, 2160},
        {7002500, 2101, 2100, 2160},
        {14074000, 3117, 3110, 3145},
        {50000000, 4569, 4569, 4649},
        {54000000, 4649, 4569, 4649},
        {60000000, 4770, 4569, 4649},  // past the range: last segment extended, plus one
    };
    for (const Case& k : cases) {
        // Starting from -1, which no row expects, shows up an output that was never written.
        int first = -1, end = -1;
        EXPECT_EQ(AtuIdxSearch(k.f, nullptr, nullptr, &first, &end), k.idx) << k.f;
        EXPECT_EQ(first, k.segFirst) << k.f;
        EXPECT_EQ(end, k.segEndIdx) << k.f;
    }
    // Each output pointer may be null when the caller does not need it; here only the segment's
    // limits in Hz are asked for.
    int32_t s = 0, e = 0;
    AtuIdxSearch(14074000, &s, &e, nullptr, nullptr);
    EXPECT_EQ(s, 14000000);
    EXPECT_EQ(e, 14350000);
}

TEST(AtuSlots, SegmentsStartWhereTheTableSays)
{
    // There is one entry fewer than kAtuSteps because the last table entry starts no segment.
    // Saved files place settings by these indices, so a shift here would move stored tunes to
    // other frequencies.
    const int firstIdx[kAtuSteps - 1] = {0,    900,  1000, 1375, 1500, 1766, 1780, 2100, 2160, 2720, 2725,
                                         3110, 3145, 3510, 3527, 3810, 3835, 3969, 3975, 4095, 4163, 4569};
    for (int i = 0; i < kAtuSteps - 1; ++i) {
        int first = -1, end = -1;
        AtuIdxSearch(tabAtuStep[i].start, nullptr, nullptr, &first, &end);
        EXPECT_EQ(first, firstIdx[i]) << "segment " << i;
        // Each segment must end where the next begins, leaving no gap or overlap; the last one
        // ends at 4649.
        EXPECT_EQ(end, i + 1 < kAtuSteps - 1 ? firstIdx[i + 1] : 4649) << "segment " << i;
        EXPECT_EQ(AtuFreqfromIdx(firstIdx[i]), tabAtuStep[i].start) << "segment " << i;
    }
}

TEST(AtuSlots, FrequencyOfASlot)
{
    // Indices past 4649 go on with the last segment's 50 kHz step: 4999 is 430 slots after 4569,
    // so 50 MHz + 21.5 MHz = 71500000.
    const std::pair<int, int32_t> cases[] = {
        {0, 0}, {900, 1800000}, {901, 1802000}, {1000, 2000000}, {3117, 14070000}, {4649, 54000000}, {4999, 71500000},
    };
    for (auto [idx, f] : cases)
        EXPECT_EQ(AtuFreqfromIdx(idx), f) << idx;
    // The round trip is exact only up to 4649. Beyond it the search adds one: slot 4769 stands for
    // 60 MHz, but 60 MHz gives 4770.
    for (int idx = 0; idx <= 4649; ++idx)
        ASSERT_EQ(AtuIdxSearch(AtuFreqfromIdx(idx), nullptr, nullptr, nullptr, nullptr), idx);
}

TEST_F(MemFixture, NearestStoredSlotStaysInItsSegment)
{
    store(3112, 1, 10, 20);
    store(3122, 2, 30, 40);
    // Both stored slots are 5 away from 3117. From 3118 the distances are 6 and 4, so the upper
    // one wins on the next line.
    EXPECT_EQ(SearchBestTune(w, 3117, 3110, 3145, 0), 3112);  // tie: the lower index
    EXPECT_EQ(SearchBestTune(w, 3118, 3110, 3145, 0), 3122);
    EXPECT_EQ(SearchBestTune(w, 3117, 3110, 3145, 1), -1);     // another antenna's table
    // The sense is inverted: 0 means a stored value was found in the window and 1 means there is
    // none.
    EXPECT_EQ(EsisteTuneValInTabRam(w, 3117, 3110, 3145, 0), 0);

    auto other = std::make_unique<works>();
    // Slot 3150 lies just past the window's end at 3145. A tune from a neighbouring segment must
    // not be used, however near it is.
    SaveTuneValsuTabRam(TuneSlot{1, 1, 5, 5}, 3150, 0, other.get());  // segment 12 only
    EXPECT_EQ(SearchBestTune(other.get(), 3117, 3110, 3145, 0), -1);
    EXPECT_EQ(EsisteTuneValInTabRam(other.get(), 3117, 3110, 3145, 0), 1);
    // Windows past the table, and indices of frequencies far outside the range.
    EXPECT_EQ(SearchBestTune(w, 3117, -50, 9000, 0), 3112);
    // The extremes would produce indices far outside the table if used unchecked. The lookup must
    // still return, and report that nothing is stored there.
    for (int32_t f : {INT32_MIN, -1, INT32_MAX}) {
        int first = 0, end = 0;
        int idx = AtuIdxSearch(f, nullptr, nullptr, &first, &end);
        EXPECT_EQ(EsisteTuneValInTabRam(w, idx, first, end, 0), 1) << f;
    }
}

TEST_F(MemFixture, OutOfTableIndicesReadEmptyAndAreNotWritten)
{
    store(-1, 1, 1, 1);
    store(5000, 1, 1, 1);
    store(INT_MAX, 1, 1, 1);
    // All tables are scanned, since a bad index could land in a neighbouring table instead of
    // failing visibly.
    for (int t = 0; t < kTuneMemTables; ++t)
        for (int i = 0; i < kTuneMemSlots; ++i)
            ASSERT_EQ(slot(t, i).valid, 0);
    store(4999, 1, 2, 3, 7);  // any antenna other than 0 and 1: the third table
    EXPECT_EQ(slot(2, 4999).C, 3);
    EXPECT_EQ(LoadTuneValFromTabRam(5000, 2, w).valid, 0);
    EXPECT_EQ(LoadTuneValFromTabRam(-7, 2, w).valid, 0);
}

TEST_F(MemFixture, RecallExactNearestAndUnchanged)
{
    LogCapture log;
    w->frequency.store(14070000);  // slot 3117
    // Slots 3112 and 3122 are again equally far from 3117, so the recall takes 3112 and its values
    // 100 and 37.
    store(3112, 3, 37, 100);       // bypass is recalled as CL
    store(3122, 2, 1, 1);
    EXPECT_EQ(LoadTuneFromMEM(w, 0), 1);
    uint32_t word = w->tuner.tuneWord.load();
    EXPECT_EQ(word, EncodeCapacita(100) | EncodeInduttanza(37) | TUNE_BIT_CL);
    EXPECT_EQ(w->tuner.capIdx.load(), 100);
    EXPECT_EQ(w->tuner.indIdx.load(), 37);
    EXPECT_EQ(w->tuner.networkMode.load(), TUNE_MODE_CL);
    EXPECT_EQ(log.stderrText(), ">>>>>>>>>>>>>>> MEMTUNE: load a Tune for 14070000 idx:3112 -> C 100 I 37!!\n");

    log.clear();
    // A return of 0 means the word did not change. It covers both a tune that is already set and,
    // further down, a segment with nothing stored, so callers cannot tell the two apart.
    EXPECT_EQ(LoadTuneFromMEM(w, 0), 0);  // already set: word kept, nothing logged
    EXPECT_EQ(w->tuner.tuneWord.load(), word);
    EXPECT_EQ(log.stderrText(), "");

    store(3117, 2, 5, 6);  // the exact slot wins over its neighbours
    EXPECT_EQ(LoadTuneFromMEM(w, 0), 1);
    EXPECT_EQ(w->tuner.tuneWord.load(), EncodeCapacita(6) | EncodeInduttanza(5) | TUNE_BIT_LC);

    w->frequency.store(21000000);  // nothing stored in that segment
    EXPECT_EQ(LoadTuneFromMEM(w, 0), 0);
    EXPECT_EQ(w->tuner.tuneWord.load(), EncodeCapacita(6) | EncodeInduttanza(5) | TUNE_BIT_LC);
}

TEST_F(MemFixture, FileNamesByBankAndAntenna)
{
    // Banks 1 to 19 get a suffix, while bank 0 and numbers outside that range share the plain
    // name. Antennas other than 0 and 1 use the third file, matching the choice of table in
    // memory.
    struct Case {
        int bank, antenna;
        const char* name;
    } cases[] = {
        {0, 0, "/opt/set/atu_ant1.txt"},      {0, 1, "/opt/set/atu_ant2.txt"},     {0, 2, "/opt/set/atu_ant3.txt"},
        {1, 0, "/opt/set/atu_ant1_b1.txt"},   {19, 2, "/opt/set/atu_ant3_b19.txt"}, {7, 1, "/opt/set/atu_ant2_b7.txt"},
        {20, 1, "/opt/set/atu_ant2.txt"},     {-1, 9, "/opt/set/atu_ant3.txt"},
    };
    for (const Case& k : cases)
        EXPECT_EQ(atuFileName(k.bank, k.antenna), k.name);
}

TEST_F(MemFixture, StoreWritesTheLineAndTheFileRoundTrips)
{
    LogCapture log;
    w->frequency.store(14000000);
    w->tuner.tuneWord.store(EncodeCapacita(100) | EncodeInduttanza(37) | TUNE_BIT_CL);
    EXPECT_EQ(InsertTuneToMem(w, 3, 1), 1);
    // The fields are index, frequency, valid, mode, L and C. L comes before C here, though the log
    // line names C first.
    EXPECT_EQ(readFile(file("atu_ant2_b3.txt")), "3110 14000000 1 1 37 100\n");
    EXPECT_EQ(log.stderrText(),
              "--------------> Save Tune To File idx 14000000 (idx:3110)\n"
              "-------------- Save TuneVal C:100, L:37, M:1\n"
              "SaveTabAtu Bank3 , antenna 1\n");
    // Saving makes the file system writable and then read-only again, with exactly one remount
    // each way.
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{kMountRw, kMountRo}));

    store(0, 2, 511, 511, 1);
    store(4999, 3, 0, 1, 1);
    SaveTuneValsuTabRam(TuneSlot{2, 1, 3, 4}, 4649, 1, w);  // a foreign valid byte is kept
    ASSERT_EQ(SaveTabAtu(w, 3, 1), 1);
    EXPECT_EQ(readFile(file("atu_ant2_b3.txt")),
              "0 0 1 2 511 511\n3110 14000000 1 1 37 100\n4649 54000000 2 1 3 4\n4999 71500000 1 3 0 1\n");

    auto again = std::make_unique<works>();
    LoadTabAtu(again.get(), 3, 1);
    // Comparing the whole table also proves that the load left every other slot empty, and that
    // the valid byte of 2 survived.
    EXPECT_EQ(std::memcmp(again->tuner.tuneMem[1], w->tuner.tuneMem[1], sizeof w->tuner.tuneMem[1]), 0);
}

TEST_F(MemFixture, EmptyTableWritesAnEmptyFile)
{
    // The old content must go: if an empty table left the file alone, the erased tune would return
    // at the next load.
    writeFile(file("atu_ant1.txt"), "3110 14000000 1 1 37 100\n");
    ASSERT_EQ(SaveTabAtu(w, 0, 0), 1);
    EXPECT_TRUE(fileExists(file("atu_ant1.txt")));
    EXPECT_EQ(readFile(file("atu_ant1.txt")), "");
}

TEST_F(MemFixture, FailedRemountLeavesTheFileAndKeepsTheTable)
{
    LogCapture log;
    writeFile(file("atu_ant1.txt"), "old\n");
    // 256 is the wait status of a command that exited with code 1. Only the writable remount
    // fails; other commands still report success.
    shell.setStatusFor("mount -o remount defaults,rw", 256);
    w->frequency.store(14000000);
    w->tuner.tuneWord.store(EncodeCapacita(9) | TUNE_BIT_LC);
    EXPECT_EQ(InsertTuneToMem(w, 0, 0), 0);
    EXPECT_EQ(readFile(file("atu_ant1.txt")), "old\n");
    // The table is updated before the file is tried, so the new tune stays usable in memory even
    // though the call returned 0.
    EXPECT_EQ(slot(0, 3110).C, 9);
    EXPECT_TRUE(log.contains("can't mount rw /opt/set/ error"));
    // No read-only remount follows, because the writable one never took effect.
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{kMountRw}));
}

TEST_F(MemFixture, LoadPlacesLinesByIndexAndSkipsWhatItCannotPlace)
{
    store(42, 1, 1, 1);  // a load starts from an empty table
    writeFile(file("atu_ant1_b2.txt"),
              "; a comment line\n"
              "3110 14000000 1 1 37 100\n"
              "5000 0 1 1 1 1\n"
              "-1 0 1 1 1 1\n"
              "99999999999999999999 0 1 1 1 1\n"
              "3117 1\r\n"          // missing fields read as zero
              "garbage line\n"
              "\n"
              "4649 54000000 1 2 12 13\n"
              // Settings the relays cannot take: steps outside 0..511, no such network.
              "200 0 1 1 -100 -200\n"
              "201 0 1 1 32767 70000\n"
              "202 0 1 255 10 10\n"
              "203 0 1 0 10 10\n"
              "204 0 1 2 512 0\n"
              "205 0 1 3 0 99999999999999999999\n"
              "206 0 1 3 511 0\n"
              "207 0 0 9 -5 -5\n");  // an empty slot places nothing, whatever it says
    LogCapture log;
    // The index error goes to both streams, without a newline on stdout and with one on stderr, so
    // each is captured and compared separately.
    testing::internal::CaptureStdout();
    LoadTabAtu(w, 2, 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "LoadTabAtu Errore idxLoadTabAtu Errore idxLoadTabAtu Errore idx");
    std::string expected = "LoadTabAtu Errore idx\nLoadTabAtu Errore idx\nLoadTabAtu Errore idx\n";
    // Line numbers count every physical line, comment and blank ones included: the row for slot
    // 200 is the tenth. Row 207 is not reported because its valid field is 0, so its settings are
    // not checked.
    for (int n : {10, 11, 12, 13, 14, 15})
        expected += "LoadTabAtu /opt/set/atu_ant1_b2.txt line " + std::to_string(n) +
                    ": setting outside the tuner's steps and networks, skipped\n";
    EXPECT_EQ(log.stderrText(), expected);

    EXPECT_EQ(slot(0, 42).valid, 0);
    const TuneSlot& s = slot(0, 3110);
    EXPECT_EQ(s.valid, 1);
    EXPECT_EQ(s.mode, 1);
    EXPECT_EQ(s.L, 37);
    EXPECT_EQ(s.C, 100);
    // The short line gives only an index and a frequency; its valid field reads as 0, so the slot
    // stays empty.
    EXPECT_EQ(slot(0, 3117).valid, 0);
    EXPECT_EQ(slot(0, 4649).C, 13);
    EXPECT_EQ(slot(0, 0).valid, 0);  // the lines without a number placed nothing
    EXPECT_EQ(slot(0, 206).L, 511);
    int stored = 0;
    for (int i = 0; i < kTuneMemSlots; ++i)
        stored += slot(0, i).valid != 0;
    EXPECT_EQ(stored, 3);  // 3110, 4649 and 206
}

TEST_F(MemFixture, LoadStopsAfterFiveThousandLinesAndCutsLongOnes)
{
    std::string text;
    // The index wraps after 5000 rows and L tells the passes apart: rows 0 to 4999 carry L 0, the
    // later ones L 1. Reading even one row too many would put L 1 into slot 0.
    for (int i = 0; i < 6000; ++i) {
        if (i % 1000 == 0)
            text += ";comment\n";  // comments do not count
        text += std::to_string(i % 5000) + " 0 1 1 " + std::to_string(i / 5000) + " 7\n";
    }
    writeFile(file("atu_ant3.txt"), text);
    LoadTabAtu(w, 0, 2);
    for (int i = 0; i < kTuneMemSlots; ++i)
        ASSERT_EQ(slot(2, i).L, 0) << i;  // lines 5000.. (L 1) were never read
    // This proves that comments are not counted. Five of them stand before the row for slot 4999,
    // so counting them would end the load at slot 4994.
    EXPECT_EQ(slot(2, 4999).C, 7);

    // The padding pushes a well-formed row for slot 77 far beyond the cut. The loader must drop
    // the rest up to the newline and then resume with the row for slot 13.
    std::string longLine = "12 0 1 2 3 4" + std::string(2000, ' ') + "77 0 1 1 1 1\n";
    writeFile(file("atu_ant3.txt"), longLine + "13 0 1 1 5 6\n");
    testing::internal::CaptureStdout();
    LoadTabAtu(w, 0, 2);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(slot(2, 12).C, 4);
    EXPECT_EQ(slot(2, 77).valid, 0);  // the tail of the long line is not a line
    EXPECT_EQ(slot(2, 13).C, 6);
}

TEST_F(MemFixture, MissingFileIsAnEmptyTable)
{
    store(5, 1, 1, 1, 1);
    LogCapture log;
    LoadTabAtu(w, 4, 1);
    // The table is emptied even when there is no file, so tunes of the bank used before do not
    // linger under the new one.
    EXPECT_EQ(slot(1, 5).valid, 0);
    EXPECT_EQ(log.stderrText(), "");
}

namespace {
// Codes come out in the order they were queued, and the queue is empty afterwards.
std::vector<int> drainQueue(works* w)
{
    std::vector<int> codes;
    int code = 0;
    while (takeCmdLinear(w, &code))
        codes.push_back(code);
    return codes;
}
} // namespace

TEST_F(MemFixture, ChoosingTheTunerCommandAfterAFrequencyChange)
{
    w->cfg.antennaIdx.store(1);
    w->frequency.store(14070000);  // slot 3117, segment 11
    store(3150, 1, 5, 5, 1);       // segment 12 only: not borrowed
    // With nothing usable stored, the second argument decides: 1 clears the tuner and 0 bypasses
    // it.
    EXPECT_EQ(GestioneLoadTuneVal(w, 1), LIN_MT_CLEAR);
    EXPECT_EQ(GestioneLoadTuneVal(w, 0), LIN_MT_BYPASS);
    store(3140, 1, 5, 5, 0);       // stored, but for another antenna
    EXPECT_EQ(GestioneLoadTuneVal(w, 1), LIN_MT_CLEAR);
    // 3144 is the last slot of the segment, 27 away from 3117. Distance within the segment sets no
    // limit on a recall.
    store(3144, 1, 5, 5, 1);
    EXPECT_EQ(GestioneLoadTuneVal(w, 1), LIN_MT_RECALL);
    w->tuner.autoTuneRunning.store(1);
    EXPECT_EQ(GestioneLoadTuneVal(w, 1), 0);
    // Each of the first four calls queued the code it returned. The fifth, made while an automatic
    // tune runs, returned 0 and queued nothing.
    EXPECT_EQ(drainQueue(w), (std::vector<int>{40, 39, 40, 27}));
}

TEST_F(MemFixture, TuneCommandsOfTheLinkRewriteTheWord)
{
    w->cfg.antennaIdx.store(2);
    w->frequency.store(7050000);
    store(2110, 2, 300, 200, 2);
    // Starting in bypass shows that a recall has to replace the bypass bit and reset atuBypass as
    // well as load the values.
    w->tuner.tuneWord.store(TUNE_BIT_BYPASS);
    w->tuner.atuBypass.store(1);
    testing::internal::CaptureStderr();
    // 7050000 falls on slot 2110, ten 5 kHz steps after 2100, so this is an exact match in the
    // third antenna's table.
    EXPECT_EQ(prepareTuneCmd(w, LIN_MT_RECALL), EncodeCapacita(200) | EncodeInduttanza(300) | TUNE_BIT_LC);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);

    // Only the network bit is swapped for the bypass bit. The C and L steps stay in the word, so
    // the recalled setting is not lost.
    EXPECT_EQ(prepareTuneCmd(w, LIN_MT_BYPASS), EncodeCapacita(200) | EncodeInduttanza(300) | TUNE_BIT_BYPASS);
    EXPECT_EQ(w->tuner.atuBypass.load(), 1);
    EXPECT_EQ(w->tuner.networkMode.load(), TUNE_MODE_LC);  // the bypass command keeps the cached mode

    EXPECT_EQ(prepareTuneCmd(w, LIN_MT_CLEAR), 0x00800000u);
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);
    EXPECT_EQ(w->tuner.capIdx.load(), 0);
    EXPECT_EQ(w->tuner.indIdx.load(), 0);
    // Clearing zeroes the cached steps but leaves the cached network, so networkMode alone does
    // not show whether a tune is set.
    EXPECT_EQ(w->tuner.networkMode.load(), TUNE_MODE_LC);
}
