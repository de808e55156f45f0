// The menu model: captions right after start-up, long-press marks, the SET menu items,
// and the caption operations (only in their own state, never past 11 characters).
#include "alarms/alarms.h"
#include "atu/tuneword.h"
#include "core/works.h"
#include "ui/mainscreen.h"
#include "ui/menu.h"
#include "ui/menustates.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace {

// Button and line count from 1 here, while Kovamenu's caption array is indexed from 0. Returning a
// std::string makes EXPECT_EQ compare the text, not addresses.
std::string cap(int state, int button, int line)
{
    char out[kCaptionLen];
    getCaption(state, button, line, out);
    return out;
}

// Each test gets a fresh record, but Kovamenu and menuPar are shared by the whole program, so
// SetUp has to run InitMenuKova again before captions can be compared. w only borrows what rec
// owns and must stay declared after it, because it is initialised from it.
struct MenuFixture : testing::Test {
    std::unique_ptr<works> rec = std::make_unique<works>();
    works* w = rec.get();
    void SetUp() override
    {
        // These go in before InitMenuKova, which works the first captions out from them: bank 3
        // gives "BANK 3", attenuator index 2 gives "3dB", and antenna index 1 gives "2" because
        // antennas are shown counted from 1.
        w->cfg.bankIdx.store(3);
        w->cfg.attIdx.store(2);
        w->cfg.antennaIdx.store(1);
        InitMenuKova(w);
    }
};

} // namespace

TEST_F(MenuFixture, MainButtonsRightAfterStartUp)
{
    const char* expect[6][2] = {{"  MEM", "BANK 3"}, {" IN-ATT", "3dB"}, {"   ANT", "2"},
                                {"  TUNE", " "},     {"   SET", " "},   {"   VIEW ", " 1 "}};
    for (int b = 0; b < 6; ++b)
        for (int l = 0; l < 2; ++l)
            EXPECT_EQ(cap(MENU_MAIN, b + 1, l + 1), expect[b][l]) << "button " << b + 1 << " line " << l + 1;
    EXPECT_EQ(cap(MENU_SAVE_ATU, 2, 2), "   0");
    EXPECT_EQ(cap(MENU_SAVE_ATU, 3, 2), "     1");
    EXPECT_EQ(cap(MENU_TUNE, 2, 1), " TUNE F");
    EXPECT_EQ(cap(MENU_TUNE, 6, 2), "Tune");
    EXPECT_EQ(cap(MENU_PARAM_EDIT, 4, 1), "      - ");
    EXPECT_EQ(cap(MENU_MANUAL_TUNE, 6, 1), "STARTTX");
    EXPECT_EQ(cap(MENU_FILTERS, 6, 1), "Disable");
}

TEST_F(MenuFixture, StartUpAlsoWritesTheAlarmCatalogue)
{
    // Each comparison adds 1 for a code whose first line has text, so the sum reaches kAlarmCodes
    // only when no code is blank.
    int filled = 0;
    for (int code = 0; code < kAlarmCodes; ++code)
        filled += copyAlarmDescriptor(w, code).line1[0] != '\0';
    EXPECT_EQ(filled, kAlarmCodes);
}

TEST_F(MenuFixture, OnlyMainAndManualTuneHaveLongPressMarks)
{
    for (int s = 0; s < kMenuSets; ++s) {
        // The whole mask is compared, so an extra mark on another button fails as well as a
        // missing one.
        uint8_t want = s == MENU_MAIN ? (MARK_BUTTON1 | MARK_BUTTON6) : s == MENU_MANUAL_TUNE ? MARK_BUTTON1 : 0;
        EXPECT_EQ(Kovamenu[s].longPressMarks, want) << "state " << s;
    }
    for (int s = 14; s < kMenuSets; ++s)
        EXPECT_EQ(cap(s, 1, 1), "");
}

TEST_F(MenuFixture, ConfigurationItems)
{
    EXPECT_EQ(w->ui.paramItemCount.load(), 30);
    // The ids have gaps, so an item's position is not its id: position 18 holds id 50. The
    // cursorEdit check below goes by position, and 18 to 21 are ids 50 to 53.
    const int ids[30] = {1, 2, 3, 10, 11, 15, 16, 20, 21, 22, 23, 24, 30, 31, 40,
                         41, 42, 43, 50, 51, 52, 53, 60, 61, 70, 90, 91, 92, 93, 94};
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(menuPar[i].id, ids[i]);
        EXPECT_EQ(menuPar[i].subCount, 1);
        EXPECT_EQ(menuPar[i].sub[0].readOnly, 0);
        EXPECT_EQ(menuPar[i].sub[0].cursorEdit, (i >= 18 && i <= 21) ? 1 : 0) << "item " << i;
    }
    EXPECT_STREQ(menuPar[18].sub[0].label, "IP");
    EXPECT_STREQ(menuPar[27].sub[0].label, "Software Update (UI)");  // kept whole
    EXPECT_STREQ(menuPar[5].title, "PEAK POWER METER");
    EXPECT_STREQ(menuPar[9].sub[0].label, "Target SWR (0=Off)");
}

