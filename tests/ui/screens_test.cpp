// The screens' rules that the golden pictures do not show: which alarms are drawn where,
// when the reset is offered, the band box, the TX box, the editor's arrow buttons, the
// value texts of the SET list, the backgrounds by view page and the plot's geometry.
#include "alarms/alarms.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "links/trxparams.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "station/banks.h"
#include "ui/mainscreen.h"
#include "ui/menu.h"
#include "ui/menustates.h"
#include "ui/meters.h"
#include "ui/pages.h"
#include "ui/paint.h"
#include "ui/redraw.h"
#include "ui/spectrum.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {
struct ScreenFixture : ::testing::Test {
    Kovasetup setup{};
    std::unique_ptr<works> rec = std::make_unique<works>();
    works* w = rec.get();
    Framebuffer* fb = fbCreate(800, 480, 32);
    LogCapture quiet;

    ScreenFixture()
    {
        setInstallRoot("");  // the host's own fonts (the two ParaType slots stay empty)
        loadStationFonts();
        w->setup = &setup;
        initSetup(w);
        InitGrid();
        InitMenuKova(w);
        w->ui.fb = fb;
        w->alarm.alarmsMuted.store(0);
        clear();
    }
    ~ScreenFixture() override
    {
        fbFree(fb);
        ttfUnloadAll();
    }
    void clear() { std::memset(fb->work, 0, fb->size); }
    std::vector<uint8_t> work() const { return {fb->work, fb->work + fb->size}; }
    const uint8_t* px(int x, int y) const { return fb->work + y * fb->lineLength + x * 4; }
    // Pixels in the rectangle that are not the colour (r, g, b).
    int otherThan(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) const
    {
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
                n += px(x, y)[0] != b || px(x, y)[1] != g || px(x, y)[2] != r;
        return n;
    }
    void raise(std::initializer_list<int> codes)
    {
        for (int c : codes)
            AddErrore(w, c);
    }
};

// Alarm box columns from the right, as the boxes sit over the buttons.
constexpr int kColumns[6][2] = {{665, 795}, {532, 662}, {399, 529}, {266, 396}, {133, 263}, {5, 130}};
} // namespace

TEST_F(ScreenFixture, AlarmBoxesShowTheNewestSixWithTheOldestRight)
{
    raise({1, 3, 4, 12, 13, 8, 19});  // seven: position 0 (code 1) drops out
    DrawError(w);
    const std::vector<uint8_t> drawn = work();
    clear();
    // The expected picture is built box by box: column k from the right gets list position k+1,
    // since position 0 no longer has a box. Comparing whole buffers also catches anything drawn
    // outside the boxes.
    for (int k = 0; k < 6; ++k)
        DrawTastoErrore(w, kColumns[k][0], kColumns[k][1], k + 1);
    EXPECT_EQ(drawn, work()) << "positions 1 (rightmost) to 6 (leftmost)";

    // Three alarms fill the three right-hand columns; level decides the colour.
    DeleteErrore(w, 12);
    // Codes 1, 3 and 4 remain, so the oldest, code 1, now takes the rightmost box.
    DeleteErrore(w, 13);
    DeleteErrore(w, 8);
    DeleteErrore(w, 19);
    clear();
    DrawError(w);
    // The bytes are blue, green, red: 0, 30, 255 is red and 0, 150, 250 is orange. The comparison
    // goes by length because the first byte is zero, which would end a string at once.
    EXPECT_EQ(std::memcmp(px(700, 400), "\x00\x1e\xff", 3), 0) << "code 1 has an odd level: red";
    EXPECT_EQ(std::memcmp(px(600, 400), "\x00\x1e\xff", 3), 0) << "code 3 is red too";
    EXPECT_EQ(std::memcmp(px(450, 400), "\x00\x96\xfa", 3), 0) << "code 4 is orange";
    // The range runs from the left edge of the sixth column to the right edge of the fourth.
    EXPECT_EQ(otherThan(5, 370, 396, 415, 0, 0, 0), 0) << "the left columns stay empty";

    // A page over the main screen hides them.
    clear();
    w->ui.screenFlags.store(SCREEN_MEMORY);
    DrawError(w);
    EXPECT_EQ(otherThan(0, 360, 799, 419, 0, 0, 0), 0);
}

