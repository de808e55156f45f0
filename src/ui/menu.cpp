// The button sets of the menu states, the SET menu items and the caption operations.
#include "ui/menu.h"

#include "alarms/alarms.h"
#include "core/works.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

MenuButtonSet Kovamenu[kMenuSets];
ParamItem menuPar[kParamItems];

const char AttVectStr[kAttTexts][8] = {"0", "2", "3", "5", "StBy"};
const char MODEwork[kModeWorkTypes][12] = {"Generic", "HXRVEK", " FT-817"};

namespace {

bool validSlot(int state, int button, int line)
{
    return state >= 0 && state < kMenuSets && button >= 1 && button <= kMenuButtons && line >= 1 && line <= 2;
}

// One caption per button: line 1 and line 2. Empty buttons are a single blank.
struct SetText {
    const char* l[kMenuButtons][2];
    uint8_t marks;
};

constexpr const char* B = " ";

// Captions as the buttons read before the first redraw. Dynamic lines whose first text
// comes from the record are filled in InitMenuKova; the others start blank and are
// rewritten before anything is drawn.
const SetText kSets[kMenuStates] = {
    // MENU_MAIN
    {{{"  MEM", B}, {" IN-ATT", B}, {"   ANT", B}, {"  TUNE", B}, {"   SET", B}, {"   VIEW ", " 1 "}},
     MARK_BUTTON1 | MARK_BUTTON6},
    // MENU_PARAM_LIST
    {{{" BACK ", B}, {B, B}, {"    UP", B}, {"  DOWN", B}, {B, B}, {"  ENTER", B}}, 0},
    // MENU_PARAM_EDIT
    {{{B, B}, {" < ", B}, {"   > ", B}, {"      - ", B}, {"     + ", B}, {"  ENTER", B}}, 0},
    // MENU_TUNE
    {{{" BACK ", B}, {" TUNE F", "Off"}, {" TUNE C", "Off"}, {"  ATU", B}, {B, B}, {"MANUAL", "Tune"}}, 0},
    // MENU_MANUAL_TUNE
    {{{" BACK ", B}, {" down L", B}, {"   up L", B}, {" down C", B}, {"   up C", B}, {"STARTTX", B}},
     MARK_BUTTON1},
    // MENU_LINK_RETRY
    {{{B, B}, {B, B}, {B, B}, {B, B}, {" Retry", B}, {"Cancel", B}}, 0},
    // MENU_MEMORY
    {{{" BACK", B}, {" INTERF", B}, {"    UP", B}, {"  DOWN", B}, {"   UTIL", B}, {" ENTER", B}}, 0},
    // MENU_MEMORY_EDIT
    {{{"BACK", B}, {"  <", B}, {"    >", B}, {"  + ", B}, {" - ", B}, {"SAVE", B}}, 0},
    // MENU_SAVE_ATU
    {{{"  ESC", B}, {"  BANK", B}, {"   ANT", B}, {B, B}, {B, B}, {"   SAVE", B}}, 0},
    // MENU_BANK_UTIL
    {{{"BACK", B}, {"  COPY", B}, {"   RESET", B}, {B, B}, {B, B}, {B, B}}, 0},
    // MENU_COPY
    {{{"BACK", B}, {" ORIGIN", B}, {"  DEST", B}, {B, B}, {B, B}, {" START", "COPY"}}, 0},
    // MENU_RESET
    {{{"BACK", B}, {" BANK", B}, {B, B}, {B, B}, {B, B}, {" START", "RESET"}}, 0},
    // MENU_FILTERS
    {{{" ESC", B}, {"    UP", B}, {"  DOWN", B}, {B, B}, {"Enable", B}, {"Disable", B}}, 0},
    // MENU_INFO
    {{{"BACK", B}, {B, B}, {B, B}, {B, B}, {B, B}, {B, B}}, 0},
};

struct ItemText {
    int id;
    const char* title;
    const char* label;
    uint8_t cursorEdit;
};

const ItemText kItems[kParamItems] = {
    {1, "MEMORY BANKS", "Max Banks Number", 0},
    {2, "FILTERS", "Rx Filters Settings", 0},
    {3, "MODALITY", "VEK-ONX Use Mode", 0},
    {10, "TIME", "Long Press Time", 0},
    {11, "TIME", "Screensaver Timeout", 0},
    {15, "PEAK POWER METER", "Activation", 0},
    {16, "PEAK POWER METER", "Release Time", 0},
    {20, "TUNE", "Enable Tune", 0},
    {21, "TUNE", "Force Attenuator", 0},
    {22, "TUNE", "Target SWR (0=Off)", 0},
    {23, "TUNE", "Auto Tune Timeout", 0},
    {24, "TUNE", "ATU Installed", 0},
    {30, "MAIN WINDOW", "Powers Unit", 0},
    {31, "MAIN WINDOW", "Temperatures Unit", 0},
    {40, "PLOT", "Ref Lev", 0},
    {41, "PLOT", "Ref Pos", 0},
    {42, "PLOT", "Point Div", 0},
    {43, "PLOT", "Offset", 0},
    {50, "LAN", "IP", 1},
    {51, "LAN", "Subnet", 1},
    {52, "LAN", "Gateway", 1},
    {53, "LAN", "DNS", 1},
    {60, "TEMPERATURE", "P1 Alarm Set Point", 0},
    {61, "TEMPERATURE", "P2 Alarm Set Point", 0},
    {70, "FREQ", "Period", 0},
    {90, "SERVICE", "Factory Default", 0},
    {91, "SERVICE", "Remote Service", 0},
    {92, "SERVICE", "Software Update (UI)", 0},
    {93, "SERVICE", "Firmware Update", 0},
    {94, "SERVICE", "Turn Off Hardware", 0},
};

template <std::size_t N>
void copyText(char (&dst)[N], const char* src)
{
    std::snprintf(dst, N, "%s", src);
}

// Attenuator text of a position; a position the table does not know shows as "?"
// rather than reading past the table.
const char* attText(int idx)
{
    return (idx >= 0 && idx < kAttTexts) ? AttVectStr[idx] : "?";
}

// Antennas are shown counted from 1; widened so that no stored value can overflow.
long shownNumber(int antennaIdx)
{
    return static_cast<long>(antennaIdx) + 1;
}

bool inState(works* w, int state)
{
    return w->ui.menuState.load(std::memory_order_relaxed) == state;
}

} // namespace

