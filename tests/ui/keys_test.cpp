// Key dispatch and the parameter editor on a record in a temporary root: where each key
// of each menu state leads, what it queues for the amplifier, the memory-table cell
// editor, and the editor's steps, limits, saving and armed actions.
#include "ui/keys.h"

#include "atu/memory.h"
#include "atu/tuneword.h"
#include "core/globals.h"
#include "core/queue.h"
#include "core/settings.h"
#include "core/starters.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "input/mailbox.h"
#include "linear/thermal.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "station/banks.h"
#include "support/heldwriter.h"
#include "support/record.h"
#include "support/tempdir.h"
#include "system/network.h"
#include "ui/menu.h"
#include "ui/menustates.h"
#include "ui/params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// A zero mask stands for a short press; a long press passes a mask with the key's own bit set.
constexpr int kShort = 0;
// Mask of a long press, one bit per key counted from 1: held(1) is 1, held(3) is 4 and held(6) is
// 32.
int held(int key)
{
    return 1 << (key - 1);
}

// Fixture that gives each test a fresh record, a temporary root for its files and a recorder for
// shell commands. Members are destroyed in reverse order, so the record goes before the setup
// block it points to and before the temporary root.
struct Keys : ::testing::Test {
    TempRoot root;
    ShellRecorder shell{0};
    LogCapture log;
    Kovasetup setup{};
    std::unique_ptr<works> rw = std::make_unique<works>();
    works* w = rw.get();

    // The order matters: the record needs its setup block before initSetup, and the bank files
    // must exist before LoadAllBankTable reads them. The queue and the shell record are emptied
    // last, so a test sees only what its own keys cause.
    void SetUp() override
    {
        w->setup = &setup;
        InitGlobalVar(w);
        initSetup(w);
        initAlarmCatalogue(w);
        w->alarm.alarmsMuted.store(0);
        // Two rows, so index 1 is the 20m row. After the name and the two band edges in Hz come
        // the fields that the cell editor reaches as columns 2, 3, 4, 1 and 0, in that order:
        // antenna is the fifth field, ATU bypass the sixth and attenuator the seventh.
        writeFile(root.at(bankFilePath(1)), "!Gen\n"
                                            "40m 7000000 7300000 1 1 0 0 0.0\n"
                                            "20m 14000000 14350000 1 2 0 2 0.0\n");
        // The next bank too is generic: a bank without a file would start the data link.
        writeFile(root.at(bankFilePath(2)), "!Gen\n40m 7000000 7300000 1 1 0 0 0.0\n");
        // Bank 1 of four is current, so the bank keys walk 0 to 3 and the next bank is 2, the
        // other one that has a file.
        w->cfg.bankIdx.store(1);
        w->cfg.maxBanks.store(4);
        LoadAllBankTable(w, 1);
        InitMenuKova(w);
        drainQueue(w);
        shell.clear();
    }
    // Runs the key through the dispatcher synchronously. The result is 0 when nothing is to
    // repeat, or the mask itself when the held key should go on stepping.
    int press(int key, int mask = kShort) { return DecodeTasto(w, key, mask); }
    int state() const { return w->ui.menuState.load(); }
    // Detects a settings save by its side effect, the remount of /opt/set as writable. The writer
    // must be drained first, or a save still waiting there would be missed.
    bool wroteSettings() const
    {
        persistDrain();  // a key hands its file to the file writer
        for (const std::string& c : shell.commands())
            if (c.find("remount defaults,rw /opt/set") != std::string::npos)
                return true;
        return false;
    }
};

