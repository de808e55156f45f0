// The key handlers of the menu states: what each of the six buttons does in each state,
// and the memory-table cell editor. The menu-state rows (ui/menustates.cpp) name them.
#include "ui/menukeys.h"

#include "alarms/alarms.h"
#include "atu/memory.h"
#include "atu/tunectl.h"
#include "atu/tuneword.h"
#include "core/queue.h"
#include "core/setupblock.h"
#include "core/starters.h"
#include "core/works.h"
#include "linear/thermal.h"
#include "platform/log.h"
#include "station/banks.h"
#include "station/filters.h"
#include "station/reset.h"
#include "ui/mainscreen.h"
#include "ui/menu.h"
#include "ui/params.h"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace {

// Turns a button press into its effect, with one handler for each menu state. A handler receives
// the key number and the long-press flag, changes selections or settings in the shared record,
// queues amplifier commands or saves to a bank, and picks the next state through go. Settings are
// stored before the command or save that follows them. Selections are atomics, while edits of the
// bank rows also take bankLock. paramEditKeys and manualTuneKeys return a value to the caller as
// well.
constexpr int kAttStandby = 4;  // attenuator position that means the amplifier in standby
constexpr int kFilterRows = 8;
constexpr int kMemColumns = 5;  // power, attenuator, amplifier enable, antenna, tuner bypass

int bank(works* w)
{
    return w->cfg.bankIdx.load();
}

// The floor of 1 matters to stepSelection, whose clamp needs an upper bound that is not below 0.
int maxBanks(works* w)
{
    return std::max(1, w->cfg.maxBanks.load());
}

// Stores the state and nothing more; page flags, background and captions remain the calling
// handler's job.
void go(works* w, int state)
{
    w->ui.menuState.store(state);
}

// Any of the amplifier's transmit status bits.
bool transmitting(works* w)
{
    return (w->meas.ampStatus2.load() & 0x07) != 0;
}

// Writes the caption without the state check of LblMenuAntenna, because the handlers call it just
// before they switch to MENU_MEMORY. An unknown type gives an empty caption here, since the buffer
// starts zeroed.
void interfaceIntoMemoryMenu(works* w)
{
    char name[kCaptionLen] = {};
    GetLblInterface(w->station.modeWorkIdx.load(), name);
    setCaption(MENU_MEMORY, 2, 2, name);
}

void clearMessage(works* w, int bit)
{
    w->ui.uiMessages.fetch_and(~bit);
}

// IN-ATT: positions 0..3 are attenuator steps, 4 is standby.
void stepAttenuator(works* w)
{
    // Both conditions are read once, so the whole step is decided on the same values even if the
    // amplifier's status changes meanwhile.
    const bool tx = transmitting(w);
    const bool standby = w->meas.standby.load() == 1;
    int pos = std::clamp(w->station.attIdx2.load(), 0, kAttStandby) + 1;
    if (tx && standby) {
        // The amplifier cannot leave standby while it carries power: refuse, and keep
        // the stored position inside 0..4.
        AddErrore(w, ALARM_CMD_NOT_AVAILABLE);
        // The refused press still advances the stored position, from 4 round to 0, and saves it,
        // but queues no command and leaves attIdx alone.
        w->station.attIdx2.store(pos > kAttStandby ? 0 : pos);
        SaveToBank(w, bank(w), w->cfg.antennaIdx.load());
        return;
    }
    // Standby cannot be reached while transmitting: from stored position 3, pos becomes 4, which
    // wraps to 0 during transmission but stands as standby otherwise.
    if (tx ? pos > 3 : pos > kAttStandby)
        pos = 0;
    w->station.attIdx2.store(pos);
    // The order of the tests differs between the branches. For a step, heatHoldTakes is asked only
    // if the amplifier is in standby; for position 4 it is asked first, even when the amplifier is
    // already in standby. In both, a true answer means no standby command is queued here.
    if (pos <= 3) {
        // attIdx receives the real steps 0 to 3 only, so choosing standby leaves the last step in
        // it; position 4 lives in attIdx2.
        w->cfg.attIdx.store(pos);
        IncPNTIn_CMDLinear(LIN_AT, w);
        if (standby && !heatHoldTakes(w, true)) {
            logErr("------------- 2 SET AB0!!\n");
            IncPNTIn_CMDLinear(LIN_AB0, w);
        }
    } else if (!heatHoldTakes(w, false) && !standby) {
        IncPNTIn_CMDLinear(LIN_AB1, w);
    }
    SaveToBank(w, bank(w), w->cfg.antennaIdx.load());
}