TEST_F(MenuFixture, CaptionOperationsWriteOnlyInTheirState)
{
    // None of the three operations belongs to this state, so the start-up texts must survive. The
    // spacing gives a stray write away: SetModeWorkLabel would turn "BANK 3" into "BANK3", and
    // SetAttenuatorLabel would turn "3dB" into "  3dB".
    w->ui.menuState.store(MENU_PARAM_LIST);
    SetModeWorkLabel(w);
    SetAttenuatorLabel(w);
    LabelByPassATU(w);
    EXPECT_EQ(cap(MENU_MAIN, 1, 2), "BANK 3");
    EXPECT_EQ(cap(MENU_MAIN, 2, 2), "3dB");
    EXPECT_EQ(cap(MENU_TUNE, 4, 2), " ");

    w->ui.menuState.store(MENU_MAIN);
    SetModeWorkLabel(w);
    SetAttenuatorLabel(w);
    EXPECT_EQ(cap(MENU_MAIN, 1, 2), "BANK3");
    EXPECT_EQ(cap(MENU_MAIN, 2, 2), "  3dB");
    // Standby takes precedence over the attenuator step: attIdx is still 2, yet "  3dB" gives way
    // to "  StBy".
    w->meas.standby.store(1);
    SetAttenuatorLabel(w);
    EXPECT_EQ(cap(MENU_MAIN, 2, 2), "  StBy");

    w->ui.menuState.store(MENU_TUNE);
    w->tuner.atuBypass.store(1);
    LabelByPassATU(w);
    EXPECT_EQ(cap(MENU_TUNE, 4, 2), "   Bpy");
    w->tuner.atuBypass.store(0);
    LabelByPassATU(w);
    EXPECT_EQ(cap(MENU_TUNE, 4, 2), "   On");

    w->ui.menuState.store(MENU_COPY);
    w->ui.copyOrigin.store(2);
    w->ui.copyDest.store(7);
    LblCOPY(w);
    EXPECT_EQ(cap(MENU_COPY, 2, 2), "    2");
    EXPECT_EQ(cap(MENU_COPY, 3, 2), "    7");

    w->ui.menuState.store(MENU_RESET);
    // A resetBank equal to maxBanks stands for all banks: with 5 banks, 4 is shown as a number and
    // 5 as "ALL".
    w->cfg.maxBanks.store(5);
    w->ui.resetBank.store(4);
    LblRESET(w);
    EXPECT_EQ(cap(MENU_RESET, 2, 2), "    4");
    w->ui.resetBank.store(5);
    LblRESET(w);
    EXPECT_EQ(cap(MENU_RESET, 2, 2), "  ALL");

    w->ui.menuState.store(MENU_SAVE_ATU);
    w->ui.saveAtuBank.store(12);
    // The antenna is stored from 0 and shown from 1, so 2 reads "3", while bank 12 is shown as it
    // is.
    w->ui.saveAtuAnt.store(2);
    LabelSAVEATU(w);
    EXPECT_EQ(cap(MENU_SAVE_ATU, 2, 2), "   12");
    EXPECT_EQ(cap(MENU_SAVE_ATU, 3, 2), "     3");

    w->ui.menuState.store(MENU_MANUAL_TUNE);
    w->tuner.indIdx.store(37);
    w->tuner.capIdx.store(511);
    w->tuner.networkMode.store(2);
    ImpostaLblManuale(w);
    EXPECT_EQ(cap(MENU_MANUAL_TUNE, 3, 2), "     37");
    EXPECT_EQ(cap(MENU_MANUAL_TUNE, 5, 2), "     511");
    EXPECT_EQ(cap(MENU_MANUAL_TUNE, 1, 2), "LC");
    w->tuner.networkMode.store(0);
    ImpostaLblManuale(w);
    EXPECT_EQ(cap(MENU_MANUAL_TUNE, 1, 2), "ByP");

    w->ui.menuState.store(MENU_MEMORY);
    w->station.modeWorkIdx.store(2);
    LblMenuAntenna(w);
    EXPECT_EQ(cap(MENU_MEMORY, 2, 2), " FT-817");
    w->station.modeWorkIdx.store(-1);  // unknown interface: caption kept
    LblMenuAntenna(w);
    EXPECT_EQ(cap(MENU_MEMORY, 2, 2), " FT-817");
}