TEST_F(ScreenFixture, ResetIsOfferedOnlyForAlarmsTheResetClears)
{
    EXPECT_FALSE(VerifyError(w));
    auto buttonSix = [&] {
        clear();
        LoadButtons(w, TrxParams{});
        std::vector<uint8_t> row;
        for (int y = 421; y <= 479; ++y)
            row.insert(row.end(), px(666, y), px(666, y) + 133 * 4);
        return row;
    };
    const std::vector<uint8_t> normal = buttonSix();
    raise({2, 22, 23, 24, 25});
    EXPECT_FALSE(VerifyError(w)) << "temperatures and the data link's open failure clear themselves";
    EXPECT_EQ(buttonSix(), normal) << "VIEW keeps its caption";
    raise({4});
    EXPECT_TRUE(VerifyError(w));
    EXPECT_NE(buttonSix(), normal) << "RESET / Error";
    w->ui.menuState.store(MENU_MEMORY);
    const std::vector<uint8_t> memory = buttonSix();
    DeleteErrore(w, 4);
    EXPECT_EQ(buttonSix(), memory) << "only the main and tune menus offer the reset";
}

TEST_F(ScreenFixture, BandBoxNamesTheLastRowThatHoldsTheFrequency)
{
    {
        std::lock_guard<std::mutex> g(w->station.bankLock);
        w->station.bankRows[0] = {"20m", 14000000, 14350000, 1, 1, 0, 0, 60};
        w->station.bankRows[1] = {"20mCW", 14000000, 14070000, 1, 1, 0, 0, 60};
        w->station.bankRows[2] = {"10m", 28000000, 29700000, 1, 1, 0, 0, 60};
        w->station.bankRowCount.store(3);
    }
    struct Case {
        int32_t f;
        const char* text;
    } cases[] = {
        {14070000, "Band:20mCW"}, {14070001, "Band:20m"}, {13999999, "Band:---"}, {25999999, "Band:---"},
        {26000000, "NOPA"},       {27000000, "NOPA"},     {28000000, "NOPA"},     {28000001, "Band:10m"},
    };
    for (const Case& c : cases) {
        char out[32];
        statusBandText(w, c.f, out);
        EXPECT_STREQ(out, c.text) << c.f;
    }
}

TEST_F(ScreenFixture, TxBoxOnlyOnTheMeterViews)
{
    w->meas.ampStatus2.store(0x1);
    for (int view = 1; view <= 5; ++view) {
        clear();
        w->ui.viewPage.store(view);
        ViewStatusTX(w);
        // The whole screen is searched, so the result does not depend on where the box is placed.
        const bool drawn = otherThan(0, 0, 799, 479, 0, 0, 0) > 0;
        EXPECT_EQ(drawn, view <= 3) << "view " << view;
    }
    clear();
    w->ui.viewPage.store(1);
    // View 1 draws the box while transmitting, so an empty screen here is due to the page flag
    // alone.
    w->ui.screenFlags.store(SCREEN_INFO);
    ViewStatusTX(w);
    EXPECT_EQ(otherThan(0, 0, 799, 479, 0, 0, 0), 0) << "not over a page";
    w->ui.screenFlags.store(0);
    // Status 0x8 leaves the transmit bits clear, so the status word being nonzero is not enough.
    w->meas.ampStatus2.store(0x8);
    ViewStatusTX(w);
    EXPECT_EQ(otherThan(0, 0, 799, 479, 0, 0, 0), 0) << "not while receiving";
}

TEST_F(ScreenFixture, EditorShowsTheArrowsOnlyOnTheAddresses)
{
    w->ui.menuState.store(MENU_PARAM_EDIT);
    for (int item : {0, 9, 17, 18, 19, 20, 21, 22, 29}) {
        w->ui.paramItem.store(item);
        clear();
        LoadButtons(w, TrxParams{});
        // The two rectangles are the insides of buttons 2 and 3. A button without a caption is
        // plain (40, 40, 40) there, so any other pixel means an arrow was drawn.
        const bool lit = otherThan(135, 421, 261, 477, 40, 40, 40) + otherThan(268, 421, 394, 477, 40, 40, 40) > 0;
        EXPECT_EQ(lit, item >= 18 && item <= 21) << "item " << item;
    }
}

