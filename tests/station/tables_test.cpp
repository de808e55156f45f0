// The station's table files: calibration, memory banks, receive filters, station name,
// read from awkward input and written back byte for byte.
#include "atu/memory.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "station/banks.h"
#include "station/calibration.h"
#include "station/filters.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

namespace {
// Each call gives a new, separate record, so rows or counts left by one load cannot satisfy a
// check on the next.
std::unique_ptr<works> freshRecord()
{
    return std::make_unique<works>();
}

// The coefficients go in as finished numbers, not as the power and count pairs a text row holds.
// Start, correction and candidates stay zero. Mind the argument order: the thresholds run input,
// current, reflected, forward.
CalRow calWith(float kFwd, float kRefl, float kIn, float thrIn, float thrCurrent, float thrRefl, float thrFwd)
{
    CalRow r{};
    r.kFwd = kFwd;
    r.kRefl = kRefl;
    r.kIn = kIn;
    r.thrIn = thrIn;
    r.thrCurrent = thrCurrent;
    r.thrRefl = thrRefl;
    r.thrFwd = thrFwd;
    return r;
}
} // namespace

// ---------------------------------------------------------------- calibration

TEST(Calibration, ParsesAFullRow)
{
    // Hex 0x1B7740 is 1800000. After the second number come three pairs of power and count, each
    // reduced to power / count²: 100 and 1000 give 100 / 1000000 = 1.0e-4, 50 and 1000 give
    // 5.0e-5, 10 and 100 give 1.0e-3.
    CalRow r = parseCalRow("0x1B7740 7 100 1000 50 1000 10 100 -0.007 30 10.0 200 1000 1 2 3 4 5 6 7 8 9 10 11");
    EXPECT_EQ(r.start, 1800000u);
    EXPECT_EQ(r.second, 7u);
    EXPECT_FLOAT_EQ(r.kFwd, 1.0e-4f);
    EXPECT_FLOAT_EQ(r.kRefl, 5.0e-5f);
    EXPECT_FLOAT_EQ(r.kIn, 1.0e-3f);
    EXPECT_FLOAT_EQ(r.kCouple, -0.007f);
    EXPECT_FLOAT_EQ(r.thrIn, 30.0f);
    EXPECT_FLOAT_EQ(r.thrCurrent, 10.0f);
    EXPECT_FLOAT_EQ(r.thrRefl, 200.0f);
    EXPECT_FLOAT_EQ(r.thrFwd, 1000.0f);
    // The ten candidate numbers alternate L and C, so 1 and 2 fill the first pair, 9 and 10 the
    // fifth, and the number after them is the step.
    EXPECT_EQ(r.candL[0], 1);
    EXPECT_EQ(r.candC[0], 2);
    EXPECT_EQ(r.candL[4], 9);
    EXPECT_EQ(r.candC[4], 10);
    EXPECT_EQ(r.candStep, 11);
}

// parseCalRow reports no error: fields the line does not reach, or that are not numbers, come out
// as zero. Rejecting such rows is left to validCalRows.
TEST(Calibration, ShortGarbageAndEmptyLinesFillZeros)
{
    // In the longest line the forward pair 3 and 4 gives 3 / 16 and the reflected pair 5 and 6
    // gives 5 / 36. The step is the 24th number, and the two after it are ignored.
    struct Case {
        const char* line;
        uint32_t start;
        float kFwd;
        float kRefl;
        int candStep;
    } cases[] = {
        {"", 0, 0.0f, 0.0f, 0},
        {"garbage here", 0, 0.0f, 0.0f, 0},
        {"017 0", 15, 0.0f, 0.0f, 0},            // leading 0 is octal
        {"1800000 0 100 1000", 1800000, 1.0e-4f, 0.0f, 0},
        {"1800000 0 100 0 1 1", 1800000, 0.0f, 1.0f, 0}, // zero counts: no coefficient
        {"1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26", 1, 3.0f / 16, 5.0f / 36, 24},
    };
    for (const Case& c : cases) {
        CalRow r = parseCalRow(c.line);
        EXPECT_EQ(r.start, c.start) << c.line;
        EXPECT_FLOAT_EQ(r.kFwd, c.kFwd) << c.line;
        EXPECT_EQ(r.candStep, c.candStep) << c.line;
        EXPECT_FLOAT_EQ(r.kRefl, c.kRefl) << c.line;
    }
}