void startTune(works* w, int fine, const char* what)
{
    logErr("xxxxx %s AUTO TUNE_ByPass %x\n", what, w->tuner.atuBypass.load());
    // A bypassed tuner drops the request before the message or the fine flag is touched.
    if (w->tuner.atuBypass.load())
        return;
    clearMessage(w, UIMSG_BYPASS_NOT_SAVED);
    // Must be set before GoTune, which is not told the kind of tune by argument.
    w->tuner.fineTune.store(fine);
    GoTune(w);
}

// The links whose failure the retry page offers: the error state each one's failure
// leaves, how it starts again, and the run flag that leaving it off clears (none for the
// amplifier link, which is started again either way).
struct RetryLink {
    int errorState;
    Starter start;
    int runCell;
};

// Retry and Cancel act on the same link: the CAT error is the FT-817 serial link's, so
// Cancel clears that link's run flag (not the remote CAT bridge's).
constexpr RetryLink kRetryLinks[] = {
    {ERROR_STATE_LINEAR, STARTER_LINEAR, -1},
    {ERROR_STATE_CAT, STARTER_CAT_SERIAL, CELL_CATSERIAL},
    {ERROR_STATE_DATALINK, STARTER_DATALINK, CELL_SERIAL},
    {ERROR_STATE_USBRX, STARTER_USB_RECEIVER, CELL_FFT},
};

const RetryLink* retryLinkFor(int errorState)
{
    for (const RetryLink& l : kRetryLinks)
        if (l.errorState == errorState)
            return &l;
    return nullptr;
}

// Moves a selection `delta` places among 0..count-1, wrapping round at either end; a
// selection found outside the range moves from its nearer end.
void stepSelection(std::atomic<int>& sel, int delta, int count)
{
    // Clamping comes before the step. With count 3 and a stored 7, the clamp gives 2, so +1 wraps
    // to 0 and -1 gives 1. count must be at least 1.
    int v = std::clamp(sel.load(), 0, count - 1) + delta;
    if (v < 0)
        v = count - 1;
    else if (v >= count)
        v = 0;
    sel.store(v);
}

} // namespace