TEST_F(ScreenFixture, ValueTextsOfTheConfigurationItems)
{
    // The fields get values that differ from one another, so a text taken from the wrong field
    // shows up.
    w->cfg.maxBanks.store(7);
    w->cfg.saveScreenIdx.store(2);
    w->cfg.attTuneIdx.store(3);
    w->cfg.targetSwr.store(1.5f);
    w->cfg.autoTuneMaxCycles.store(4);
    w->cfg.atuInstalled.store(0x80);
    w->cfg.tempMode.store(1);
    w->cfg.plotRefLevel.store(-50);
    w->cfg.plotOffset.store(-3.25);
    w->cfg.alarmSetP1.store(61.5f);
    w->cfg.freqPeriodTime.store(250);
    w->ui.serviceFlags.store(SERVICE_UI_UPDATE);
    w->ui.factoryDefaultArmed.store(1);
    TIME_LONG_PRESS.store(1.2);
    TimerPeakSec.store(2500);
    // Some settings are stored as indices: screen saver 2 reads "20min" and tuning attenuator 3
    // reads "5dB". Item 22 stays in Celsius although item 13 reads Fahrenheit. The degree sign is
    // a separate literal because a following C would be read as one more hex digit.
    struct Case {
        int item;
        const char* text;
    } cases[] = {
        {0, "7"},          {1, "OFF"},         {2, "Local"},  {3, "1.2sec"}, {4, "20min"},
        {6, "2500ms"},     {8, "5dB"},         {9, "1.50"},   {10, "5sec"},  {11, "No"},
        {12, "Watt"},      {13, "Fahrenheit"}, {14, "-50dBm"}, {15, "10"},   {17, "-3.25dBm"},
        {22, "61.50\xC2\xB0" "C"}, {24, "250ms"}, {25, "Set Default"}, {26, "OFF"}, {27, "ON"},
        {28, "OFF"},       {29, "OFF"},
    };
    for (const Case& c : cases) {
        // The buffer starts empty, so an item that wrote nothing would fail.
        char out[kParamValueLen] = "";
        LoadParameterMenu(w, out, c.item, 0);
        EXPECT_STREQ(out, c.text) << "item " << c.item;
    }
    // Items with a single sub-field write nothing for another one.
    for (int item : {2, 4, 5, 12, 13, 25, 26, 27, 28}) {
        // The text already in the buffer acts as a marker: a write for sub-field 1 would replace
        // it.
        char out[kParamValueLen] = "kept";
        LoadParameterMenu(w, out, item, 1);
        EXPECT_STREQ(out, "kept") << "item " << item;
    }
    EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(0), 32.0f);
    EXPECT_FLOAT_EQ(ConversionCelsius_to_Fahrenheit(100), 212.0f);
}

TEST_F(ScreenFixture, BackgroundAndPlotGeometryByViewPage)
{
    // View 5 halves the plot: 8 divisions, 80000 and 427 against 16, 160000 and 854, so a division
    // stays 10000 wide in both. The view 4 row comes after view 5 to show that the full width
    // returns. Hardware '1' selects the "b" pictures on views 1 to 3.
    struct Case {
        int view, hw;
        const char* image;
        int divisions, span, bins;
    } cases[] = {
        {1, '0', "img1", 16, 160000, 854}, {1, '1', "img1b", 16, 160000, 854}, {2, '0', "img3", 16, 160000, 854},
        {2, '1', "img3b", 16, 160000, 854}, {3, '1', "img1b", 16, 160000, 854}, {5, '1', "m5a", 8, 80000, 427},
        {4, '0', "m5a", 16, 160000, 854},
    };
    for (const Case& c : cases) {
        w->ui.viewPage.store(c.view);
        w->id.hwVariant.store(c.hw);
        SetWorkImg(w);
        EXPECT_STREQ(w->ui.backImageName, c.image) << "view " << c.view;
        EXPECT_EQ(divX.load(), c.divisions);
        EXPECT_EQ(w->ui.plotSpan.load(), c.span);
        EXPECT_EQ(xRangeEnd.load(), c.bins);
    }
    // Outside the maker's transceiver use mode the data link's run flag is cleared.
    setSetupCell(&setup, CELL_SERIAL, '1');
    w->station.modeWorkIdx.store(1);
    SetWorkImg(w);
    EXPECT_EQ(setupCell(&setup, CELL_SERIAL), '1');
    w->station.modeWorkIdx.store(2);
    SetWorkImg(w);
    EXPECT_EQ(setupCell(&setup, CELL_SERIAL), '0');

    // One call closes one page: the information flag goes first and the memory flag stays. The
    // result tells whether that page was open, so the second call returns 0.
    w->ui.screenFlags.store(SCREEN_INFO | SCREEN_MEMORY);
    EXPECT_EQ(EscFromStatus(w), 1);
    EXPECT_EQ(w->ui.screenFlags.load(), SCREEN_MEMORY);
    EXPECT_EQ(EscFromStatus(w), 0);
}