// A power threshold becomes the count whose square times the coefficient gives that power: 1000 W
// at 1.0e-4 is the root of 10000000, cut to 3162. Results stay within 0 to 4095.
TEST(Calibration, ThresholdConversions)
{
    // When the division has no usable result, as with a zero or negative coefficient, the power
    // threshold goes to the top, 4095. Current behaves differently: zero or negative amperes give
    // 0, and 20 A stops at 4095 where 10 A gives 2915.
    struct Case {
        const char* what;
        CalRow row;
        int expect[4]; // input, forward, reflected, current
    } cases[] = {
        {"10 A and 1000 W", calWith(1.0e-4f, 1.0e-4f, 1.0e-4f, 1.0f, 10.0f, 100.0f, 1000.0f), {100, 3162, 1000, 2915}},
        {"20 A is capped", calWith(1.0e-4f, 1.0e-4f, 1.0e-4f, 1.0f, 20.0f, 100.0f, 1000.0f), {100, 3162, 1000, 4095}},
        {"coefficients 0", calWith(0, 0, 0, 0, 0, 0, 0), {4095, 4095, 4095, 0}},
        {"exactly 4096", calWith(1.0f, 1.0f, 1.0f, 4096.0f * 4096.0f, 0, 0, 0), {4095, 0, 0, 0}},
        {"just under", calWith(1.0f, 1.0f, 1.0f, 4095.0f * 4095.0f, 0, 0, 0), {4095, 0, 0, 0}},
        {"negative current", calWith(1.0f, 1.0f, 1.0f, 0, -5.0f, 0, 0), {0, 0, 0, 0}},
        {"negative watts", calWith(1.0f, 1.0f, -1.0f, 10.0f, 0, 0, 0), {4095, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // The output order is input, forward, reflected, current, which is not the order in which
        // calWith takes the thresholds.
        int ts[4];
        calRowThresholds(c.row, ts);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(ts[k], c.expect[k]) << c.what << " value " << k;
    }
}

TEST(Calibration, FileWithCommentsCrAndEmptyLines)
{
    TempRoot root;
    writeFile(root.at(kConfigFile), ";freq second fwd refl in couple thresholds candidates step\r\n"
                                    "1800000 1 100 1000 100 1000 100 1000 0 10 10 100 1000\r\n"
                                    "\n"
                                    "2000000 2\n"
                                    "; trailing comment\n"
                                    "3500000 3");
    auto w = freshRecord();
    LogCapture log;
    ReadConfigFile(w.get());
    // The empty line and the row without coefficients cannot convert or protect: skipped,
    // each named by its line.
    ASSERT_EQ(w->station.calRowCount, 2);
    EXPECT_EQ(w->station.calRows[0].start, 1800000u);
    // The row at 3500000 has no coefficients either, yet it is kept because it comes last: its
    // start marks where the range of the row before ends.
    EXPECT_EQ(w->station.calRows[1].start, 3500000u);
    std::string err = log.stderrText();
    EXPECT_NE(err.find("ReadConfigFile /opt/set/config.txt line 3: no start frequency, skipped\n"), std::string::npos);
    EXPECT_NE(err.find("ReadConfigFile /opt/set/config.txt line 4: a calibration point that is not a finite "
                       "positive power and count, skipped\n"),
              std::string::npos);
    EXPECT_NE(err.find("N row Config File 2 \n"), std::string::npos);
    // 0.0001000 is the coefficient worked out from 100 and 1000, so the log shows the converted
    // values and not the pairs as typed. Absent candidates print as zeros.
    EXPECT_NE(err.find("->1800000,1,0.0001000,0.0001000,0.0001000,0.0000000 (100.00,1000.00) Soglie: PWIN 10.0, "
                       "Corrente: 10.0, REFL: 100.0, FWD: 1000.0\n"
                       "\ttunepar: 0 0, 0 0, 0 0, 0 0, 0 0, step:0\n"),
              std::string::npos);
}

// A row is dropped as a whole if one number in it is unusable; the others are not patched with
// defaults.
TEST(Calibration, RowsThatCannotProtectAreSkipped)
{
    // This row passes each check, and most of the bad lines below differ from it in a single
    // field, so a rejection can be put down to that field.
    const char* good = "1800000 0 100 1000 100 1000 100 1000 -0.007 10 10 100 1000";
    struct Case {
        const char* line;
        bool kept;
    } cases[] = {
        {good, true},
        {"1800000 0 100 1000 100 1000 100 1000 -0.007 10 10 nan 1000", false},  // reflected threshold
        {"1800000 0 100 1000 100 1000 100 1000 -0.007 10 10 100 inf", false},
        {"1800000 0 100 0 100 1000 100 1000 -0.007 10 10 100 1000", false},     // forward coefficient 0
        {"1800000 0 -100 1000 100 1000 100 1000 -0.007 10 10 100 1000", false},
        {"1800000 0 100 1000 100 1000 100 1000 nan 10 10 100 1000", false},     // correction
        {"1800000 0 100 1000 100 1000 100 1000 -0.007 10 0 100 1000", false},   // current 0
        {"x\x01garbage;;", false},
        {"0 0 100 1000 100 1000 100 1000 -0.007 10 10 100 1000", false},        // no start
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The added 2000000 row closes the range. With a good first row both remain, giving 2;
        // with a bad one the closing row has nothing to close and goes too, giving 0.
        std::vector<CalRow> rows = validCalRows(std::string(c.line) + "\n2000000\n", "config.txt");
        EXPECT_EQ(rows.size(), c.kept ? 2u : 0u) << c.line;
        // The message must appear exactly when the row is dropped: a silent skip fails here, and
        // so does a complaint about a good row.
        EXPECT_EQ(log.stderrText().find("config.txt line 1: ") != std::string::npos, !c.kept) << c.line;
    }
    // Starts must rise; the closing row needs only its start.
    LogCapture log;
    // The same row twice has equal starts, and equal is not rising, so the second copy is dropped.
    // The first copy and the closing row at 3500000 remain.
    std::vector<CalRow> rows = validCalRows(std::string(good) + "\n" + good + "\n3500000", "config.txt");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].start, 3500000u);
    EXPECT_TRUE(log.contains("config.txt line 2: a start frequency not above the row before, skipped\n"));
}