// A key's amplifier command, or the bank it makes current, goes out while the file writer
// is still busy with something else: the key does not wait for its file, which follows
// once the writer is free.
TEST_F(Keys, KeysQueueTheirCommandsWithoutWaitingForTheirFiles)
{
    // 7.1 MHz falls inside the 40m row (7000000 to 7300000), so the antenna and attenuator choices
    // land in that row of the bank file.
    w->frequency.store(7100000);
    // The cases build on each other: the antenna key turns the fifth field from 1 to 2, and the
    // attenuator's expected row still has that 2 next to its own change of the seventh field from
    // 0 to 1.
    const struct {
        const char* what;
        int key;
        int code;  // queued at once
        std::string file;
        std::string line;  // in the file once the writer is free
    } cases[] = {
        {"antenna", 3, LIN_SA, bankFilePath(1), "40m 7000000 7300000 1 2 0 0 0.0\n"},
        {"attenuator", 2, LIN_AT, bankFilePath(1), "40m 7000000 7300000 1 2 0 1 0.0\n"},
        {"bank", 1, LIN_GS_SET, "/opt/set/setup.txt", "NumBanco: 2\n"},
    };
    for (const auto& c : cases) {
        w->ui.menuState.store(MENU_MAIN);
        // Consumes any wake left by an earlier key, so the check below can only see the one this
        // key raises.
        w->loopWake.take();
        HeldWriter held;
        std::atomic<bool> done{false};
        // The key runs on its own thread so that one which blocks on the held writer shows up as a
        // failure instead of hanging the test. The poll below gives it up to 3000 x 10 ms, about
        // 30 seconds.
        std::thread t([&] {
            press(c.key);
            done = true;
        });
        for (int i = 0; i < 3000 && !done.load(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Sampled while the writer is still held; once it is released even a key that had waited
        // would finish, and the result would prove nothing.
        const bool returned = done.load();
        const std::vector<int> queued = drainQueue(w);
        const bool fileBefore = readFile(root.at(c.file)).find(c.line) != std::string::npos;
        // The writer is released before the join, because a key blocked on it could never end
        // otherwise. The join comes before the first ASSERT, which returns from the test on
        // failure: destroying a thread that is still joinable terminates the program.
        held.release();
        t.join();
        ASSERT_TRUE(returned) << c.what << ": the key waited for the file writer";
        EXPECT_NE(std::find(queued.begin(), queued.end(), c.code), queued.end()) << c.what;
        EXPECT_FALSE(fileBefore) << c.what;
        if (c.code == LIN_GS_SET) {
            EXPECT_TRUE(w->loopWake.take()) << "the loop applies the new bank at once";
        }
        // With the writer free, draining it guarantees that the file is complete before it is
        // read.
        persistDrain();
        EXPECT_NE(readFile(root.at(c.file)).find(c.line), std::string::npos) << c.what << "\n"
                                                                              << readFile(root.at(c.file));
    }
}

// Walks a table of start state, key and mask, and checks the state reached. Rows whose start and
// end are equal are keys that act within their page, such as moving or saving in an editor.
TEST_F(Keys, EachStateSendsItsKeysWhereTheyLead)
{
    struct Case {
        int from;
        int key;
        int mask;
        int to;
    } cases[] = {
        {MENU_MAIN, 4, kShort, MENU_TUNE},
        {MENU_MAIN, 5, kShort, MENU_PARAM_LIST},
        {MENU_MAIN, 1, held(1), MENU_MEMORY},
        {MENU_MAIN, 6, held(6), MENU_INFO},
        {MENU_PARAM_LIST, 1, kShort, MENU_MAIN},
        {MENU_PARAM_LIST, 6, kShort, MENU_PARAM_EDIT},
        {MENU_PARAM_EDIT, 1, kShort, MENU_PARAM_EDIT},
        {MENU_TUNE, 1, kShort, MENU_MAIN},
        {MENU_TUNE, 6, kShort, MENU_MANUAL_TUNE},
        {MENU_MANUAL_TUNE, 1, kShort, MENU_SAVE_ATU},
        {MENU_MEMORY, 1, kShort, MENU_MAIN},
        {MENU_MEMORY, 5, kShort, MENU_BANK_UTIL},
        {MENU_MEMORY, 6, kShort, MENU_MEMORY_EDIT},
        {MENU_MEMORY_EDIT, 1, kShort, MENU_MEMORY},
        {MENU_MEMORY_EDIT, 6, kShort, MENU_MEMORY_EDIT},
        {MENU_SAVE_ATU, 1, kShort, MENU_MAIN},
        {MENU_BANK_UTIL, 1, kShort, MENU_MEMORY},
        {MENU_BANK_UTIL, 2, kShort, MENU_COPY},
        {MENU_BANK_UTIL, 3, kShort, MENU_RESET},
        {MENU_COPY, 1, kShort, MENU_MEMORY},
        {MENU_RESET, 1, kShort, MENU_MEMORY},
        {MENU_INFO, 1, kShort, MENU_MAIN},
    };
    for (const Case& c : cases) {
        // The state is set directly for each row, so no row depends on where the one before it
        // led. The screen flags and the manual tuning flag are cleared too, since earlier keys may
        // have left them set.
        w->ui.menuState.store(c.from);
        w->ui.screenFlags.store(0);
        w->ui.manualTune.store(0);
        press(c.key, c.mask);
        EXPECT_EQ(state(), c.to) << "state " << c.from << " key " << c.key << (c.mask ? " long" : "");
    }
}

TEST_F(Keys, FirstKeyAfterTheScreenSaverOnlyWakesTheDisplay)
{
    // Key 4 would open the tune menu, so staying in the main menu shows that the first press was
    // swallowed; the same key pressed again then leads there.
    w->ui.screenSaverOn.store(1);
    press(4);
    EXPECT_EQ(state(), MENU_MAIN);
    EXPECT_EQ(w->ui.screenSaverOn.load(), 0);
    EXPECT_TRUE(log.contains("----------> DISATTIVO SAVE SCREEN\n"));
    press(4);
    EXPECT_EQ(state(), MENU_TUNE);
}

// attIdx2 is the position the key steps, 0 to 3 for attenuation and 4 for standby, while
// meas.standby is what the amplifier reports. No amplifier answers here, so the test stores the
// reported state by hand between presses.
TEST_F(Keys, AttenuatorStepsAndStandby)
{
    // Receiving: 0 -> 1 -> 2 -> 3 -> standby -> 0.
    w->station.attIdx2.store(0);
    w->meas.standby.store(0);
    press(2);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AT});
    EXPECT_EQ(w->cfg.attIdx.load(), 1);
    w->station.attIdx2.store(3);
    press(2);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AB1}) << "position 4 puts the amplifier in standby";
    w->meas.standby.store(1);
    press(2);
    EXPECT_EQ(drainQueue(w), (std::vector<int>{LIN_AT, LIN_AB0})) << "back to 0 dB leaves standby";

    // Transmitting never selects standby ...
    w->meas.standby.store(0);
    // A nonzero ampStatus2 means transmitting. The step from 3 then skips position 4 and wraps
    // straight to 0, so only the attenuator command goes out.
    w->meas.ampStatus2.store(1);
    w->station.attIdx2.store(3);
    press(2);
    EXPECT_EQ(w->station.attIdx2.load(), 0);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AT});
    // ... and in standby it raises alarm 17 and sends nothing, the position staying 0..4.
    w->meas.standby.store(1);
    w->station.attIdx2.store(4);
    press(2);
    EXPECT_TRUE(drainQueue(w).empty());
    EXPECT_EQ(listed(w), std::vector<int>{ALARM_CMD_NOT_AVAILABLE});
    EXPECT_EQ(w->station.attIdx2.load(), 0);
    EXPECT_EQ(press(2, held(2)), 0) << "a long IN-ATT does nothing";
}