TEST_F(ScreenFixture, PlotAxesAndPoints)
{
    // Reference -50 dBm at position 0, 10 dB per division: -50 on the bottom line, 50 on top.
    const PlotPoint bottom = CalculatePoint(-50, 50, 0, -50);
    EXPECT_FLOAT_EQ(bottom.x, 70);
    EXPECT_FLOAT_EQ(bottom.y, 230);
    EXPECT_FLOAT_EQ(CalculatePoint(-50, 50, 0, -60).y, 230) << "below the range: on the bottom line";
    EXPECT_FLOAT_EQ(CalculatePoint(-50, 50, 0, 50).y, 60);
    EXPECT_FLOAT_EQ(CalculatePoint(-50, 50, 0, 90).y, 60);
    EXPECT_FLOAT_EQ(CalculatePoint(-50, 50, 427, 0).x, 70 + 427.0f / 854 * 688);
    EXPECT_FLOAT_EQ(CalculatePoint(-50, -50, 10, -50).y, 230) << "a flat range draws on the bottom line";

    // View 5: ten kHz a division from -40 to +40, "0" at the centre line itself.
    w->ui.viewPage.store(5);
    SetWorkImg(w);
    DrawGrid(w);
    EXPECT_EQ(r_x.load(), 86);
    EXPECT_EQ(bound_right.load(), 758);
    std::vector<uint8_t> labels;
    for (int y = 232; y < 250; ++y)
        labels.insert(labels.end(), px(0, y), px(0, y) + 800 * 4);
    clear();
    for (int i = 0; i <= 8; ++i) {
        const int o = 10 * i - 40, x = 86 * i + 70;
        const std::string s = o > 0 ? "+" + std::to_string(o) : std::to_string(o);
        putString(6, o == 0 ? x : x - 10, 243, s.c_str(), 180, 180, 180, fb);
    }
    std::vector<uint8_t> expected;
    for (int y = 232; y < 250; ++y)
        expected.insert(expected.end(), px(0, y), px(0, y) + 800 * 4);
    EXPECT_EQ(labels, expected);

    struct Case {
        double hz;
        const char* text;
    } cases[] = {{14070000, "14.070MHz"}, {999999, "999.999kHz"}, {999, "999Hz"}, {1000, "1.000kHz"}};
    for (const Case& c : cases) {
        char out[32];
        formatFrequency(c.hz, out);
        EXPECT_STREQ(out, c.text);
    }
}

// The plot of a set that stopped sending says so, on both plot views, until the next
// spectrum comes.
TEST_F(ScreenFixture, PlotWithoutANewSpectrumForTwoSecondsSaysSo)
{
    clk::ManualClock clock;
    // Orange letters in the middle of the plot (the frequency above it is orange too).
    const int area = (758 - 70 + 1) * (170 - 110 + 1);
    auto caption = [&] { return otherThan(70, 110, 758, 170, 250, 150, 0) < area; };
    struct Step {
        const char* what;
        std::function<void()> change;
        bool stale;
    } steps[] = {
        {"none since start", [] {}, true},
        {"a spectrum", [&] { markSpectrumStored(w); }, false},
        {"two seconds on", [&] { clock.advance(2000); }, false},
        {"past two seconds", [&] { clock.advance(1); }, true},
        {"the next spectrum", [&] { markSpectrumStored(w); }, false},
    };
    for (int view : {4, 5}) {
        w->ui.viewPage.store(view);
        SetWorkImg(w);
        w->trx.spectrumAtMs.store(INT64_MIN);
        for (const Step& st : steps) {
            st.change();
            clear();
            DrawGrid(w);
            EXPECT_EQ(caption(), st.stale) << "view " << view << ": " << st.what;
        }
    }
}

TEST_F(ScreenFixture, NothingOverALinkFailureOrTheInformationPage)
{
    w->errorState.store(1);
    DrawParameters(w);
    EXPECT_EQ(otherThan(0, 0, 799, 479, 0, 0, 0), 0);
    w->errorState.store(0);
    w->ui.screenFlags.store(SCREEN_INFO);
    DrawParameters(w);
    EXPECT_EQ(otherThan(0, 0, 799, 479, 0, 0, 0), 0);
    w->ui.screenFlags.store(0);
    DrawParameters(w);
    // This last call is the control: with no failure and no page open the strip does appear, so
    // the empty screens above come from those two conditions.
    EXPECT_GT(otherThan(0, 270, 799, 340, 0, 0, 0), 0) << "the status strip";
}

// The message is the strip's first layer: the strip drawn with it equals the text drawn
// alone with the strip drawn over it.
TEST_F(ScreenFixture, RefusedRemoteStartIsTheMessageLine)
{
    clear();
    drawStatusStrip(w);
    const std::vector<uint8_t> without = work();
    w->ui.uiMessages.store(UIMSG_REMOTE_NOT_STARTED);
    clear();
    drawStatusStrip(w);
    const std::vector<uint8_t> drawn = work();
    EXPECT_NE(drawn, without);
    w->ui.uiMessages.store(0);
    clear();
    putString(8, 5, 350, "Set to Local Mode: Remote not started. Verify connections", 250, 250, 250, fb);
    drawStatusStrip(w);
    EXPECT_EQ(drawn, work());
}