// Three contents with no usable row, binary noise, a bad row with a lone closing row, and blank
// lines, must all end in an empty table, one message to the system log and the default thresholds.
TEST(Calibration, AFileWithoutAUsableRowKeepsTheBuiltInCoefficients)
{
    TempRoot root;
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 4096; ++i) {
        // Unsigned arithmetic wraps by definition, so the fixed seed yields the same 4096 bytes on
        // each run and a failure can be repeated. The top byte of x is taken as the noise.
        x = x * 1103515245u + 12345u;
        noise += static_cast<char>(x >> 24);
    }
    for (const std::string& text : {noise, std::string("garbage row\n2000000\n"), std::string("\n\n\n")}) {
        writeFile(root.at(kConfigFile), text);
        // A new record per text matters here, since rows kept from an earlier pass would hide a
        // load that failed to empty the table.
        auto w = freshRecord();
        LogCapture log;
        ReadConfigFile(w.get());
        EXPECT_EQ(w->station.calRowCount, 0);
        EXPECT_TRUE(w->station.calRows.empty());
        const std::string said = "/opt/set/config.txt holds no valid row: built-in coefficients and default thresholds used";
        EXPECT_TRUE(log.contains(said + "\n"));
        // Comparing the whole list, not searching it, also proves that the message goes to the
        // system log just once per load.
        EXPECT_EQ(log.syslogLines(), std::vector<std::string>{said});
        // The default thresholds go out, once.
        w->link.tsBand.store(kTsBandResend);
        // With an empty table no row covers 14070000, so the search has to fall back to the
        // defaults. Slots 0 and 3 are input and current, in the order calRowThresholds uses.
        w->frequency.store(14070000);
        SearchCambioSoglie_TS(w.get());
        EXPECT_EQ(w->link.tsThresholds[0].load(), kTsDefaultIn);
        EXPECT_EQ(w->link.tsThresholds[3].load(), kTsDefaultCurrent);
    }
}

// A station without the file is a normal state and gets one calm line. A file that exists but
// cannot be opened must be reported as an error, and the two messages must not be mixed.
TEST(Calibration, MissingFileLeavesAnEmptyTableCalmlyAndAnUnreadableOneIsAnError)
{
    TempRoot root;
    auto w = freshRecord();
    LogCapture log;
    ReadConfigFile(w.get());
    EXPECT_EQ(w->station.calRowCount, 0);
    const std::string calm = "No /opt/set/config.txt: built-in coefficients and default thresholds used";
    EXPECT_EQ(log.stderrText(), calm + "\n");
    EXPECT_EQ(log.syslogLines(), (std::vector<std::string>{calm}));

    // A link to itself: there, but it cannot be opened.
    std::filesystem::create_symlink("config.txt", root.at("/opt/set/config.txt"));
    // Without this the calm line from the first load would still be in the capture and the last
    // check below would fail.
    log.clear();
    ReadConfigFile(w.get());
    // The marks for unreadable files are kept outside the works record, so a new record does not
    // drop them. They are cleared here to keep them from reaching later tests.
    clearUnreadable();
    EXPECT_EQ(w->station.calRowCount, 0);
    EXPECT_TRUE(log.contains("Config File not FOUND!!")) << log.stderrText();
    EXPECT_TRUE(log.contains("can't open /opt/set/config.txt")) << log.stderrText();
    EXPECT_FALSE(log.contains(calm));
}

// Row i covers its own start up to, but not including, the start of row i + 1: 1999999 is still
// row 0 and 2000000 is row 1. Anything below the first start or from the last start upwards gives
// -1.
TEST(Calibration, RowForFrequencyAtItsEdges)
{
    auto w = freshRecord();
    // These rows go straight into the table without validCalRows, so starts alone are enough. The
    // count is a separate field and has to be set to match the vector.
    w->station.calRows = {parseCalRow("1800000"), parseCalRow("2000000"), parseCalRow("3500000"),
                          parseCalRow("4000000")};
    w->station.calRowCount = 4;
    struct Case {
        int32_t f;
        int row;
    } cases[] = {{1799999, -1}, {1800000, 0}, {1900000, 0}, {1999999, 0}, {2000000, 1},
                 {3999999, 2},  {4000000, -1}, {0, -1},     {-5, -1}};
    for (const Case& c : cases)
        EXPECT_EQ(calRowForFreq(w->station, c.f), c.row) << c.f;
    // The vector and its count have to shrink together. With two rows left, 2000000 turns from a
    // range of its own into the closing row.
    w->station.calRows.resize(2);
    w->station.calRowCount = 2;
    EXPECT_EQ(calRowForFreq(w->station, 1900000), 0);
    EXPECT_EQ(calRowForFreq(w->station, 2000000), -1);  // the last row only closes the range
}