// While the overheat protection holds, the keys only record whether the operator wants standby or
// in line; LIN_AB0, which leaves standby, is held back until the heatsink has cooled.
TEST_F(Keys, AnOverheatedAmplifierStaysInStandbyWhateverTheKeysAsk)
{
    // Feeds one heatsink reading to the thermal logic. In this test 85 trips the protection and 70
    // counts as cooled.
    auto heatsink = [&](double t) {
        GestTemperatureFunction(w, ALARM_TEMP2_HIGH, ALARM_TEMP2_BACK, ALARM_TEMP2_NEAR, t, 80.0);
    };
    w->meas.standby.store(0);
    w->station.attIdx2.store(0);
    heatsink(85);
    ASSERT_EQ(drainQueue(w), (std::vector<int>{LIN_MP1, LIN_AT_PROT, LIN_AB1}));
    w->meas.standby.store(1);  // the controller reported the standby
    w->station.attIdx2.store(4);

    // IN-ATT steps the attenuator, but leaving standby waits for the heatsink to cool.
    press(2);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AT});
    EXPECT_FALSE(log.contains("2 SET AB0"));
    // The operator's last choice is what cooling puts back: standby ...
    for (int i = 0; i < 4; ++i)
        press(2);
    EXPECT_EQ(w->station.attIdx2.load(), 4);
    EXPECT_EQ(drainQueue(w), (std::vector<int>{LIN_AT, LIN_AT, LIN_AT}));
    heatsink(70);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AT}) << "standby chosen while hot stays";

    // ... or in line.
    DeleteErrore(w, ALARM_TEMP2_BACK);  // the operator's reset of the past alarm
    // Second round: overheating again, its protection commands discarded, then one press from 4 to
    // 0, which asks for in line while still hot.
    heatsink(85);
    drainQueue(w);
    press(2);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_AT});
    // The tune menu's long RESET sends the whole state again, the standby included.
    w->ui.menuState.store(MENU_TUNE);
    press(6, held(6));
    w->ui.menuState.store(MENU_MAIN);
    const std::vector<int> resent = drainQueue(w);
    EXPECT_EQ(std::count(resent.begin(), resent.end(), LIN_AB0), 0);
    EXPECT_EQ(std::count(resent.begin(), resent.end(), LIN_AB1), 1);
    heatsink(70);
    EXPECT_EQ(drainQueue(w), (std::vector<int>{LIN_AT, LIN_AB0})) << "in line chosen while hot: in line once cool";

    // Cool, the keys act at once again.
    press(2);
    // LIN_AB0 goes out again because the reported standby is still 1: the test never stores the
    // amplifier's answer to the previous one.
    EXPECT_EQ(drainQueue(w), (std::vector<int>{LIN_AT, LIN_AB0}));
}

TEST_F(Keys, BankChangeRefusedWhileTransmitting)
{
    // The value 2 blocks as a transmitting state just as 1 does in the attenuator test. The
    // refusal leaves a message, which the next accepted change, from bank 1 to 2, takes down.
    w->meas.ampStatus2.store(2);
    press(1);
    EXPECT_EQ(w->cfg.bankIdx.load(), 1);
    EXPECT_TRUE(w->ui.uiMessages.load() & UIMSG_TX_NO_BANK_CHANGE);
    w->meas.ampStatus2.store(0);
    press(1);
    EXPECT_EQ(w->cfg.bankIdx.load(), 2);
    EXPECT_FALSE(w->ui.uiMessages.load() & UIMSG_TX_NO_BANK_CHANGE);
}

TEST_F(Keys, ViewPageCyclesOneToFive)
{
    // Pages are numbered from 1, so the step after 5 goes to 1 and not to 0.
    w->ui.viewPage.store(5);
    press(6);
    EXPECT_EQ(w->ui.viewPage.load(), 1);
    press(6);
    EXPECT_EQ(w->ui.viewPage.load(), 2);
}