TEST_F(ScreenFixture, TheMemoryPageSaysItsBankFileIsNotSaved)
{
    w->cfg.bankIdx.store(2);
    w->ui.menuState.store(MENU_MEMORY);
    clear();
    drawMemoryPage(w);
    const std::vector<uint8_t> without = work();
    EXPECT_EQ(otherThan(0, 365, 799, 405, 0, 0, 0), 0);
    noteUnusable(rootPath(bankFilePath(1)), "another bank");
    clear();
    drawMemoryPage(w);
    EXPECT_EQ(work(), without) << "another bank's file says nothing here";
    noteUnusable(rootPath(bankFilePath(2)), "a row without its start or stop");
    clear();
    drawMemoryPage(w);
    const std::vector<uint8_t> drawn = work();
    clearUnreadable();
    clear();
    drawMemoryPage(w);
    drawText(w, 8, 50, 385, "Bank file unreadable: changes not saved until RESET", kOrange);
    EXPECT_EQ(drawn, work());
}

TEST_F(ScreenFixture, UiUpdateLineFollowsTheUpdateState)
{
    w->ui.menuState.store(MENU_PARAM_LIST);
    w->net.webFwMajor.store(2);
    w->net.webFwMinor.store(7);
    // Copies the full-width strip from y 370 to 418, where the update line is drawn.
    auto lineRows = [&] {
        std::vector<uint8_t> rows;
        for (int y = 370; y < 419; ++y)
            rows.insert(rows.end(), px(0, y), px(0, y) + 800 * 4);
        return rows;
    };
    clear();
    DrawParameters(w);
    // The update state alone shows nothing; the line also needs its message bit, which is set
    // next.
    EXPECT_EQ(otherThan(0, 370, 799, 418, 0, 0, 0), 0) << "no line until the update was started";
    w->ui.uiMessages.store(UIMSG_UI_UPDATE);
    // The firmware text takes its number from the two version fields stored above, 2 and 7. State
    // 0 gives the closing message.
    struct Case {
        int state;
        const char* text;
    } cases[] = {
        {UPDATE_SOFTWARE, "Update UI in progress: Wait for reset (max 5 min)"},
        {UPDATE_SOFTWARE_FIRMWARE, "UI update: please first update the FW version at 2.7"},
        {0, "UI is running last version"},
    };
    for (const Case& c : cases) {
        w->net.uiUpdateState.store(c.state);
        clear();
        DrawParameters(w);
        const std::vector<uint8_t> drawn = lineRows();
        clear();
        // The expected strip holds this text alone, so the comparison also fails if anything else
        // is drawn in those rows.
        putString(8, 5, 400, c.text, 250, 250, 250, fb);
        EXPECT_EQ(drawn, lineRows()) << c.text;
    }
}