// On buttons 1 to 5 a true result from EscFromStatus uses up the press, so the button's own
// function does not run as well.
void mainMenuKeys(works* w, MenuPress p)
{
    switch (p.key) {
    case 1:
        if (EscFromStatus(w))
            return;
        if (p.longPress) {
            // The flag test keeps a repeated long press from loading the page again. The caption
            // is filled before the state changes, so the page opens with the current interface.
            if (!(w->ui.screenFlags.load() & SCREEN_MEMORY)) {
                w->ui.screenFlags.fetch_or(SCREEN_MEMORY);
                loadBackground(w, "statusB");
                interfaceIntoMemoryMenu(w);
                go(w, MENU_MEMORY);
            }
        } else if (transmitting(w)) {
            // A bank change is refused during transmission, and the operator gets a message
            // instead.
            w->ui.uiMessages.fetch_or(UIMSG_TX_NO_BANK_CHANGE);
        } else {
            logErr("BANCO %x\n", w->meas.ampStatus2.load());
            ChangeBanco(w);
        }
        break;
    case 2:
        // EscFromStatus stands first in the test, so a long press can still leave the status page
        // although it does nothing else here.
        if (EscFromStatus(w) || p.longPress)
            return;
        stepAttenuator(w);
        break;
    case 3: {
        if (EscFromStatus(w))
            return;
        // Antennas are counted 0 to 2, so 2 steps to 3 and is stored as 0. The save below reads
        // the index again and therefore files the setting under the new antenna.
        int a = w->cfg.antennaIdx.load() + 1;
        w->cfg.antennaIdx.store(a > 2 ? 0 : a);
        IncPNTIn_CMDLinear(LIN_SA, w);
        SaveToBank(w, bank(w), w->cfg.antennaIdx.load());
        break;
    }
    case 4:
        if (!EscFromStatus(w))
            go(w, MENU_TUNE);
        break;
    case 5:
        if (EscFromStatus(w))
            return;
        // While a link failure is shown the pages cannot be drawn: the key leads to the
        // page that starts the link again or gives it up.
        go(w, linkRetryOffered(w) ? MENU_LINK_RETRY : MENU_PARAM_LIST);
        break;
    case 6:
        if (p.longPress) {
            w->ui.screenFlags.fetch_or(SCREEN_INFO);
            loadBackground(w, "status");
            go(w, MENU_INFO);
            // Matches infoMenuKeys, where button 5 acts only in debug mode.
            if (w->ui.debugMode.load())
                setCaption(MENU_INFO, 5, 1, "SET 0att");
        } else if (GPIO_Errori(w)) {
            w->tuner.fineTune.store(0);
        } else {
            // Views run from 1 to 5: 5 becomes 6 and wraps to 1, and a value that is still below 1
            // after the step also gives 1. View and cleared page flags are stored before
            // SetWorkImg, which gets nothing but the record.
            int v = w->ui.viewPage.load() + 1;
            w->ui.viewPage.store(v > 5 || v < 1 ? 1 : v);
            w->ui.screenFlags.store(0);
            SetWorkImg(w);
            logSys(LOG_INFO, "type to %d\n", w->ui.viewPage.load());
        }
        break;
    }
}

void paramListKeys(works* w, MenuPress p)
{
    // With an empty list the floor of 1 makes both directions settle on item 0.
    const int count = std::max(1, w->ui.paramItemCount.load());
    switch (p.key) {
    case 1:
        // While this service flag is set the button is ignored, so the operator stays in the list.
        if (w->ui.serviceFlags.load() & SERVICE_UI_UPDATE)
            return;
        clearMessage(w, UIMSG_UI_UPDATE);
        go(w, MENU_MAIN);
        break;
    case 3: {
        w->ui.paramSubField.store(0);
        int i = w->ui.paramItem.load() - 1;
        // Also repairs a stored position beyond the list: with 12 items, 20 becomes 19 and then
        // 11, the last item.
        w->ui.paramItem.store(i < 0 || i >= count ? count - 1 : i);
        break;
    }
    case 4: {
        int i = w->ui.paramItem.load() + 1;
        w->ui.paramItem.store(i >= count || i < 0 ? 0 : i);
        w->ui.paramSubField.store(0);
        break;
    }
    case 6: {
        // Limited by the table's size rather than the item count, because the values index menuPar
        // directly; the stored selection is not corrected.
        const int item = std::clamp(w->ui.paramItem.load(), 0, kParamItems - 1);
        const int sub = std::clamp(w->ui.paramSubField.load(), 0, kParamSubFields - 1);
        if (!menuPar[item].sub[sub].readOnly)
            go(w, MENU_PARAM_EDIT);
        break;
    }
    }
}

int paramEditKeys(works* w, MenuPress p)
{
    // Indexed by key number. Only entries 2 to 5 are reached, so the zeros merely keep the
    // positions aligned: key 2 is left, key 5 is plus.
    static constexpr int kKinds[7] = {0, 0, PARAM_LEFT, PARAM_RIGHT, PARAM_MINUS, PARAM_PLUS, 0};
    if (p.key >= 2 && p.key <= 5) {
        const int r = ModifyParameter(w, kKinds[p.key]);
        clearMessage(w, UIMSG_SECOND_FUNCTION);
        return r;
    }
    if (p.key == 6) {
        ModifyParameter(w, PARAM_APPLY);
        // Returns to the page the flags say is open; the memory page wins if both flags are set,
        // and the settings list is used if neither is.
        const int flags = w->ui.screenFlags.load();
        go(w, (flags & SCREEN_MEMORY) ? MENU_MEMORY : (flags & SCREEN_FILTERS) ? MENU_FILTERS : MENU_PARAM_LIST);
    }
    return 0;
}

