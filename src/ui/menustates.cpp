// The rows of the menu states and what they share: the start-up captions, the captions
// worked out from the record on each pass, and the initial filling of the menu tables.
#include "ui/menustates.h"

#include "alarms/alarms.h"
#include "core/works.h"
#include "ui/pages.h"
#include "ui/paramitems.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;
constexpr const char* B = " ";  // an empty caption line is a single blank

// Keys of a state that never repeat.
template <void (*Handler)(works*, MenuPress)>
int once(works* w, MenuPress p)
{
    // The row's keys pointer returns int, so a handler without a result is wrapped here. The
    // constant 0 tells the caller that the key does not repeat while held.
    Handler(w, p);
    return 0;
}

void mainCaptions(works* w)
{
    // The index is stored from 0 and shown from 1: antennaIdx 2 reads as antenna 3.
    setCaptionF(MENU_MAIN, 3, 2, "     %d", w->cfg.antennaIdx.load(relaxed) + 1);
    SetAttenuatorLabel(w);
    SetModeWorkLabel(w);
    setCaptionF(MENU_MAIN, 6, 2, "    %d", w->ui.viewPage.load(relaxed));
    // While a link failure is shown SET leads to the retry page, and says so.
    const bool retry = linkRetryOffered(w);
    // Both lines of button 5 are written in either case, so the retry wording disappears on the
    // first pass after linkRetryOffered turns false.
    setCaption(MENU_MAIN, 5, 1, retry ? "  LINK" : "   SET");
    setCaption(MENU_MAIN, 5, 2, retry ? " Retry?" : B);
}

void tuneCaptions(works* w)
{
    // A tuner that is not installed keeps "NotInst" on the ATU button.
    if (w->cfg.atuInstalled.load(relaxed) & 0x80) {
        setCaption(MENU_TUNE, 4, 2, "NotInst");
        return;
    }
    // Only the value 1 counts as running. fineTune picks the button that gets the text: non-zero
    // writes button 2 (TUNE F), zero writes button 3 (TUNE C), and the other one is left
    // untouched.
    const char* t = w->tuner.autoTuneRunning.load(relaxed) == 1 ? "    On" : "   Off";
    setCaption(MENU_TUNE, w->tuner.fineTune.load(relaxed) ? 2 : 3, 2, t);
    LabelByPassATU(w);
}

// Members a row does not name are zero or null, so code that reads liveCaptions or page must allow
// for null. The captions need all six pairs, since one left out would be a null pointer; B fills
// the unused ones. Rows are found by their state, not by their position.
const MenuStateRow kRows[] = {
    {.state = MENU_MAIN,
     .captions = {{"  MEM", B}, {" IN-ATT", B}, {"   ANT", B}, {"  TUNE", B}, {"   SET", B}, {"   VIEW ", " 1 "}},
     .longPressMarks = MARK_BUTTON1 | MARK_BUTTON6, .liveCaptions = mainCaptions, .keys = once<mainMenuKeys>,
     .offersAlarmReset = true},
    {.state = MENU_PARAM_LIST,
     .captions = {{" BACK ", B}, {B, B}, {"    UP", B}, {"  DOWN", B}, {B, B}, {"  ENTER", B}},
     .keys = once<paramListKeys>, .page = drawParamList},
    {.state = MENU_PARAM_EDIT,
     .captions = {{B, B}, {" < ", B}, {"   > ", B}, {"      - ", B}, {"     + ", B}, {"  ENTER", B}},
     .keys = paramEditKeys, .keepsSecondFunction = true, .page = drawParamList},
    {.state = MENU_TUNE,
     .captions = {{" BACK ", B}, {" TUNE F", "Off"}, {" TUNE C", "Off"}, {"  ATU", B}, {B, B}, {"MANUAL", "Tune"}},
     .liveCaptions = tuneCaptions, .keys = once<tuneMenuKeys>, .offersAlarmReset = true},
    {.state = MENU_MANUAL_TUNE,
     .captions = {{" BACK ", B}, {" down L", B}, {"   up L", B}, {" down C", B}, {"   up C", B}, {"STARTTX", B}},
     .longPressMarks = MARK_BUTTON1, .liveCaptions = ImpostaLblManuale, .keys = manualTuneKeys},
    {.state = MENU_LINK_RETRY,
     .captions = {{B, B}, {B, B}, {B, B}, {B, B}, {" Retry", B}, {"Cancel", B}},
     .keys = once<linkRetryKeys>},
    {.state = MENU_MEMORY,
     .captions = {{" BACK", B}, {" INTERF", B}, {"    UP", B}, {"  DOWN", B}, {"   UTIL", B}, {" ENTER", B}},
     .liveCaptions = LblMenuAntenna, .keys = once<memoryMenuKeys>},
    {.state = MENU_MEMORY_EDIT,
     .captions = {{"BACK", B}, {"  <", B}, {"    >", B}, {"  + ", B}, {" - ", B}, {"SAVE", B}},
     .keys = once<memoryEditKeys>},
    {.state = MENU_SAVE_ATU,
     .captions = {{"  ESC", B}, {"  BANK", B}, {"   ANT", B}, {B, B}, {B, B}, {"   SAVE", B}},
     .liveCaptions = LabelSAVEATU, .keys = once<saveAtuKeys>},
    {.state = MENU_BANK_UTIL,
     .captions = {{"BACK", B}, {"  COPY", B}, {"   RESET", B}, {B, B}, {B, B}, {B, B}},
     .keys = once<bankUtilKeys>},
    {.state = MENU_COPY,
     .captions = {{"BACK", B}, {" ORIGIN", B}, {"  DEST", B}, {B, B}, {B, B}, {" START", "COPY"}},
     .liveCaptions = LblCOPY, .keys = once<copyMenuKeys>},
    {.state = MENU_RESET,
     .captions = {{"BACK", B}, {" BANK", B}, {B, B}, {B, B}, {B, B}, {" START", "RESET"}},
     .liveCaptions = LblRESET, .keys = once<resetMenuKeys>},
    {.state = MENU_FILTERS,
     .captions = {{" ESC", B}, {"    UP", B}, {"  DOWN", B}, {B, B}, {"Enable", B}, {"Disable", B}},
     .keys = once<filtersMenuKeys>},
    {.state = MENU_INFO,
     .captions = {{"BACK", B}, {B, B}, {B, B}, {B, B}, {B, B}, {B, B}},
     .keys = once<infoMenuKeys>},
};
// This checks only the number of rows. A state entered twice in place of another would still pass,
// and menuStateRow would return the first of the two.
static_assert(std::size(kRows) == kMenuStates, "one row per menu state");