TEST_F(Keys, ListWrapsBothWays)
{
    w->ui.menuState.store(MENU_PARAM_LIST);
    w->ui.paramItem.store(0);
    // Key 3 moves back and key 4 forward. Valid items are 0 to kParamItems - 1, and both ends
    // join.
    press(3);
    EXPECT_EQ(w->ui.paramItem.load(), kParamItems - 1);
    press(4);
    EXPECT_EQ(w->ui.paramItem.load(), 0);
}

TEST_F(Keys, ManualTuningStepsRepeatEvenAtTheEndOfTheRange)
{
    w->ui.menuState.store(MENU_MANUAL_TUNE);
    // The tuning values are set between taking and releasing their semaphore, and ReadTnePar runs
    // only after the release.
    WaitSemaforoTuneval(w);
    SetMode(w, TUNE_MODE_CL);
    SetI(w, 511);
    StopSemaforoTuneval(w);
    ReadTnePar(w);
    // A held key returns its mask even when the value cannot move past 511, so the repeat goes on.
    // The blocked step queues nothing: the single LIN_MT_SEND at the end belongs to the step down
    // to 510.
    EXPECT_EQ(press(3, held(3)), held(3));
    EXPECT_EQ(w->tuner.indIdx.load(), 511);
    EXPECT_EQ(press(2, held(2)), held(2));
    EXPECT_EQ(w->tuner.indIdx.load(), 510);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_MT_SEND});
}

TEST_F(Keys, SaveAtuInBypassShowsTheMessageAndReturnsToTune)
{
    w->ui.menuState.store(MENU_SAVE_ATU);
    WaitSemaforoTuneval(w);
    // A bypassed tuner has no match to store, so key 6 leaves a message and goes back to the tune
    // menu, whereas key 1 on this page leads to the main menu.
    SetMode(w, TUNE_MODE_BYPASS);
    StopSemaforoTuneval(w);
    press(6);
    EXPECT_TRUE(w->ui.uiMessages.load() & UIMSG_BYPASS_NOT_SAVED);
    EXPECT_EQ(state(), MENU_TUNE);
}

TEST_F(Keys, MemoryTableEditsReachTheBankFile)
{
    w->ui.menuState.store(MENU_MEMORY_EDIT);
    // Selects the 20m row. Its edits pile up from case to case, so each expected row contains all
    // the changes before it.
    w->ui.memRowSel.store(1);
    struct Case {
        int column;
        int key;  // 4 "+", 5 "-"
        std::string row;
    } cases[] = {
        {0, 4, "20m 14000000 14350000 1 2 0 2 0.1"},
        {1, 4, "20m 14000000 14350000 1 2 0 3 0.1"},
        {1, 4, "20m 14000000 14350000 1 2 0 0 0.1"},
        {1, 5, "20m 14000000 14350000 1 2 0 0 0.1"},
        {2, 5, "20m 14000000 14350000 0 2 0 0 0.1"},
        {3, 4, "20m 14000000 14350000 0 3 0 0 0.1"},
        {3, 4, "20m 14000000 14350000 0 1 0 0 0.1"},
        {3, 5, "20m 14000000 14350000 0 3 0 0 0.1"},
        {4, 4, "20m 14000000 14350000 0 3 1 0 0.1"},
    };
    for (const Case& c : cases) {
        w->ui.memColSel.store(c.column);
        press(c.key);
        press(6);  // SAVE
        persistDrain();  // the key handed its file to the file writer
        const std::string text = readFile(root.at(bankFilePath(1)));
        EXPECT_NE(text.find(c.row + "\n"), std::string::npos) << "column " << c.column << "\n" << text;
    }
    // BACK drops what was not saved.
    w->ui.memColSel.store(4);
    // The last case saved a 1 in this column. The new step is never saved, so after BACK the row
    // in memory must still hold that 1.
    press(4);
    press(1);
    EXPECT_EQ(w->station.bankRows[1].atuBypass, 1);
}