void tuneMenuKeys(works* w, MenuPress p)
{
    switch (p.key) {
    case 1:
        w->tuner.fineTune.store(0);
        clearMessage(w, UIMSG_BYPASS_NOT_SAVED);
        // During an automatic tune the press clears the fine flag and the message, but the menu
        // stays open.
        if (w->tuner.autoTuneRunning.load() != 1)
            go(w, MENU_MAIN);
        break;
    case 2:
        startTune(w, 1, "FINE");
        break;
    case 3:
        startTune(w, 0, "COMPLETE");
        break;
    case 4:
        w->tuner.fineTune.store(0);
        clearMessage(w, UIMSG_BYPASS_NOT_SAVED);
        logErr("xxxxx TUNE_ByPass %x\n", w->tuner.atuBypass.load());
        // Leaving bypass loads tune values again, while entering it queues a bypass command. The
        // flag is changed first in both cases, and the save comes last, after the change.
        if (w->tuner.atuBypass.load()) {
            w->tuner.atuBypass.store(0);
            GestioneLoadTuneVal(w, 1);
        } else {
            w->tuner.atuBypass.store(1);
            IncPNTIn_CMDLinear(LIN_MT_BYPASS, w);
        }
        SaveToBank(w, bank(w), w->cfg.antennaIdx.load());
        break;
    case 6:
        if (GPIO_Errori(w)) {
            w->tuner.fineTune.store(0);
            break;
        }
        w->tuner.fineTune.store(0);
        clearMessage(w, UIMSG_BYPASS_NOT_SAVED);
        if (p.longPress) {
            // The amplifier's whole state sent again, as after its own reset.
            logErr("-------------RESET MACCHINA \n");
            IncPNTIn_CMDLinear(LIN_MP0, w);
            IncPNTIn_CMDLinear(LIN_CP, w);
            // The frequency command is left out in generic mode; the rest of the sequence is the
            // same for each use mode.
            if (w->station.modeWorkIdx.load() != USE_MODE_GENERIC)
                IncPNTIn_CMDLinear(LIN_FA, w);
            // An overheated amplifier is sent to standby again, not put in line.
            const int inLine = w->thermal.standbyHold.load() != 0 ? LIN_AB1 : LIN_AB0;
            // The int{} forms give the braced list a single element type, which the range loop
            // needs. The commands are queued in the order written.
            for (int code : {int{LIN_TS}, inLine, int{LIN_AN}, int{LIN_SA}, int{LIN_AT}})
                IncPNTIn_CMDLinear(code, w);
        } else if (w->ui.manualTune.load()) {
            w->ui.manualTune.store(0);
        } else {
            // The state has to change before ImpostaLblManuale runs, because that function writes
            // nothing outside MENU_MANUAL_TUNE.
            w->ui.manualTune.store(1);
            IncPNTIn_CMDLinear(LIN_MT_QUERY, w);
            go(w, MENU_MANUAL_TUNE);
            ImpostaLblManuale(w);
        }
        break;
    }
}