// A key pressed while the supervisory loop composes a frame loads its page's background
// only once the frame is shown: the key dispatch runs on other threads than the loop, and
// a background swapped under a frame half drawn would tear it.
TEST_F(ScreenFixture, AKeysBackgroundWaitsForTheFrameBeingDrawn)
{
    std::memset(fb->background, 0x11, fb->size);
    std::memset(fb->work, 0x22, fb->size);
    std::unique_lock<std::recursive_mutex> frame(w->ui.frameLock);  // a frame under way
    std::atomic<bool> loaded{false};
    std::thread key([&] {
        loadBackground(w, "no-such-page");  // no picture: the old background is copied
        loaded.store(true);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(loaded.load());
    EXPECT_EQ(fb->work[0], 0x22);
    EXPECT_EQ(fb->work[fb->size - 1], 0x22);
    frame.unlock();
    key.join();
    EXPECT_EQ(fb->work[0], 0x11);
    EXPECT_EQ(fb->work[fb->size - 1], 0x11);
}

namespace {
// The letters of a text without its blanks and control characters: what must all be
// on the screen, whatever the line breaks.
std::string lettersOf(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (static_cast<unsigned char>(c) > ' ' && c != 0x7F)
            out += c;
    return out;
}

std::string lettersOf(const std::vector<TextLine>& lines)
{
    std::string out;
    for (const TextLine& l : lines)
        out += lettersOf(l.text);
    return out;
}

// Every line inside x left..right and y top..bottom (ascent above, descent below its
// baseline), the lines in order and apart.
void expectInside(const std::vector<TextLine>& lines, int left, int right, int top, int bottom)
{
    int lastY = -1000;
    for (const TextLine& l : lines) {
        SCOPED_TRACE(l.text);
        EXPECT_GE(l.x, left);
        EXPECT_LE(l.x + getStringSpace(l.slot, l.text.c_str()), right);
        EXPECT_GE(l.y - textAscent(l.slot), top);
        EXPECT_LE(l.y + textDescent(l.slot), bottom);
        if (l.x != lines.front().x)
            continue;  // captions share their row's baseline
        EXPECT_GE(l.y - lastY, textAscent(l.slot) + textDescent(l.slot)) << "lines overlap";
        lastY = l.y;
    }
}
} // namespace

TEST_F(ScreenFixture, ALinkFailureStaysWholeBetweenTheMetersAndTheAlarmBoxes)
{
    const char* const texts[] = {
        "CAT: Unable to open device /dev/ZARV817",
        "CAT: Unable to open device /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        // The longest text the record holds, in the widest letters, one word.
        "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW",
        "Linear: Unable to open\tdevice\n/dev/ttyAMA0\r",
    };
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        const std::vector<TextLine> lines = linkFailureLines(t);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lettersOf(lines), lettersOf(std::string("Error! ") + t));
        // Over the status strip's place, which a link failure leaves empty, and clear of
        // the alarm boxes from y 370.
        expectInside(lines, 10, 790, 278, 369);
        EXPECT_EQ(lines.back().text.find("..."), std::string::npos);
    }
    EXPECT_EQ(linkFailureLines(texts[0]).size(), 1u);

    // Drawn with two alarms listed, the text's rows and the boxes' rows do not meet.
    raise({ALARM_COMM, ALARM_HI_SWR});
    w->errorState.store(2);
    drawLinkFailure(w, texts[1]);
    EXPECT_GT(otherThan(0, 278, 799, 369, 0, 0, 0), 0);
    EXPECT_EQ(otherThan(0, 370, 799, 479, 0, 0, 0), 0);
    DrawError(w);
    EXPECT_GT(otherThan(0, 370, 799, 414, 0, 0, 0), 0);
}

TEST_F(ScreenFixture, TheStationNameKeepsToTheTopStripBesideTheStatusLine)
{
    // A name file's last line keeps its line feed: the line feed is not drawn.
    const std::vector<TextLine> one = stationNameLines("IU2XYZ  Contest Station\n", 500);
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].text, "IU2XYZ  Contest Station");
    EXPECT_EQ(one[0].x, 25);
    EXPECT_EQ(one[0].y, 17);
    EXPECT_TRUE(stationNameLines("\n", 500).empty());

    // 99 characters beside a long status line: two lines of smaller letters.
    const std::string status = "SW UPDATE   eth0: 192.168.100.200 up 2026-12-18 18:30:00";
    const int right = 780 - getStringSpace(6, status.c_str()) - 15;
    const std::string longName =
        "IU2XYZ Contest Station - Associazione Radioamatori Italiani, Sezione di Milano - Field Day 27\r\n";
    const std::vector<TextLine> two = stationNameLines(longName.c_str(), right);
    EXPECT_EQ(lettersOf(two), lettersOf(longName));
    EXPECT_EQ(two.size(), 2u);
    expectInside(two, 25, right, 0, 24);

    // Drawn: nothing of the name reaches the status text.
    std::snprintf(w->station.stationName, sizeof w->station.stationName, "%s", longName.c_str());
    drawStatusLine(w, status.c_str());
    const int statusLeft = 780 - getStringSpace(6, status.c_str());
    EXPECT_EQ(otherThan(right + 1, 0, statusLeft - 1, 24, 0, 0, 0), 0);
    EXPECT_EQ(otherThan(0, 25, 799, 479, 0, 0, 0), 0) << "below the top strip";

    // Beside the widest status the station can make, the name keeps to what room is left.
    const std::string widest = "SW UPDATE   " + std::string(31, '8') + " 2026-12-18 18:30:00";
    const int narrow = 780 - getStringSpace(6, widest.c_str()) - 15;
    const std::vector<TextLine> cut = stationNameLines(longName.c_str(), narrow);
    expectInside(cut, 25, narrow, 0, 24);
    EXPECT_EQ(cut.back().text.substr(cut.back().text.size() - 3), "...");
}