TEST_F(Keys, BankCopyKeepsTheOriginsUseModeAndReachesEveryBank)
{
    // The header line differs from the current bank's !Gen, so a copy that wrote the current mode
    // in place of the origin's would fail the comparison of whole files.
    const std::string ft817 = "!817\n15m 21000000 21450000 1 3 1 2 0.5\n";
    writeFile(root.at(bankFilePath(3)), ft817);
    // An ATU entry for bank 3, antenna 1. Read back at the end of the test, its last four numbers
    // are valid 1, mode 2, L 40 and C 50.
    writeFile(root.at(atuFileName(3, 1)), "1234 21000000 1 2 40 50\n");
    const std::string current = readFile(root.at(bankFilePath(1)));
    w->ui.menuState.store(MENU_COPY);
    w->ui.copyOrigin.store(2);
    press(2);  // ORIGIN: bank 3, the last of four
    EXPECT_EQ(w->ui.copyOrigin.load(), 3);
    // DEST walks the same banks as the bank key, 0 to the last.
    w->ui.copyDest.store(3);
    press(3);
    EXPECT_EQ(w->ui.copyDest.load(), 0);
    press(3);
    press(3);
    EXPECT_EQ(w->ui.copyDest.load(), 2);
    press(6);  // START
    EXPECT_EQ(readFile(root.at(bankFilePath(2))), ft817);
    EXPECT_EQ(state(), MENU_MEMORY);
    // The current bank is untouched and still runs in its own mode with its own rows.
    EXPECT_EQ(w->station.modeWorkIdx.load(), 0);
    EXPECT_EQ(w->station.bankRowCount.load(), 2);
    EXPECT_EQ(readFile(root.at(bankFilePath(1))), current);

    // A copy onto the last bank, from the current generic one.
    w->ui.menuState.store(MENU_COPY);
    // The reverse direction: the origin is the bank in use and the target is the highest index.
    // This overwrites the file that served as origin above, which no later check needs.
    w->ui.copyOrigin.store(1);
    w->ui.copyDest.store(3);
    press(6);
    EXPECT_EQ(readFile(root.at(bankFilePath(3))), current);

    // Bank 2 received the first copy, so its table for antenna 1 must now hold the entry written
    // for bank 3: the copy takes the tuner's memories along with the band rows.
    LoadTabAtu(w, 2, 1);
    const TuneSlot copied = LoadTuneValFromTabRam(1234, 1, w);
    EXPECT_EQ(copied.valid, 1);
    EXPECT_EQ(copied.mode, 2);
    EXPECT_EQ(copied.L, 40);
    EXPECT_EQ(copied.C, 50);
}

// Which starter each link's Retry ran, recorded by stand-in starters.
std::vector<int> startedLinks;
// Each starter gets its own instance, so the function itself carries the number it records; its
// arguments could not tell which link was started.
template <int S>
int recordStart(works*)
{
    startedLinks.push_back(S);
    return 0;
}

struct LinkRetry : Keys {
    static constexpr Starter kLinks[] = {STARTER_LINEAR, STARTER_CAT_SERIAL, STARTER_DATALINK, STARTER_USB_RECEIVER};
    // This override hides the base version, so that one is called explicitly and first. The list
    // of starts outlives each test and has to be emptied here.
    void SetUp() override
    {
        Keys::SetUp();
        startedLinks.clear();
        setStarter(STARTER_LINEAR, recordStart<STARTER_LINEAR>);
        setStarter(STARTER_CAT_SERIAL, recordStart<STARTER_CAT_SERIAL>);
        setStarter(STARTER_DATALINK, recordStart<STARTER_DATALINK>);
        setStarter(STARTER_USB_RECEIVER, recordStart<STARTER_USB_RECEIVER>);
    }
    // The starters are registered outside the record and would stay in place after the test, so
    // each one replaced in SetUp is removed again.
    void TearDown() override
    {
        for (Starter s : kLinks)
            setStarter(s, nullptr);
    }
    // Text of one caption line, with buttons and lines counted from 1. The buffer starts zeroed,
    // so a caption that writes nothing reads as an empty string.
    std::string caption(int button, int line)
    {
        char c[kCaptionLen] = {};
        getCaption(MENU_MAIN, button, line, c);
        return c;
    }
};

// The caption and the key must agree: for each errorState the label shown on button 5 is compared
// with the page the key opens. Captions are refreshed after each change, as they do not follow
// errorState on their own here.
TEST_F(LinkRetry, SetOpensThePageOnlyWhileALinkFailureShows)
{
    refreshDynamicCaptions(w);
    EXPECT_EQ(caption(5, 1), "   SET");
    press(5);
    EXPECT_EQ(state(), MENU_PARAM_LIST);

    w->ui.menuState.store(MENU_MAIN);
    w->errorState.store(ERROR_STATE_CAT);
    refreshDynamicCaptions(w);
    EXPECT_EQ(caption(5, 1), "  LINK");
    EXPECT_EQ(caption(5, 2), " Retry?");
    press(5);
    EXPECT_EQ(state(), MENU_LINK_RETRY);
    EXPECT_EQ(w->errorState.load(), ERROR_STATE_CAT) << "opening the page changes nothing yet";
    EXPECT_TRUE(startedLinks.empty());

    // A failure the page does not answer leaves SET as it is.
    w->ui.menuState.store(MENU_MAIN);
    // 4 is a failure state that has no link on the retry page, so the button keeps both its usual
    // label and its usual target.
    w->errorState.store(4);
    refreshDynamicCaptions(w);
    EXPECT_EQ(caption(5, 1), "   SET");
    press(5);
    EXPECT_EQ(state(), MENU_PARAM_LIST);
}