// Returns the bit of a step button, which lets it repeat while held, and 0 for the buttons that
// act once. Button 3 gives 1 << 2, that is 4.
int manualTuneKeys(works* w, MenuPress p)
{
    const int held = 1 << (p.key - 1);
    switch (p.key) {
    case 1:
        if (p.longPress) {
            // The network mode is not changed by hand while an automatic tune is running.
            if (w->tuner.autoTuneRunning.load() != 1)
                manualNextMode(w);
        } else {
            // Going to the save page also asks for the carrier to be taken off. The page's
            // selections start at the working bank and antenna, so saving at once files the tune
            // there.
            w->tuner.manualTxFlags.fetch_or(MTX_REQUEST);
            w->tuner.manualTxFlags.fetch_and(static_cast<uint8_t>(~MTX_CARRIER_ON));
            w->ui.saveAtuBank.store(bank(w));
            w->ui.saveAtuAnt.store(w->cfg.antennaIdx.load());
            go(w, MENU_SAVE_ATU);
        }
        return 0;
    // Steps at the end of their range change nothing but keep repeating while held.
    case 2:
        manualStepL(w, false);
        return held;
    case 3:
        manualStepL(w, true);
        return held;
    case 4:
        manualStepC(w, false);
        return held;
    case 5:
        manualStepC(w, true);
        return held;
    case 6: {
        const uint8_t f = w->tuner.manualTxFlags.load();
        if (f & MTX_CARRIER_ON) {
            // Keep bits 2, 3, 6, 7; clear the carrier and the antenna bits; ask for "RX;".
            w->tuner.manualTxFlags.fetch_and(static_cast<uint8_t>(~(MTX_CARRIER_ON | MTX_ANTENNA_ASKED |
                                                                    MTX_ANTENNA_SET)));
            // Set after the clearing, so a thread that finds the request newly raised also finds
            // the carrier bit off.
            w->tuner.manualTxFlags.fetch_or(MTX_REQUEST);
            setCaption(MENU_MANUAL_TUNE, 6, 1, "StartTX");
        } else {
            // With a shared coax the antenna port is set and its command queued before the carrier
            // is requested; MTX_ANTENNA_ASKED records that this was done.
            if (ampSharedCoax(w)) {
                w->meas.antennaPort.store(0);
                IncPNTIn_CMDLinear(LIN_AN, w);
                w->tuner.manualTxFlags.fetch_or(MTX_ANTENNA_ASKED);
            }
            // One operation sets both bits, so the request cannot be seen without the carrier bit.
            // The caption then names what the next press will do.
            w->tuner.manualTxFlags.fetch_or(MTX_REQUEST | MTX_CARRIER_ON);
            setCaption(MENU_MANUAL_TUNE, 6, 1, "StopTX");
        }
        return 0;
    }
    }
    return 0;
}

// Uses the same table as linkRetryKeys, so the main menu leads to the retry page only for failures
// that page can act on. A new link needs a row there.
bool linkRetryOffered(works* w)
{
    return retryLinkFor(w->errorState.load()) != nullptr;
}

void linkRetryKeys(works* w, MenuPress p)
{
    if (p.key != 5 && p.key != 6)
        return;
    // Looked up before the error state is cleared below, since afterwards the failed link could no
    // longer be identified.
    const RetryLink* l = retryLinkFor(w->errorState.load());
    if (!l) {
        // The failure went away meanwhile (the link came back by itself) or is none this
        // page answers: Retry and Cancel have nothing to act on, so the page is left.
        go(w, MENU_MAIN);
        return;
    }
    // Cleared first: a start that fails at once reports its failure afresh, on the main
    // screen, whichever of the loop and the link comes first.
    w->errorState.store(ERROR_STATE_CLEARED);
    go(w, MENU_MAIN);
    // Button 5 starts the link again; button 6 does the same for a link without a run flag. For
    // the others button 6 writes '0' to the flag, for example CELL_CATSERIAL after a CAT error,
    // provided the setup block exists.
    if (p.key == 5 || l->runCell < 0)
        runStarter(w, l->start);
    else if (w->setup)
        setSetupCell(w->setup, static_cast<std::size_t>(l->runCell), '0');
}