TEST_F(ScreenFixture, InformationRowsStayWholeAboveTheDate)
{
    auto page = [&](const std::string& sn, bool remote) {
        std::vector<InfoRow> rows = {{"VERSION", "SW ver. 01.020, FW ver. 001.015"}, {"SN", sn}};
        for (const char* c : std::initializer_list<const char*>{"POWER", "FREQUENCY", "TEMPERATURE", nullptr, nullptr, "LAN", nullptr, "STATUS",
                              nullptr, "AMPL"})
            rows.push_back({c, "Current:008.2A (2400.0), Tbrd:131.50\xC2\xB0" "F, Thsk:129.00\xC2\xB0" "F"});
        if (remote)
            rows.push_back({"REMOTE", "factory pass phrase: set one in /etc/hfamp/remote-pass"});
        return rows;
    };
    const std::string wide32(32, 'W');
    struct Case {
        std::string sn;
        bool remote;
        size_t lines;
    } cases[] = {
        {"VX60-000123 (2026-11), TYPE: EU, MAXPOWER: 60W", false, 12},
        {"VX120-US-2026-000123-REV-C-LOT44 (ASSEMBLED 2026-11-04 LINE3 BENCH), TYPE: USA, MAXPOWER: 120W", true, 14},
        {wide32 + " (" + wide32 + "), TYPE: USA, MAXPOWER: 120W", true, 15},
        {std::string("VX60\n\x01\x7F-1 (\t), TYPE: EU, MAXPOWER: 60W"), false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sn);
        const std::vector<InfoRow> rows = page(c.sn, c.remote);
        std::vector<TextLine> lines = infoPageLines(rows);
        std::vector<TextLine> values;
        for (const TextLine& l : lines)
            if (l.x == 180)
                values.push_back(l);
        EXPECT_EQ(values.size(), c.lines);
        std::string want;
        for (const InfoRow& r : rows)
            want += lettersOf(r.value);
        EXPECT_EQ(lettersOf(values), want);
        // Below the page's title, clear of the date line, whose letters start at y 385.
        expectInside(values, 180, 795, 82, 384);
    }
}

TEST_F(ScreenFixture, StatusBoxTextsStayInsideTheirBoxes)
{
    w->remote.remoteMode.store(1);
    {
        std::lock_guard<std::mutex> g(w->station.bankLock);
        std::snprintf(w->station.bankRows[0].name, sizeof w->station.bankRows[0].name, "WWWWWWW");
        w->station.bankRows[0].start = 14000000;
        w->station.bankRows[0].stop = 14350000;
        w->station.bankRowCount.store(1);
    }
    w->frequency.store(14070000);
    w->cfg.tempMode.store(1);
    w->meas.tempBoard.store(150.0);
    w->meas.tempHeatsink.store(150.0);
    w->thermal.cpuTemp.store(150.0f);
    drawStatusStrip(w);
    // The gaps between the boxes stay dark, and the right edge of the last box is its
    // own line alone.
    for (int x : {111, 112, 113, 114, 261, 262, 263, 264, 401, 402, 403, 404, 521, 522, 523, 524, 601, 602, 603,
                  604, 711, 712, 713, 714})
        EXPECT_EQ(otherThan(x, 279, x, 302, 0, 0, 0), 0) << "text in the gap at x " << x;
    EXPECT_EQ(otherThan(799, 279, 799, 302, 200, 200, 200), 0) << "text over the right edge";
    EXPECT_EQ(otherThan(400, 308, 400, 331, 100, 100, 100), 0) << "temperatures over the panel's edge";
}

TEST_F(ScreenFixture, NoticesMoveOutOfTheAlarmBoxesWay)
{
    raise({ALARM_COMM, ALARM_HI_SWR});
    const int boxes = alarmBoxesLeft(2);
    EXPECT_EQ(boxes, 532);

    // The update answer too long for the room left of the boxes takes the list's lower row.
    w->ui.menuState.store(MENU_PARAM_LIST);
    w->ui.uiMessages.store(UIMSG_UI_UPDATE);
    w->net.uiUpdateState.store(UPDATE_SOFTWARE_FIRMWARE);
    w->net.webFwMajor.store(12);
    w->net.webFwMinor.store(345);
    DrawParameters(w);
    EXPECT_EQ(otherThan(0, 366, 799, 479, 0, 0, 0), 0);
    const std::vector<uint8_t> withNotice = work();
    w->ui.uiMessages.store(0);
    clear();
    DrawParameters(w);
    EXPECT_NE(work(), withNotice);
    // The short one stays under the list, left of the boxes.
    w->ui.uiMessages.store(UIMSG_UI_UPDATE);
    w->net.uiUpdateState.store(0);
    clear();
    DrawParameters(w);
    EXPECT_GT(otherThan(5, 380, boxes - 4, 405, 0, 0, 0), 0);
    EXPECT_EQ(otherThan(boxes - 3, 366, 799, 479, 0, 0, 0), 0);

    // The firmware request takes the status strip's place, above the boxes.
    w->ui.menuState.store(MENU_MAIN);
    w->ui.uiMessages.store(0);
    w->ui.serviceFlags.store(SERVICE_FW_REQUEST);
    clear();
    DrawParameters(w);
    EXPECT_GT(otherThan(0, 280, 799, 366, 0, 0, 0), 0);
    EXPECT_EQ(otherThan(0, 367, 799, 479, 0, 0, 0), 0);
    for (const TextLine& l : statusBandLines("FW UPDATE: please update firmware with FlashMagic and then reset hardware"))
        EXPECT_LE(l.x + getStringSpace(l.slot, l.text.c_str()), 790) << l.text;
}