// The tuner, the reply decoder and band following only change the record; the next pass
// of the drawing shows it.
TEST_F(MenuFixture, EachPassWorksTheCaptionsOutFromTheRecord)
{
    w->ui.menuState.store(MENU_MANUAL_TUNE);
    // Mode 3 shows the same text as mode 0, and it comes after "LC" so that a caption left over
    // from the pass before would fail.
    const std::pair<uint8_t, const char*> modes[] = {{0, "ByP"}, {1, "CL"}, {2, "LC"}, {3, "ByP"}};
    for (auto [mode, text] : modes) {
        SetMode(w, mode);
        refreshDynamicCaptions(w);
        EXPECT_EQ(cap(MENU_MANUAL_TUNE, 1, 2), text) << "mode " << int(mode);
    }

    w->ui.menuState.store(MENU_MAIN);
    w->cfg.antennaIdx.store(2);  // band following chose antenna 3
    w->cfg.attIdx.store(3);      // the amplifier reported the 5 dB step
    refreshDynamicCaptions(w);
    EXPECT_EQ(cap(MENU_MAIN, 3, 2), "     3");
    EXPECT_EQ(cap(MENU_MAIN, 2, 2), "  5dB");
    w->meas.standby.store(1);    // band following put the amplifier in standby
    refreshDynamicCaptions(w);
    EXPECT_EQ(cap(MENU_MAIN, 2, 2), "  StBy");

    w->ui.menuState.store(MENU_TUNE);
    // Bypass and automatic tuning have separate captions: with only the bypass set, button 3 still
    // reads "Off" until autoTuneRunning changes.
    w->tuner.atuBypass.store(1);
    refreshDynamicCaptions(w);
    EXPECT_EQ(cap(MENU_TUNE, 4, 2), "   Bpy");
    EXPECT_EQ(cap(MENU_TUNE, 3, 2), "   Off");
    w->tuner.autoTuneRunning.store(1);
    refreshDynamicCaptions(w);
    EXPECT_EQ(cap(MENU_TUNE, 3, 2), "    On");
}

TEST_F(MenuFixture, NoNumberRunsPastACaption)
{
    // INT_MIN is the longest int in print, 11 characters with its sign, so any prefix pushes the
    // text past the caption's limit.
    w->cfg.bankIdx.store(INT_MIN);
    w->cfg.attIdx.store(INT_MAX);  // outside the attenuator table
    w->ui.saveAtuBank.store(INT_MIN);
    w->ui.saveAtuAnt.store(INT_MAX);
    w->ui.copyOrigin.store(INT_MIN);
    w->ui.resetBank.store(-123456789);
    w->tuner.indIdx.store(-1);
    w->tuner.capIdx.store(INT_MAX);
    // Start-up formats numbers too, so it runs again with the extreme values before the single
    // operations do.
    InitMenuKova(w);
    // Each operation writes only in its own state, so all six are called in every state and each
    // gets its turn.
    for (int s : {MENU_MAIN, MENU_COPY, MENU_RESET, MENU_SAVE_ATU, MENU_MANUAL_TUNE}) {
        w->ui.menuState.store(s);
        SetModeWorkLabel(w);
        SetAttenuatorLabel(w);
        LblCOPY(w);
        LblRESET(w);
        LabelSAVEATU(w);
        ImpostaLblManuale(w);
    }
    // strnlen stops at kCaptionLen, so a caption without its terminator fails the check instead of
    // being read past its end.
    for (int s = 0; s < kMenuSets; ++s)
        for (int b = 0; b < kMenuButtons; ++b)
            for (int l = 0; l < 2; ++l)
                EXPECT_LE(strnlen(Kovamenu[s].caption[b][l], kCaptionLen), kCaptionLen - 1);
    // "BANK-2147483648" has 15 characters and is cut to the first 11.
    EXPECT_EQ(cap(MENU_MAIN, 1, 2), "BANK-214748");
    // The index -1 is printed as unsigned, 4294967295; five blanks leave room for its first six
    // digits.
    EXPECT_EQ(cap(MENU_MANUAL_TUNE, 3, 2), "     429496");
    EXPECT_EQ(cap(MENU_MAIN, 2, 2), "  ?dB");
    // Buttons count from 1, so 0 lies just below the range, and kMenuSets is one past the last
    // state. No expectation follows: the calls only have to return.
    setCaption(MENU_MAIN, 0, 1, "x");   // out-of-range button or state: ignored
    setCaption(kMenuSets, 1, 1, "x");
}

TEST(MenuLabels, InterfaceNames)
{
    // The earlier text shows that an unknown index, here 3, leaves the destination untouched.
    char dst[12] = "keep";
    GetLblInterface(3, dst);
    EXPECT_STREQ(dst, "keep");
    GetLblInterface(0, dst);
    EXPECT_STREQ(dst, "Generic");
    GetLblInterface(1, dst);
    EXPECT_STREQ(dst, "HXRVEK");
    // The call passes no size, so the limit comes from the array's type: four bytes hold three
    // characters of " FT-817" and the terminator.
    char small[4];
    GetLblInterface(2, small);
    EXPECT_STREQ(small, " FT");
    EXPECT_STREQ(AttVectStr[4], "StBy");
}
