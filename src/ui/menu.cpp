// The button sets of the menu states, the SET menu items and the caption operations.
#include "ui/menu.h"

#include "core/works.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Holds the button captions and SET items in fixed tables and rewrites the captions that show live
// values. Text reaches a caption through setCaption, which checks the slot and cuts the text;
// setCaptionF formats first and then hands over to it. The label operations read the record's
// atomics and write nothing unless their own menu state is current, so a caller has to store the
// new state before it calls one of them.
MenuButtonSet Kovamenu[kMenuSets];
ParamItem menuPar[kParamItems];

const char AttVectStr[kAttTexts][8] = {"0", "2", "3", "5", "StBy"};
const char MODEwork[kModeWorkTypes][12] = {"Generic", "HXRVEK", " FT-817"};

namespace {

// Guards the table indexing in setCaption and getCaption, which subtract 1 from button and line
// without checking again.
bool validSlot(int state, int button, int line)
{
    return state >= 0 && state < kMenuSets && button >= 1 && button <= kMenuButtons && line >= 1 && line <= 2;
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

void setCaption(int state, int button, int line, const char* text)
{
    if (!validSlot(state, button, line) || !text)
        return;
    char* dst = Kovamenu[state].caption[button - 1][line - 1];
    // Stopping the count at 11 keeps the twelfth byte NUL: "Software Update" is stored as
    // "Software Up".
    std::size_t n = strnlen(text, kCaptionLen - 1);
    // The loop runs over the whole caption, so the tail of a longer earlier text is wiped. A
    // reader on another thread can briefly see old and new characters mixed, but not an
    // unterminated line.
    for (std::size_t i = 0; i < kCaptionLen; ++i)
        std::atomic_ref<char>(dst[i]).store(i < n ? text[i] : '\0', std::memory_order_relaxed);
}

void setCaptionF(int state, int button, int line, const char* fmt, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    setCaption(state, button, line, buf);
}

void getCaption(int state, int button, int line, char (&out)[kCaptionLen])
{
    // An invalid slot gives the caller an empty string rather than an untouched buffer.
    out[0] = '\0';
    if (!validSlot(state, button, line))
        return;
    char* src = Kovamenu[state].caption[button - 1][line - 1];
    for (std::size_t i = 0; i < kCaptionLen; ++i)
        out[i] = std::atomic_ref<char>(src[i]).load(std::memory_order_relaxed);
    out[kCaptionLen - 1] = '\0';
}

void SetAttenuatorLabel(works* w)
{
    if (!inState(w, MENU_MAIN))
        return;
    // Standby hides the attenuator step without changing it, so the step reappears afterwards:
    // attIdx 2 shows as "  3dB".
    if (w->meas.standby.load(std::memory_order_relaxed) == 1)
        setCaptionF(MENU_MAIN, 2, 2, "  %s", "StBy");
    else
        setCaptionF(MENU_MAIN, 2, 2, "  %sdB", attText(w->cfg.attIdx.load(std::memory_order_relaxed)));
}

void SetModeWorkLabel(works* w)
{
    if (inState(w, MENU_MAIN))
        setCaptionF(MENU_MAIN, 1, 2, "BANK%i", w->cfg.bankIdx.load(std::memory_order_relaxed));
}

void LblCOPY(works* w)
{
    if (!inState(w, MENU_COPY))
        return;
    setCaptionF(MENU_COPY, 2, 2, "    %i", w->ui.copyOrigin.load(std::memory_order_relaxed));
    setCaptionF(MENU_COPY, 3, 2, "    %i", w->ui.copyDest.load(std::memory_order_relaxed));
}

void LblRESET(works* w)
{
    if (!inState(w, MENU_RESET))
        return;
    int bank = w->ui.resetBank.load(std::memory_order_relaxed);
    // The value one past the last bank means a reset of them all. With maxBanks 5, values 0 to 4
    // show as numbers and 5 shows as "  ALL".
    if (bank == w->cfg.maxBanks.load(std::memory_order_relaxed))
        setCaption(MENU_RESET, 2, 2, "  ALL");
    else
        setCaptionF(MENU_RESET, 2, 2, "    %i", bank);
}

void LabelSAVEATU(works* w)
{
    if (!inState(w, MENU_SAVE_ATU))
        return;
    setCaptionF(MENU_SAVE_ATU, 2, 2, "   %i", w->ui.saveAtuBank.load(std::memory_order_relaxed));
    // The antenna is shown one higher than stored (2 appears as 3), while the bank is shown as
    // stored.
    setCaptionF(MENU_SAVE_ATU, 3, 2, "     %ld", shownNumber(w->ui.saveAtuAnt.load(std::memory_order_relaxed)));
}

void ImpostaLblManuale(works* w)
{
    if (!inState(w, MENU_MANUAL_TUNE))
        return;
    setCaptionF(MENU_MANUAL_TUNE, 3, 2, "     %u", static_cast<unsigned>(w->tuner.indIdx.load(std::memory_order_relaxed)));
    setCaptionF(MENU_MANUAL_TUNE, 5, 2, "     %u", static_cast<unsigned>(w->tuner.capIdx.load(std::memory_order_relaxed)));
    // Modes 0 and 3 share the bypass caption; a value outside 0 to 3 leaves the previous caption
    // standing.
    switch (w->tuner.networkMode.load(std::memory_order_relaxed)) {
    case 1: setCaption(MENU_MANUAL_TUNE, 1, 2, "CL"); break;
    case 2: setCaption(MENU_MANUAL_TUNE, 1, 2, "LC"); break;
    case 0:
    case 3: setCaption(MENU_MANUAL_TUNE, 1, 2, "ByP"); break;
    default: break;
    }
}

void LabelByPassATU(works* w)
{
    if (inState(w, MENU_TUNE))
        setCaption(MENU_TUNE, 4, 2, w->tuner.atuBypass.load(std::memory_order_relaxed) ? "   Bpy" : "   On");
}

void LblMenuAntenna(works* w)
{
    if (!inState(w, MENU_MEMORY))
        return;
    char name[kCaptionLen];
    // The present caption is read first because GetLblInterface leaves its buffer alone for an
    // unknown type; the write below then puts the same text back.
    getCaption(MENU_MEMORY, 2, 2, name);
    GetLblInterface(w->station.modeWorkIdx.load(std::memory_order_relaxed), name);
    setCaption(MENU_MEMORY, 2, 2, name);
}

void GetLblInterface(int type, std::span<char> dst)
{
    if (type < 0 || type >= kModeWorkTypes || dst.empty())
        return;
    std::snprintf(dst.data(), dst.size(), "%s", MODEwork[type]);
}