// ---------------------------------------------------------------- banks

TEST(BankFile, ParsesUseModeAndRows)
{
    // A tag is matched by its first letters, so !Generic counts as !Gen, while !Ge is too short
    // and changes nothing. Without a known tag the mode stays 1. An empty text has no rows, but a
    // lone line end is one row of zeros.
    struct Case {
        const char* what;
        const char* text;
        int mode;
        int rows;
    } cases[] = {
        {"empty file", "", 1, 0},
        {"only !817", "!817", 2, 0},
        {"!817 with line end", "!817\r\n", 2, 0},
        {"!Gen with trailing text", "!Generic\n", 0, 0},
        {"!Vek", "!Vek\n", 1, 0},
        {"unknown tag keeps the mode", "!817\n!XYZ\n!Ge\n", 2, 0},
        {"comments only", ";a\n;b\n", 1, 0},
        {"empty line is a row", "\n", 1, 1},
    };
    for (const Case& c : cases) {
        BankText b = parseBankText(c.text);
        EXPECT_EQ(b.mode, c.mode) << c.what;
        EXPECT_EQ(b.rowCount, c.rows) << c.what;
    }
}

TEST(BankFile, RowFields)
{
    // The small fields keep just the low eight bits: 257 becomes 1 and -1 becomes 255. In the line
    // starting 123456789 the 8 is swallowed as the separator, so 9 is read as the start and each
    // later number moves one field along.
    struct Case {
        const char* line;
        const char* name;
        int32_t start, stop;
        int amp, ant, byp, att;
        float power;
    } cases[] = {
        {"20m 14000000 14350000 1 2 0 2 0.0", "20m", 14000000, 14350000, 1, 2, 0, 2, 0.0f},
        {"160m 0x1B7740 0x1E8480 0 1 1 0 5.5", "160m", 1800000, 2000000, 0, 1, 1, 0, 5.5f},
        {"oct 06673500 0 1 1 1 1 1", "oct", 1800000, 0, 1, 1, 1, 1, 1.0f},
        {"1234567 1 2 3 4 5 6 7", "1234567", 1, 2, 3, 4, 5, 6, 7.0f},
        // A longer name is cut at 7 and its eighth character stands in for the blank.
        {"12345678 1 2 3 4 5 6 7", "1234567", 1, 2, 3, 4, 5, 6, 7.0f},
        {"123456789 1 2 3 4 5 6 7", "1234567", 9, 1, 2, 3, 4, 5, 6.0f},
        {"ABCDEFGHIJ 1 2 3 4 5 6 7", "ABCDEFG", 0, 0, 0, 0, 0, 0, 0.0f},
        {"80m 3500000", "80m", 3500000, 0, 0, 0, 0, 0, 0.0f},
        {"80m", "80m", 0, 0, 0, 0, 0, 0, 0.0f},
        {"x 1 2 257 -1 3 4", "x", 1, 2, 1, 255, 3, 4, 0.0f},
        {"", "", 0, 0, 0, 0, 0, 0, 0.0f},
    };
    for (const Case& c : cases) {
        BankRow r;
        // The row is filled with a non-zero pattern first, so a field that parseBankRow leaves
        // unset shows up as a wrong value and does not pass as a zero.
        std::memset(&r, 0x5A, sizeof r);
        parseBankRow(c.line, r);
        EXPECT_STREQ(r.name, c.name) << c.line;
        EXPECT_EQ(r.start, c.start) << c.line;
        EXPECT_EQ(r.stop, c.stop) << c.line;
        EXPECT_EQ(r.ampEnable, c.amp) << c.line;
        EXPECT_EQ(r.antenna, c.ant) << c.line;
        EXPECT_EQ(r.atuBypass, c.byp) << c.line;
        EXPECT_EQ(r.attenuator, c.att) << c.line;
        EXPECT_FLOAT_EQ(r.power, c.power) << c.line;
    }
}

// The table holds eleven rows, and reading stops at the twelfth. The closing !817 would make the
// mode 2 if it were read, so mode 0 shows that it was not.
TEST(BankFile, TwelveRowsLoadTheFirstEleven)
{
    std::string text = "!Gen\n";
    for (int i = 0; i < 12; ++i)
        text += "b" + std::to_string(i) + " " + std::to_string(1000000 * (i + 1)) + " " +
                std::to_string(1000000 * (i + 1) + 500) + " 1 1 0 0 0.0\n";
    text += "!817\n";
    BankText b = parseBankText(text);
    EXPECT_EQ(b.rowCount, 11);
    EXPECT_STREQ(b.rows[10].name, "b10");
    EXPECT_EQ(b.mode, 0);  // the "!" line after the twelfth row is never seen
}