void SetCaption(int state, int button, int line, const char* text)
{
    if (!validSlot(state, button, line) || !text)
        return;
    char* dst = Kovamenu[state].caption[button - 1][line - 1];
    std::size_t n = strnlen(text, kCaptionLen - 1);
    for (std::size_t i = 0; i < kCaptionLen; ++i)
        std::atomic_ref<char>(dst[i]).store(i < n ? text[i] : '\0', std::memory_order_relaxed);
}

void SetCaptionF(int state, int button, int line, const char* fmt, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    SetCaption(state, button, line, buf);
}

void GetCaption(int state, int button, int line, char (&out)[kCaptionLen])
{
    out[0] = '\0';
    if (!validSlot(state, button, line))
        return;
    char* src = Kovamenu[state].caption[button - 1][line - 1];
    for (std::size_t i = 0; i < kCaptionLen; ++i)
        out[i] = std::atomic_ref<char>(src[i]).load(std::memory_order_relaxed);
    out[kCaptionLen - 1] = '\0';
}

void InitMenuKova(works* w)
{
    std::memset(Kovamenu, 0, sizeof Kovamenu);
    std::memset(menuPar, 0, sizeof menuPar);

    for (int s = 0; s < kMenuStates; ++s) {
        for (int b = 0; b < kMenuButtons; ++b)
            for (int l = 0; l < 2; ++l)
                SetCaption(s, b + 1, l + 1, kSets[s].l[b][l]);
        Kovamenu[s].longPressMarks = kSets[s].marks;
    }
    SetCaptionF(MENU_MAIN, 1, 2, "BANK %i", w->cfg.bankIdx.load());
    SetCaptionF(MENU_MAIN, 2, 2, "%sdB", attText(w->cfg.attIdx.load()));
    SetCaptionF(MENU_MAIN, 3, 2, "%ld", shownNumber(w->cfg.antennaIdx.load()));
    SetCaptionF(MENU_SAVE_ATU, 2, 2, "   %i", w->ui.saveAtuBank.load());
    SetCaptionF(MENU_SAVE_ATU, 3, 2, "     %ld", shownNumber(w->ui.saveAtuAnt.load()));

    for (int i = 0; i < kParamItems; ++i) {
        ParamItem& it = menuPar[i];
        it.id = kItems[i].id;
        copyText(it.title, kItems[i].title);
        copyText(it.sub[0].label, kItems[i].label);
        it.sub[0].readOnly = 0;
        it.sub[0].cursorEdit = kItems[i].cursorEdit;
        it.subCount = 1;
    }
    w->ui.paramItemCount.store(kParamItems);

    InitAlarmCatalogue(w);
}