// Retry runs the failed link's starter once. Cancel clears that link's run flag instead, except
// for the linear, where it runs the same starter as Retry and leaves the flags alone.
TEST_F(LinkRetry, RetryAndCancelActOnTheSameLink)
{
    struct Case {
        int errorState;
        int retryStarts;
        int cancelStarts;     // -1: Cancel starts nothing
        int cancelCell;       // the run flag Cancel clears (-1: none)
    } cases[] = {
        {ERROR_STATE_LINEAR, STARTER_LINEAR, STARTER_LINEAR, -1},
        {ERROR_STATE_CAT, STARTER_CAT_SERIAL, -1, CELL_CATSERIAL},
        {ERROR_STATE_DATALINK, STARTER_DATALINK, -1, CELL_SERIAL},
        {ERROR_STATE_USBRX, STARTER_USB_RECEIVER, -1, CELL_FFT},
    };
    // CELL_CAT is watched although no case expects it to change: cancelling the CAT link may clear
    // only CELL_CATSERIAL.
    const std::size_t runCells[] = {CELL_CAT, CELL_CATSERIAL, CELL_SERIAL, CELL_FFT};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.errorState);
        // All flags are set again for each case, because the previous Cancel cleared one. They are
        // compared only after both keys, so a Retry that cleared a flag would be caught as well.
        for (std::size_t cell : runCells)
            setSetupCell(&setup, cell, '1');

        startedLinks.clear();
        w->ui.menuState.store(MENU_LINK_RETRY);
        w->errorState.store(c.errorState);
        press(5);
        EXPECT_EQ(w->errorState.load(), ERROR_STATE_CLEARED);
        EXPECT_EQ(state(), MENU_MAIN);
        EXPECT_EQ(startedLinks, std::vector<int>{c.retryStarts});

        startedLinks.clear();
        // Retry has left the page and cleared the failure, so both are restored before Cancel is
        // tried on the same link.
        w->ui.menuState.store(MENU_LINK_RETRY);
        w->errorState.store(c.errorState);
        press(6);
        EXPECT_EQ(w->errorState.load(), ERROR_STATE_CLEARED);
        EXPECT_EQ(state(), MENU_MAIN);
        EXPECT_EQ(startedLinks, c.cancelStarts < 0 ? std::vector<int>{} : std::vector<int>{c.cancelStarts});
        for (std::size_t cell : runCells)
            EXPECT_EQ(setupCell(&setup, cell), static_cast<int>(cell) == c.cancelCell ? '0' : '1') << "cell " << cell;
    }
}

TEST_F(LinkRetry, APageWithNoFailureLeftIsLeft)
{
    // 0 is no failure and 7 one the page does not handle. Retry then only leaves the page: it
    // starts nothing and does not wipe an error that belongs elsewhere.
    for (int errorState : {0, 7}) {
        w->ui.menuState.store(MENU_LINK_RETRY);
        w->errorState.store(errorState);
        press(5);
        EXPECT_EQ(state(), MENU_MAIN);
        EXPECT_EQ(w->errorState.load(), errorState) << "other failures are not this page's";
        EXPECT_TRUE(startedLinks.empty());
    }
}

// Calls the parameter editor directly, without going through the key dispatcher, so the tests name
// an item and an action and the menu state plays no part.
struct Editor : Keys {
    int edit(int item, int kind)
    {
        w->ui.paramItem.store(item);
        return ModifyParameter(w, kind);
    }
};

// Switching to Remote without its devices (no receiver, no audio interface here) stays in
// Local and says so on the main screen until a key is pressed there; a new attempt says
// its own outcome.
TEST_F(Editor, ARefusedRemoteStartSaysSoUntilAKeyOnTheMainScreen)
{
    constexpr int kUseMode = 2;
    // Precondition: with the spectrum flag already on, the switch to Remote would succeed, as the
    // end of this test shows.
    ASSERT_EQ(setupCell(&setup, CELL_FFT), '0');
    edit(kUseMode, PARAM_PLUS);
    EXPECT_EQ(w->remote.remoteMode.load(), 0);
    EXPECT_EQ(w->remote.remoteError.load(), 1);
    EXPECT_TRUE(w->ui.uiMessages.load() & UIMSG_REMOTE_NOT_STARTED);
    EXPECT_TRUE(log.contains("Remote ERROR!\n"));
    edit(kUseMode, PARAM_APPLY);
    EXPECT_TRUE(w->ui.uiMessages.load() & UIMSG_REMOTE_NOT_STARTED) << "applying Local keeps it";

    // Keys on the way back through the menus keep it; the first on the main screen clears it.
    w->ui.menuState.store(MENU_PARAM_LIST);
    press(3);
    EXPECT_TRUE(w->ui.uiMessages.load() & UIMSG_REMOTE_NOT_STARTED);
    w->ui.menuState.store(MENU_MAIN);
    press(3);
    EXPECT_FALSE(w->ui.uiMessages.load() & UIMSG_REMOTE_NOT_STARTED);

    // A switch that succeeds (the receiver's spectrum already on) clears it.
    edit(kUseMode, PARAM_PLUS);
    ASSERT_TRUE(w->ui.uiMessages.load() & UIMSG_REMOTE_NOT_STARTED);
    setSetupCell(&setup, CELL_FFT, '1');
    edit(kUseMode, PARAM_PLUS);
    EXPECT_EQ(w->remote.remoteMode.load(), 1);
    EXPECT_FALSE(w->ui.uiMessages.load() & UIMSG_REMOTE_NOT_STARTED);
}