TEST(BankFile, MissingFileGivesTheDefaultTable)
{
    TempRoot root;
    auto w = freshRecord();
    // The return value is the mode, 1 when there is no file. The caller has to store it in
    // modeWorkIdx itself, as a later save takes its tag from there.
    EXPECT_EQ(LoadTabConfig(w.get(), 0), 1);
    const StationGroup& st = w->station;
    EXPECT_EQ(st.bankRowCount.load(), 11);
    EXPECT_STREQ(st.bankRows[0].name, "160m");
    EXPECT_EQ(st.bankRows[2].start, 5330500);
    EXPECT_EQ(st.bankRows[10].stop, 54000000);
    for (const BankRow& r : st.bankRows) {
        EXPECT_EQ(r.ampEnable, 0);
        EXPECT_EQ(r.antenna, 1);
        EXPECT_EQ(r.atuBypass, 1);
        EXPECT_EQ(r.attenuator, 0);
    }
    // After a load no row is selected, so an index that belonged to an earlier table is not
    // carried over.
    EXPECT_EQ(st.bankRowIdx.load(), -1);
}

// One row without a start makes the band names and ranges of the whole table fall back to the
// defaults, while the switches stay with their position: ham becomes 160m from 1800000 but keeps
// antenna 3 and attenuator 2.
TEST(BankFile, RowWithStartZeroRestoresNamesAndRangesOnly)
{
    TempRoot root;
    writeFile(root.at("/opt/set/antenna_b2.txt"), "!Vek\r\n"
                                                  "; my bands\n"
                                                  "ham 1810000 1990000 1 3 0 2 1.5\n"
                                                  "bad 0 4000000 1 2 1 3 0.0\n");
    auto w = freshRecord();
    LogCapture log;
    EXPECT_EQ(LoadTabConfig(w.get(), 2), 1);
    const StationGroup& st = w->station;
    EXPECT_EQ(st.bankRowCount.load(), 11);
    EXPECT_STREQ(st.bankRows[0].name, "160m");
    EXPECT_EQ(st.bankRows[0].start, 1800000);
    EXPECT_EQ(st.bankRows[0].antenna, 3);
    EXPECT_EQ(st.bankRows[0].attenuator, 2);
    EXPECT_EQ(st.bankRows[1].start, 3500000);
    EXPECT_EQ(st.bankRows[1].attenuator, 3);
    const std::string path = root.at("/opt/set/antenna_b2.txt");
    EXPECT_EQ(log.stderrText(), "Error Reinit antenna\n" + path +
                                    " cannot be used as it is (a row without its start or stop): left as it is, "
                                    "defaults used\n");
    clearUnreadable();
}

// A damaged file may still hold the operator's bands, so while it is marked as unreadable a save
// must leave it alone. Removing it or mending it, followed by a new load, lifts the mark.
TEST(BankFile, AFileWithABadRowIsNotReplacedByTheDefaultBands)
{
    TempRoot root;
    ShellRecorder rec(0);
    const std::string path = root.at("/opt/set/antenna_b2.txt");
    // The checks below expect a count of exactly 1 or 0, so marks left by earlier tests have to go
    // first.
    clearUnreadable();
    const char* const cases[] = {
        "!817\n40m 7000000 7300000 1 3 0 2 0.0\n\x93\xfe garbage\n20m 14000000 14350000 1 2 0 0 0.0\n",
        "!817\n40m 7000000 7300000 1 3 0 2 0.0\n\n20m 14000000 14350000 1 2 0 0 0.0\n",  // a blank line
        "!817\n40m 7000000 7300000 1 3 0 2 0.0\n20m 14000000\n",                          // a cut row
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        writeFile(path, text);
        auto w = freshRecord();
        LogCapture log;
        // The mode is stored as a caller would do it. The mended file is later expected to come
        // back with !817, which depends on this value.
        w->station.modeWorkIdx.store(LoadTabConfig(w.get(), 2));
        EXPECT_EQ(unreadableFiles(), 1) << "the screen says so";
        w->frequency.store(7100000);
        SaveToBank(w.get(), 2, 1);  // the operator's ANT: the rows change in memory only
        // SaveToBank hands the file to a writer and returns. Without waiting here, the comparison
        // could run before a wrong write reached the file and pass by luck.
        persistDrain();
        EXPECT_EQ(readFile(path), text);
        EXPECT_TRUE(log.contains(path + " could not be read: not written over\n"));

        // Removed (a bank reset), the file may be written anew ...
        std::filesystem::remove(path);
        // It is the load that lifts the mark, by finding the file gone. Deleting the file alone
        // does not tell the record anything.
        LoadTabConfig(w.get(), 2);
        EXPECT_EQ(unreadableFiles(), 0);
        SaveTabConfig(w.get(), 2);
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
        // ... and mended by hand, it is the station's again.
        writeFile(path, text);
        LoadTabConfig(w.get(), 2);
        ASSERT_EQ(unreadableFiles(), 1);
        writeFile(path, "!817\n40m 7000000 7300000 1 3 0 2 0.0\n");
        LoadTabConfig(w.get(), 2);
        EXPECT_EQ(unreadableFiles(), 0);
        SaveToBank(w.get(), 2, 0);
        persistDrain();
        // 7100000 lies in the 40m row, so that row takes the current state: antenna index 0 is
        // written as 1, and the attenuator goes from 2 to the record's 0.
        EXPECT_EQ(readFile(path), "!817\n40m 7000000 7300000 1 1 0 0 0.0\n");
        clearUnreadable();
    }
}