void SetAttenuatorLabel(works* w)
{
    if (!inState(w, MENU_MAIN))
        return;
    if (w->meas.standby.load(std::memory_order_relaxed) == 1)
        SetCaptionF(MENU_MAIN, 2, 2, "  %s", "StBy");
    else
        SetCaptionF(MENU_MAIN, 2, 2, "  %sdB", attText(w->cfg.attIdx.load(std::memory_order_relaxed)));
}

void SetModeWorkLabel(works* w)
{
    if (inState(w, MENU_MAIN))
        SetCaptionF(MENU_MAIN, 1, 2, "BANK%i", w->cfg.bankIdx.load(std::memory_order_relaxed));
}

void LblCOPY(works* w)
{
    if (!inState(w, MENU_COPY))
        return;
    SetCaptionF(MENU_COPY, 2, 2, "    %i", w->ui.copyOrigin.load(std::memory_order_relaxed));
    SetCaptionF(MENU_COPY, 3, 2, "    %i", w->ui.copyDest.load(std::memory_order_relaxed));
}

void LblRESET(works* w)
{
    if (!inState(w, MENU_RESET))
        return;
    int bank = w->ui.resetBank.load(std::memory_order_relaxed);
    if (bank == w->cfg.maxBanks.load(std::memory_order_relaxed))
        SetCaption(MENU_RESET, 2, 2, "  ALL");
    else
        SetCaptionF(MENU_RESET, 2, 2, "    %i", bank);
}

void LabelSAVEATU(works* w)
{
    if (!inState(w, MENU_SAVE_ATU))
        return;
    SetCaptionF(MENU_SAVE_ATU, 2, 2, "   %i", w->ui.saveAtuBank.load(std::memory_order_relaxed));
    SetCaptionF(MENU_SAVE_ATU, 3, 2, "     %ld", shownNumber(w->ui.saveAtuAnt.load(std::memory_order_relaxed)));
}

void ImpostaLblManuale(works* w)
{
    if (!inState(w, MENU_MANUAL_TUNE))
        return;
    SetCaptionF(MENU_MANUAL_TUNE, 3, 2, "     %u", static_cast<unsigned>(w->tuner.indIdx.load(std::memory_order_relaxed)));
    SetCaptionF(MENU_MANUAL_TUNE, 5, 2, "     %u", static_cast<unsigned>(w->tuner.capIdx.load(std::memory_order_relaxed)));
    switch (w->tuner.networkMode.load(std::memory_order_relaxed)) {
    case 1: SetCaption(MENU_MANUAL_TUNE, 1, 2, "CL"); break;
    case 2: SetCaption(MENU_MANUAL_TUNE, 1, 2, "LC"); break;
    case 0:
    case 3: SetCaption(MENU_MANUAL_TUNE, 1, 2, "ByP"); break;
    default: break;
    }
}

void LabelByPassATU(works* w)
{
    if (inState(w, MENU_TUNE))
        SetCaption(MENU_TUNE, 4, 2, w->tuner.atuBypass.load(std::memory_order_relaxed) ? "   Bpy" : "   On");
}

void LblMenuAntenna(works* w)
{
    if (!inState(w, MENU_MEMORY))
        return;
    char name[kCaptionLen];
    GetCaption(MENU_MEMORY, 2, 2, name);
    GetLblInterface(w->station.modeWorkIdx.load(std::memory_order_relaxed), name);
    SetCaption(MENU_MEMORY, 2, 2, name);
}

void GetLblInterface(int type, std::span<char> dst)
{
    if (type < 0 || type >= kModeWorkTypes || dst.empty())
        return;
    std::snprintf(dst.data(), dst.size(), "%s", MODEwork[type]);
}