// Taking the array by reference makes N its real size, so a long text is cut and still terminated.
// The "%s" keeps a percent sign in the source from being read as a format.
template <std::size_t N>
void copyText(char (&dst)[N], const char* src)
{
    std::snprintf(dst, N, "%s", src);
}

// Attenuator text of a position; a position the table does not know shows as "?".
const char* attText(int idx)
{
    // Both ends are checked because the position comes from the stored settings and would
    // otherwise index outside AttVectStr.
    return (idx >= 0 && idx < kAttTexts) ? AttVectStr[idx] : "?";
}
} // namespace

// Searches by state value, so callers may pass any number and must handle null.
const MenuStateRow* menuStateRow(int state)
{
    for (const MenuStateRow& row : kRows)
        if (row.state == state)
            return &row;
    return nullptr;
}

// The order matters: clear both tables, write the fixed captions, then write the current values
// over them. Running the row loop later would put the rows' starting texts back over the values.
void InitMenuKova(works* w)
{
    std::memset(Kovamenu, 0, sizeof Kovamenu);
    std::memset(menuPar, 0, sizeof menuPar);

    for (const MenuStateRow& row : kRows) {
        for (int b = 0; b < kMenuButtons; ++b)
            for (int l = 0; l < 2; ++l)
                setCaption(row.state, b + 1, l + 1, row.captions[b][l]);
        Kovamenu[row.state].longPressMarks = row.longPressMarks;
    }
    // Antennas are shown counted from 1, widened so that no stored value can overflow.
    setCaptionF(MENU_MAIN, 1, 2, "BANK %i", w->cfg.bankIdx.load());
    setCaptionF(MENU_MAIN, 2, 2, "%sdB", attText(w->cfg.attIdx.load()));
    setCaptionF(MENU_MAIN, 3, 2, "%ld", static_cast<long>(w->cfg.antennaIdx.load()) + 1);
    setCaptionF(MENU_SAVE_ATU, 2, 2, "   %i", w->ui.saveAtuBank.load());
    setCaptionF(MENU_SAVE_ATU, 3, 2, "     %ld", static_cast<long>(w->ui.saveAtuAnt.load()) + 1);

    const auto items = paramRows();
    // The loop stops at the shorter of the two tables. Rows beyond kParamItems are ignored, and
    // entries without a row stay zeroed by the memset above.
    for (std::size_t i = 0; i < items.size() && i < kParamItems; ++i) {
        ParamItem& it = menuPar[i];
        it.id = items[i].id;
        copyText(it.title, items[i].title);
        copyText(it.sub[0].label, items[i].label);
        it.sub[0].readOnly = 0;
        it.sub[0].cursorEdit = items[i].cursorEdit;
        // Each item gets one sub-field, sub[0], which is the one the list page shows for the
        // neighbouring rows.
        it.subCount = 1;
    }
    // drawParamList uses this count to clamp the selected item and to wrap from the last item to
    // the first.
    w->ui.paramItemCount.store(kParamItems);

    initAlarmCatalogue(w);
}

void refreshDynamicCaptions(works* w)
{
    const MenuStateRow* row = menuStateRow(w->ui.menuState.load(relaxed));
    // A state without a row, or a row without live captions, keeps the captions last written.
    if (row && row->liveCaptions)
        row->liveCaptions(w);
}