TEST_F(Editor, TargetSwrPointDivAndLimits)
{
    // Off is stored as 0, and nothing between 0 and 1 is reachable: a step down from 1.00 gives 0,
    // a step up from 0 gives 1.00, and from there the step is 0.01.
    w->cfg.targetSwr.store(1.0f);
    edit(9, PARAM_MINUS);
    EXPECT_FLOAT_EQ(w->cfg.targetSwr.load(), 0.0f) << "below 1.00 is off";
    edit(9, PARAM_PLUS);
    EXPECT_FLOAT_EQ(w->cfg.targetSwr.load(), 1.0f);
    edit(9, PARAM_PLUS);
    EXPECT_FLOAT_EQ(w->cfg.targetSwr.load(), 1.01f);

    // The allowed divisors are 1, 2, 5, 10 and 20, and the ends stop without wrapping. A stored
    // value outside the list goes to its next neighbour in the direction of the step: 7 with plus
    // becomes 10.
    struct Step {
        int from, kind, to;
    } divs[] = {{1, PARAM_PLUS, 2}, {2, PARAM_PLUS, 5}, {5, PARAM_PLUS, 10}, {20, PARAM_PLUS, 20},
                {20, PARAM_MINUS, 10}, {5, PARAM_MINUS, 2}, {1, PARAM_MINUS, 1}, {7, PARAM_PLUS, 10}};
    for (const Step& s : divs) {
        w->cfg.plotPointDiv.store(s.from);
        EXPECT_EQ(edit(16, s.kind), 1);
        EXPECT_EQ(w->cfg.plotPointDiv.load(), s.to) << s.from;
    }

    // The second step up checks that the value stays at the 5.0 limit once it is there; 0.3 is the
    // lower end.
    TIME_LONG_PRESS.store(4.95);
    edit(3, PARAM_PLUS);
    edit(3, PARAM_PLUS);
    EXPECT_DOUBLE_EQ(TIME_LONG_PRESS.load(), 5.0);
    TIME_LONG_PRESS.store(0.3);
    edit(3, PARAM_MINUS);
    EXPECT_DOUBLE_EQ(TIME_LONG_PRESS.load(), 0.3);

    // Out-of-range stored values come back into range on the first step.
    w->cfg.plotRefLevel.store(900);
    edit(14, PARAM_PLUS);
    EXPECT_EQ(w->cfg.plotRefLevel.load(), 100);
    // -7 is first brought to 0 and then stepped, giving 1, while 900 above ends at the limit of
    // 100 because a step up cannot pass it.
    w->cfg.saveScreenIdx.store(-7);
    edit(4, PARAM_PLUS);
    EXPECT_EQ(w->cfg.saveScreenIdx.load(), 1);
    // The upper limit of the alarm set points is itself a setting: with 70 allowed, a stored 500
    // drops to 70 at once and not to the next value below 500.
    w->cfg.maxTempAllowed.store(70);
    w->cfg.alarmSetP1.store(500);
    edit(22, PARAM_MINUS);
    EXPECT_FLOAT_EQ(w->cfg.alarmSetP1.load(), 70.0f);
    // Whatever the allowed maximum, a set point stays below the sensor's hottest reading.
    w->cfg.maxTempAllowed.store(300);
    w->cfg.alarmSetP2.store(200);
    edit(23, PARAM_PLUS);
    EXPECT_FLOAT_EQ(w->cfg.alarmSetP2.load(), 124.0f);
}

// What a step past each end of an integer item does: stop, wrap to the other end, or (the
// two choice lists) wrap at one end only; and what a value out of range steps to.
TEST_F(Editor, EachIntegerItemStopsOrWrapsAtItsEnds)
{
    auto& c = w->cfg;
    // The field is held as a pointer to an atomic, so one table can cover both the record's
    // settings and TimerPeakSec, which lives outside it.
    struct Case {
        int item;
        std::atomic<int>* field;
        int from, kind, to;
    } cases[] = {
        {0, &c.maxBanks, 20, PARAM_PLUS, 2},           {0, &c.maxBanks, 2, PARAM_MINUS, 20},
        {0, &c.maxBanks, 35, PARAM_MINUS, 2},          // out of range: the step's result wraps
        {4, &c.saveScreenIdx, 4, PARAM_PLUS, 0},       {4, &c.saveScreenIdx, 0, PARAM_MINUS, 0},
        {6, &TimerPeakSec, 0, PARAM_MINUS, 0},         {6, &TimerPeakSec, 6000, PARAM_MINUS, 5000},
        {8, &c.attTuneIdx, 3, PARAM_MINUS, 0},         {8, &c.attTuneIdx, 1, PARAM_PLUS, 2},
        {10, &c.autoTuneMaxCycles, 2, PARAM_PLUS, 1},  {10, &c.autoTuneMaxCycles, 0, PARAM_PLUS, 0},
        {10, &c.autoTuneMaxCycles, 4, PARAM_MINUS, 0}, {14, &c.plotRefLevel, -300, PARAM_MINUS, -300},
        {14, &c.plotRefLevel, 95, PARAM_PLUS, 100},    {15, &c.plotRefPos, 10, PARAM_PLUS, 10},
        {15, &c.plotRefPos, 0, PARAM_MINUS, 0},        {24, &c.freqPeriodTime, 10, PARAM_MINUS, 10},
        {24, &c.freqPeriodTime, 9995, PARAM_PLUS, 10000},
        {24, &c.freqPeriodTime, 0, PARAM_LEFT, 10},    // every key brings it into range
        {14, &c.plotRefLevel, -900, PARAM_RIGHT, -300},
    };
    for (const Case& k : cases) {
        k.field->store(k.from);
        edit(k.item, k.kind);
        EXPECT_EQ(k.field->load(), k.to) << "item " << k.item << " from " << k.from << " kind " << k.kind;
    }
    // The offset is a floating-point item with a step of 0.1, so 199.95 would pass 200 and is held
    // there, while -12.3 goes to -12.4.
    w->cfg.plotOffset.store(199.95);
    edit(17, PARAM_PLUS);
    EXPECT_DOUBLE_EQ(w->cfg.plotOffset.load(), 200.0);
    w->cfg.plotOffset.store(-12.3);
    edit(17, PARAM_MINUS);
    EXPECT_DOUBLE_EQ(w->cfg.plotOffset.load(), -12.4);
}