void memoryMenuKeys(works* w, MenuPress p)
{
    const int rows = std::max(1, w->station.bankRowCount.load());
    switch (p.key) {
    case 1:
        w->ui.screenFlags.fetch_and(~SCREEN_MEMORY);
        SetWorkImg(w);
        go(w, MENU_MAIN);
        break;
    case 2:
        ChangeInterfaceBanco(w);
        break;
    case 3:
        stepSelection(w->ui.memRowSel, -1, rows);
        break;
    case 4:
        stepSelection(w->ui.memRowSel, 1, rows);
        break;
    case 5:
        go(w, MENU_BANK_UTIL);
        break;
    case 6:
        // Editing begins at the first column; memoryEditKeys puts back -1, which stands for no
        // selected cell.
        w->ui.memColSel.store(0);
        go(w, MENU_MEMORY_EDIT);
        break;
    }
}

void memoryEditKeys(works* w, MenuPress p)
{
    switch (p.key) {
    case 1:
        LoadTabConfig(w, bank(w));  // unsaved edits are dropped
        interfaceIntoMemoryMenu(w);
        w->ui.memColSel.store(-1);
        go(w, MENU_MEMORY);
        break;
    case 2:
        stepSelection(w->ui.memColSel, -1, kMemColumns);
        break;
    case 3:
        stepSelection(w->ui.memColSel, 1, kMemColumns);
        break;
    case 4:
        // The argument is the minus flag, so 0 raises the value and 1 lowers it.
        ModifytabAntenna(w, 0);
        break;
    case 5:
        ModifytabAntenna(w, 1);
        break;
    case 6:
        // The state is left as it is, so editing can continue after a save; button 1 leads out.
        saveTabConfigLater(w, bank(w));
        break;
    }
}

void saveAtuKeys(works* w, MenuPress p)
{
    switch (p.key) {
    case 1:
        go(w, MENU_MAIN);
        break;
    case 2:
        stepSelection(w->ui.saveAtuBank, 1, maxBanks(w));
        break;
    case 3:
        // Three antennas, stored as 0 to 2 like cfg.antennaIdx.
        stepSelection(w->ui.saveAtuAnt, 1, 3);
        break;
    case 6:
        // A bypassed network holds no tune to store, so the message is raised and nothing is
        // written. Both branches return to the tune menu, whose handlers clear that message.
        if (w->tuner.networkMode.load() == TUNE_MODE_BYPASS) {
            w->ui.uiMessages.fetch_or(UIMSG_BYPASS_NOT_SAVED);
        } else {
            const int b = w->ui.saveAtuBank.load(), a = w->ui.saveAtuAnt.load();
            // The table of the chosen bank and antenna is loaded before the tune goes into it.
            // That bank may not be the working one, so the working bank's tables are loaded again
            // at the end.
            LoadTabAtu(w, b, a);
            InsertTuneToMem(w, b, a);
            LoadAllBankTable(w, bank(w));
        }
        go(w, MENU_TUNE);
        break;
    }
}

void bankUtilKeys(works* w, MenuPress p)
{
    switch (p.key) {
    case 1:
        interfaceIntoMemoryMenu(w);
        go(w, MENU_MEMORY);
        break;
    case 2:
        // The origin starts at the working bank, while the destination keeps its earlier
        // selection.
        w->ui.copyOrigin.store(bank(w));
        go(w, MENU_COPY);
        break;
    case 3:
        w->ui.resetBank.store(bank(w));
        go(w, MENU_RESET);
        break;
    }
}

void copyMenuKeys(works* w, MenuPress p)
{
    const int n = maxBanks(w);
    switch (p.key) {
    case 1:
        go(w, MENU_MEMORY);
        break;
    case 2:
        stepSelection(w->ui.copyOrigin, 1, n);
        break;
    case 3:
        stepSelection(w->ui.copyDest, 1, n);
        break;
    case 6: {
        copyBank(w, w->ui.copyOrigin.load(), w->ui.copyDest.load());
        go(w, MENU_MEMORY);
        break;
    }
    }
}