// Banks 1 to 19 have a numbered file each. Numbers outside that range fall back to the file of
// bank 0 and are not refused.
TEST(BankFile, BankNumbersPickTheirFiles)
{
    EXPECT_EQ(bankFilePath(0), "/opt/set/antenna.txt");
    EXPECT_EQ(bankFilePath(1), "/opt/set/antenna_b1.txt");
    EXPECT_EQ(bankFilePath(19), "/opt/set/antenna_b19.txt");
    EXPECT_EQ(bankFilePath(20), "/opt/set/antenna.txt");
    EXPECT_EQ(bankFilePath(-1), "/opt/set/antenna.txt");
}

TEST(BankFile, SaveWritesTheModeLineAndRows)
{
    TempRoot root;
    ShellRecorder rec(0);
    auto w = freshRecord();
    InitTabAntenna(w.get(), 0);
    w->station.bankRows[5].ampEnable = 1;
    w->station.bankRows[5].antenna = 2;
    w->station.bankRows[5].atuBypass = 0;
    w->station.bankRows[5].attenuator = 2;
    // InitTabAntenna fills more rows than this. Lowering the count to 6 shows that the save goes
    // by bankRowCount and not by the size of the table.
    w->station.bankRowCount.store(6);
    struct Case {
        int mode;
        const char* line;
    } cases[] = {{1, "!Vek\n"}, {2, "!817\n"}, {0, "!Gen\n"}, {-1, "!Gen\n"}, {7, "!Gen\n"}};
    // Modes 0, 1 and 2 have tags of their own; any other value tried here, such as -1 or 7, is
    // written as !Gen.
    for (const Case& c : cases) {
        w->station.modeWorkIdx.store(c.mode);
        SaveTabConfig(w.get(), 3);
        std::string text = readFile(root.at("/opt/set/antenna_b3.txt"));
        EXPECT_EQ(text.substr(0, 5), c.line);
    }
    EXPECT_EQ(readFile(root.at("/opt/set/antenna_b3.txt")), "!Gen\n"
                                                            "160m 1800000 2000000 0 1 1 0 0.0\n"
                                                            "80m 3500000 4000000 0 1 1 0 0.0\n"
                                                            "60m 5330500 5450000 0 1 1 0 0.0\n"
                                                            "40m 7000000 7300000 0 1 1 0 0.0\n"
                                                            "30m 10100000 10150000 0 1 1 0 0.0\n"
                                                            "20m 14000000 14350000 1 2 0 2 0.0\n");
    // The folder is made writable before the first write and read-only again after the last, so
    // the order of the commands matters as well as their presence.
    EXPECT_EQ(rec.commands().front(), kMountRw);
    EXPECT_EQ(rec.commands().back(), kMountRo);
    // What was written reads back the same.
    w->station.modeWorkIdx.store(2);
    SaveTabConfig(w.get(), 3);
    auto w2 = freshRecord();
    EXPECT_EQ(LoadTabConfig(w2.get(), 3), 2);
    ASSERT_EQ(w2->station.bankRowCount.load(), 6);
    // Comparing raw memory covers more than the fields: the bytes after the end of each name must
    // match too, so the load may not leave old characters there.
    EXPECT_EQ(std::memcmp(w2->station.bankRows, w->station.bankRows, 6 * sizeof(BankRow)), 0);
}

// When the remount fails, the save has to stop before it creates anything, and its message must be
// the first thing in the log; rfind with position 0 tests for that beginning.
TEST(BankFile, FailedRemountWritesNothing)
{
    TempRoot root;
    ShellRecorder rec(0);
    rec.setStatusFor(kMountRw, 1);
    auto w = freshRecord();
    InitTabAntenna(w.get(), 0);
    LogCapture log;
    SaveTabConfig(w.get(), 0);
    EXPECT_FALSE(fileExists(root.at("/opt/set/antenna.txt")));
    EXPECT_EQ(log.stderrText().rfind("can't mount rw /opt/set/ error ", 0), 0u);
}