TEST_F(Editor, BlankCursorKeySavesAndStepsDoNot)
{
    // SetUp left maxBanks at 4, so one step gives 5, in memory only. This item has no cursor to
    // move, which is why the left key serves as its save key.
    edit(0, PARAM_PLUS);
    EXPECT_EQ(w->cfg.maxBanks.load(), 5);
    EXPECT_FALSE(wroteSettings());
    edit(0, PARAM_LEFT);
    EXPECT_TRUE(wroteSettings());
    EXPECT_NE(readFile(root.at("/opt/set/setup.txt")).find("MAXbank: 5"), std::string::npos);
}

TEST_F(Editor, OctetsWrapAndTheCursorMoves)
{
    // Each octet wraps by itself without a carry: 255 plus 1 gives 0 and leaves the 1 beside it
    // alone. The return value is the cursor, which runs from 0 to 3 and wraps both ways.
    unsigned char o[4] = {192, 168, 1, 255};
    EXPECT_EQ(ModifyIP(PARAM_PLUS, 3, o), 3);
    EXPECT_EQ(o[3], 0);
    EXPECT_EQ(ModifyIP(PARAM_MINUS, 3, o), 3);
    EXPECT_EQ(o[3], 255);
    EXPECT_EQ(ModifyIP(PARAM_LEFT, 0, o), 3);
    EXPECT_EQ(ModifyIP(PARAM_RIGHT, 3, o), 0);
    // The same step through the editor, where the cursor is CntIP and the octets are IP_v; the
    // result is then the editor's own and not the cursor.
    CntIP.store(3);
    IP_v[3] = 255;
    EXPECT_EQ(edit(18, PARAM_PLUS), 1);
    EXPECT_EQ(IP_v[3], 0);
}

TEST_F(Editor, FactoryDefaultNeedsArmingThenEnter)
{
    // A value that differs from the default, so the reset can be seen in it afterwards.
    w->cfg.maxBanks.store(9);
    edit(25, PARAM_APPLY);
    EXPECT_TRUE(shell.commands().empty()) << "not armed: nothing";
    edit(25, PARAM_PLUS);
    EXPECT_EQ(w->ui.factoryDefaultArmed.load(), 1);
    edit(25, PARAM_APPLY);
    EXPECT_EQ(w->ui.factoryDefaultArmed.load(), 0);
    bool removed = false;
    // rfind with position 0 matches only at the start of the string, so a command counts as a
    // removal only if it begins with "rm ".
    for (const std::string& c : shell.commands())
        removed = removed || c.rfind("rm ", 0) == 0;
    EXPECT_TRUE(removed);
    EXPECT_NE(w->cfg.maxBanks.load(), 9) << "settings back to their defaults";
}

TEST_F(Editor, ServiceActionsRunOnlyTheStationsOwnCommands)
{
    // Each action is first armed with plus and then run with apply. The comparisons are exact, so
    // an extra shell command or queued code would fail them as well; the power-off only leaves a
    // request in auxCmd.
    w->net.uiUpdateState.store(1);
    edit(27, PARAM_PLUS);
    edit(27, PARAM_APPLY);
    EXPECT_EQ(shell.commands(), std::vector<std::string>{"/opt/VekOnx/getpack.sh"});
    edit(28, PARAM_PLUS);
    edit(28, PARAM_APPLY);
    EXPECT_EQ(drainQueue(w), std::vector<int>{LIN_MR1});
    edit(29, PARAM_PLUS);
    edit(29, PARAM_APPLY);
    EXPECT_EQ(w->input.auxCmd.load(), AUX_POWER_OFF);
}

} // namespace