void resetMenuKeys(works* w, MenuPress p)
{
    const int n = maxBanks(w);
    switch (p.key) {
    case 1:
        go(w, MENU_MEMORY);
        break;
    case 2: {
        // One past the last bank stands for every bank ("  ALL").
        int r = std::clamp(w->ui.resetBank.load(), 0, n) + 1;
        // With 5 banks, 4 steps to 5, which means every bank, and 5 steps to 6, which wraps to
        // bank 0.
        w->ui.resetBank.store(r > n ? 0 : r);
        break;
    }
    case 6:
        // The selection is passed on as it is, including the value one past the last bank. The row
        // index is then set to -1, so no row chosen before the reset stays current.
        resetBanco(w, w->ui.resetBank.load());
        w->station.bankRowIdx.store(-1);
        go(w, MENU_MEMORY);
        break;
    }
}

void filtersMenuKeys(works* w, MenuPress p)
{
    switch (p.key) {
    case 1:
        // Without the page flag the button does nothing, so background and state change only when
        // the filter page is really open.
        if (w->ui.screenFlags.load() & SCREEN_FILTERS) {
            w->ui.screenFlags.fetch_and(~SCREEN_FILTERS);
            SetWorkImg(w);
            go(w, MENU_MAIN);
        }
        break;
    case 2:
        stepSelection(w->station.filterRowSel, -1, kFilterRows);
        break;
    case 3:
        stepSelection(w->station.filterRowSel, 1, kFilterRows);
        break;
    case 5:
        EnDisFilter(w, 1);
        break;
    case 6:
        EnDisFilter(w, 0);
        break;
    }
}

void infoMenuKeys(works* w, MenuPress p)
{
    if (p.key == 1) {
        // The result is ignored on purpose of leaving: the state returns to the main menu whatever
        // EscFromStatus reports.
        EscFromStatus(w);
        go(w, MENU_MAIN);
    } else if (p.key == 5 && w->ui.debugMode.load()) {
        SaveToBankDebug(w, bank(w));
    }
}

// Changes the selected cell in memory only. memoryEditKeys saves the rows on button 6 and reloads
// them on button 1, which discards the edits.
void ModifytabAntenna(works* w, int minus)
{
    {
        std::lock_guard<std::mutex> g(w->station.bankLock);
        // Count, selection and row are used under one lock, so the row cannot change between check
        // and edit for others that take it. The index is checked against the array size as well as
        // the count.
        const int count = w->station.bankRowCount.load();
        const int r = w->ui.memRowSel.load();
        if (r < 0 || r >= count || r >= kBankRows)
            return;
        BankRow& row = w->station.bankRows[r];
        // A column of -1 falls to the default branch and changes nothing.
        switch (w->ui.memColSel.load()) {
        case 0:
            // Rounding to tenths at each step stops float errors from adding up: about 1.2 plus
            // 0.1 becomes 13 after scaling and rounding, then 1.3.
            row.power = static_cast<float>(std::round((row.power + (minus ? -0.1 : 0.1)) * 10) / 10);
            row.attenuator = std::min<uint8_t>(row.attenuator, 5);
            break;
        case 1:
            // Lowering stops at 0, whereas raising wraps from 3 to 0. A stored value above 3 is
            // first taken as 3, so 5 lowers to 2.
            if (minus)
                row.attenuator = row.attenuator > 0 ? static_cast<uint8_t>(std::min<int>(row.attenuator, 3) - 1) : 0;
            else
                row.attenuator = row.attenuator >= 3 ? 0 : static_cast<uint8_t>(row.attenuator + 1);
            break;
        case 2:
            row.ampEnable = row.ampEnable ? 0 : 1;
            break;
        case 3:
            // Rows count antennas from 1 to 3, unlike cfg.antennaIdx. Lowering takes 2 to 1 and 1
            // to 3; a stored 0 goes to 3 when lowered and to 1 when raised.
            if (minus)
                row.antenna = row.antenna <= 1 || row.antenna > 3 ? 3 : static_cast<uint8_t>(row.antenna - 1);
            else
                row.antenna = row.antenna >= 3 ? 1 : static_cast<uint8_t>(row.antenna + 1);
            break;
        case 4:
            row.atuBypass = row.atuBypass ? 0 : 1;
            break;
        default:
            break;
        }
    }
}