TEST(BankFile, SaveToBankStoresTheStateIntoTheRowOfTheFrequency)
{
    TempRoot root;
    ShellRecorder rec(0);
    auto w = freshRecord();
    w->station.modeWorkIdx.store(1);
    InitTabAntenna(w.get(), 0);
    SaveTabConfig(w.get(), 1);
    const std::string before = readFile(root.at("/opt/set/antenna_b1.txt"));

    // Outside every row: the file is rewritten unchanged.
    w->frequency.store(12000000);
    rec.clear();
    SaveToBank(w.get(), 1, 2);
    persistDrain();  // the key handed its file to the file writer
    EXPECT_EQ(rec.commands().size(), 2u);
    EXPECT_EQ(readFile(root.at("/opt/set/antenna_b1.txt")), before);

    // At the stop frequency of 20 m: that row takes antenna, bypass, attenuator, amplifier.
    w->frequency.store(14350000);
    w->tuner.atuBypass.store(0);
    w->cfg.attIdx.store(3);
    w->station.attIdx2.store(3);
    SaveToBank(w.get(), 1, 2);
    persistDrain();  // the key handed its file to the file writer
    EXPECT_NE(readFile(root.at("/opt/set/antenna_b1.txt")).find("\n20m 14000000 14350000 1 3 0 3 0.0\n"),
              std::string::npos);
    // In standby the amplifier field becomes 0, but the attenuator stays 3: it is taken from
    // cfg.attIdx and not from the 4 stored here.
    w->station.attIdx2.store(4);  // standby
    SaveToBank(w.get(), 1, 0);
    persistDrain();  // the key handed its file to the file writer
    EXPECT_NE(readFile(root.at("/opt/set/antenna_b1.txt")).find("\n20m 14000000 14350000 0 1 0 3 0.0\n"),
              std::string::npos);
}

// ---------------------------------------------------------------- station name