// The loop's pages composed as retained frames, through the changes an operator sees
// (power, alarms, the SET list, another meter, the plot and its trace), show on the
// screen exactly what the same pages drawn whole show, and an unchanged pass shows nothing.
TEST_F(ScreenFixture, RetainedFramesOfThePagesShowWhatWholeFramesShow)
{
    Framebuffer* whole = fbCreate(800, 480, 32);
    for (Framebuffer* f : {fb, whole}) {
        for (int i = 0; i < f->size; ++i)
            f->background[i] = static_cast<uint8_t>(i / 3200 + (i & 0x3C));
        fbBackgroundChanged(f);
    }
    w->cfg.pwrPeakEnable.store(0);  // the peaks hold state between the two drawings
    w->frequency.store(14070000);
    w->ui.viewPage.store(1);
    auto page = [&](Framebuffer* target) {
        w->ui.fb = target;
        LoadButtons(w, TrxParams{});
        if (w->ui.viewPage.load() <= 3)
            drawMeters(w, false);
        else
            DrawGrid(w);
        w->ui.fb = fb;
    };
    const std::vector<std::pair<const char*, std::function<void()>>> steps = {
        {"main screen", [] {}},
        {"power", [&] { w->meas.pwrFwd.store(45.3); w->meas.pwrRefl.store(0.8); }},
        {"power moves", [&] { w->meas.pwrFwd.store(45.8); }},
        {"alarms", [&] { raise({1, 4, 8, 12}); }},
        {"SET list", [&] { w->ui.menuState.store(MENU_PARAM_LIST); }},
        {"SWR meter", [&] { w->ui.menuState.store(MENU_MAIN); w->ui.viewPage.store(2); w->meas.swr.store(1.4); }},
        {"plot", [&] { w->ui.viewPage.store(4); setPlotView(w, 16, 160000, 854); }},
        {"trace moves", [&] { w->cfg.plotOffset.store(7); }},
        {"alarm gone, meters back", [&] { DeleteErrore(w, 4); w->ui.viewPage.store(1); }},
        {"no change", [] {}},
    };
    for (const auto& [what, change] : steps) {
        change();
        const unsigned long long before = fb->bytesShown.load();
        fbBeginFrame(fb);
        page(fb);
        fbEndFrame(fb);
        fbSetBack(whole);
        page(whole);
        fbRealize(whole);
        EXPECT_EQ(std::memcmp(fb->screen, whole->screen, fb->size), 0) << what;
        if (std::string(what) == "no change")
            EXPECT_EQ(fb->bytesShown.load(), before);
    }
    fbFree(whole);
}

TEST_F(ScreenFixture, MemoryTableCellsKeepToTheirColumns)
{
    {
        std::lock_guard<std::mutex> g(w->station.bankLock);
        BankRow& r = w->station.bankRows[0];
        std::snprintf(r.name, sizeof r.name, "WWWWWWW");
        r.power = 123456.7f;
        w->station.bankRowCount.store(1);
    }
    w->ui.memRowSel.store(0);
    for (int state : {MENU_MEMORY, MENU_MEMORY_EDIT}) {
        w->ui.menuState.store(state);
        w->ui.memColSel.store(0);  // the power cell edited
        clear();
        drawMemoryPage(w);
        // The rows of the first band line: between the name and the power column, and
        // between the power and the attenuator column, nothing is drawn.
        EXPECT_EQ(otherThan(166, 110, 169, 135, 0, 0, 0), 0) << state;
        EXPECT_EQ(otherThan(246, 110, 249, 135, 0, 0, 0), 0) << state;
        EXPECT_GT(otherThan(90, 110, 165, 135, 0, 0, 0), 0) << state;
    }
}