TEST(StationName, KeepsTheLastPiece)
{
    // The text is read in pieces that end at a line end or after 99 characters, and the last piece
    // wins with its line end kept. So 120 letters split into 99 and 21, leaving 21, and 99 letters
    // plus a line end leave the line end alone. A zero byte ends the name.
    struct Case {
        std::string text;
        std::string name;
    } cases[] = {
        {"", ""},
        {"IK1ABC", "IK1ABC"},
        {"first\nsecond", "second"},
        {"first\nsecond\n", "second\n"},
        {"first\r\nsecond\r\n", "second\r\n"},
        {std::string(120, 'a'), std::string(21, 'a')},
        {std::string(99, 'b') + "\n", "\n"},
        {std::string("ab\0cd", 5), "ab"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseStationName(c.text), c.name) << c.text;
}

TEST(StationName, LoadsTheFile)
{
    TempRoot root;
    auto w = freshRecord();
    // The old name shows that a missing file empties the field and does not leave the previous
    // name standing.
    std::strcpy(w->station.stationName, "old");
    LoadNameVEKONX(w.get());
    EXPECT_STREQ(w->station.stationName, "");
    writeFile(root.at(kNameFile), "Station\nIK1ABC\n");
    LogCapture log;
    LoadNameVEKONX(w.get());
    EXPECT_STREQ(w->station.stationName, "IK1ABC\n");
    // Two line ends are expected: one is part of the stored name, the other is added by the log
    // message.
    EXPECT_EQ(log.stderrText(), "************ NOME: IK1ABC\n\n");
}

// ---------------------------------------------------------------- receive filters

TEST(FilterFile, ParsesRowsWithTabsHexAndComments)
{
    // The header takes no row, but the blank line and the junk line each take one and read as
    // zeros. The row for 54000000 is therefore the eighth and last, index 7, and the line with 99
    // is dropped because the table is full.
    FilterText f = parseFilterText(";header\n"
                                   "1800000\t\t2000000\t\t1 \r\n"
                                   "0x3567E0 0x3D0900 1\n"
                                   "\n"
                                   "7000000 7300000\n"
                                   "junk\n"
                                   "5 6 7\n"
                                   "8 9 10\n"
                                   "0\t\t54000000\t\t1 \n"
                                   "99 99 1\n");
    ASSERT_EQ(f.rowCount, 8);
    EXPECT_EQ(f.rows[0].start, 1800000);
    EXPECT_EQ(f.rows[0].stop, 2000000);
    EXPECT_EQ(f.rows[0].enabled, 1);
    EXPECT_EQ(f.rows[1].start, 3500000);
    EXPECT_EQ(f.rows[1].stop, 4000000);
    EXPECT_EQ(f.rows[2].start, 0);
    // This row gives only a range, and the missing switch reads as 0, so a filter has to be turned
    // on explicitly.
    EXPECT_EQ(f.rows[3].enabled, 0);
    EXPECT_EQ(f.rows[4].start, 0);
    EXPECT_EQ(f.rows[7].stop, 54000000);
}

TEST(FilterFile, MissingOrUnreadableFileDisablesEveryFilter)
{
    TempRoot root;
    auto w = freshRecord();
    // All filters start switched on, so the zeros checked below can come only from the load.
    for (RxFilter& r : w->station.rxFilters)
        r.enabled = 1;
    LogCapture log;
    LoadTabFiltri(w.get());
    for (const RxFilter& r : w->station.rxFilters)
        EXPECT_EQ(r.enabled, 0);
    EXPECT_EQ(log.stderrText(), "No /opt/set/filter.txt: every receive filter off\n");

    std::filesystem::create_symlink("filter.txt", root.at("/opt/set/filter.txt"));
    log.clear();
    LoadTabFiltri(w.get());
    clearUnreadable();
    EXPECT_TRUE(log.contains("Filter File not FOUND!!\n")) << log.stderrText();
    EXPECT_FALSE(log.contains("every receive filter off"));
}

TEST(FilterFile, LoadLogsEachRow)
{
    TempRoot root;
    writeFile(root.at(kFilterFile), "1800000 2000000 1\n0 54000000 11\n");
    auto w = freshRecord();
    LogCapture log;
    LoadTabFiltri(w.get());
    // The switch value is logged in hex, hence b for 11, and it is stored as read, not reduced to
    // 0 or 1.
    EXPECT_EQ(log.stderrText(), "Filter 0 1800000,2000000,1\nFilter 1 0,54000000,b\n");
    EXPECT_EQ(w->station.rxFilters[1].enabled, 11);
}

TEST(FilterFile, WritesTheHeaderAndEightRows)
{
    TempRoot root;
    ShellRecorder rec(0);
    auto w = freshRecord();
    EXPECT_EQ(std::strlen(kFilterHeader), 160u);
    LogCapture log;
    SaveTabFiltri(w.get());
    // A new record still writes all eight rows, zeros included, so the file has the same number of
    // lines whatever is in use.
    std::string expect = kFilterHeader;
    for (int i = 0; i < 8; ++i)
        expect += "0\t\t0\t\t0 \n";
    EXPECT_EQ(readFile(root.at(kFilterFile)), expect);
    EXPECT_EQ(log.stderrText(), "SaveTabFiltri \n");
    EXPECT_EQ(rec.commands(), (std::vector<std::string>{kMountRw, kMountRo}));

    w->station.rxFilters[0] = {1800000, 2000000, 1};
    w->station.rxFilters[7] = {0, 54000000, 1};
    SaveTabFiltri(w.get());
    auto w2 = freshRecord();
    LoadTabFiltri(w2.get());
    // The match also shows that the written header is skipped on reading; if it took a row, each
    // filter would land one place too low.
    EXPECT_EQ(std::memcmp(w2->station.rxFilters, w->station.rxFilters, sizeof w->station.rxFilters), 0);
}

// Bank, ATU and filter tables share one rule: a load that cannot read an existing file marks its
// path, and a later save refuses that path until the mark is gone.
TEST(StationTables, AFileThatCannotBeReadIsNeverWrittenOver)
{
    struct Case {
        const char* file;
        std::function<void(works*)> load, save;
    } cases[] = {
        {"/opt/set/antenna_b2.txt", [](works* w) { LoadTabConfig(w, 2); }, [](works* w) { SaveTabConfig(w, 2); }},
        {"/opt/set/atu_ant2_b2.txt", [](works* w) { LoadTabAtu(w, 2, 1); }, [](works* w) { SaveTabAtu(w, 2, 1); }},
        {"/opt/set/filter.txt", [](works* w) { LoadTabFiltri(w); }, [](works* w) { SaveTabFiltri(w); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempRoot root;
        ShellRecorder rec(0);
        LogCapture log;
        auto w = freshRecord();
        // A link to itself: there, but it cannot be opened (as a file without read
        // permission is for the station's user, or a card that fails its reads).
        const std::string path = root.at(c.file);
        // The link target is the bare file name, which is resolved in the link's own folder and so
        // leads back to the link. Opening it fails for any user, root included, which removing
        // read permission would not ensure.
        std::filesystem::create_symlink(std::filesystem::path(path).filename(), path);
        c.load(w.get());
        EXPECT_TRUE(log.contains(path + " cannot be read ("));
        c.save(w.get());
        // The link must still be a link: a save that replaced the path, even with good contents,
        // would have turned it into a regular file. Nor may a half-finished .tmp file stay beside
        // it.
        EXPECT_TRUE(std::filesystem::is_symlink(path));
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        EXPECT_TRUE(log.contains(path + " could not be read: not written over\n"));
        clearUnreadable();
        // Missing, the file is created as before.
        std::filesystem::remove(path);
        // Loading before saving follows the order the station tables need: the load finds the file
        // missing, which is no error, and the save may then create it.
        c.load(w.get());
        c.save(w.get());
        EXPECT_TRUE(std::filesystem::is_regular_file(path));
    }
}
