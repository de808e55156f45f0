// The menu model: the six two-line button captions of every menu state, the thirty
// configuration items of the SET menu, and the operations that rewrite the captions
// that show a live value. InitMenuKova (ui/menustates.h) fills them from the rows of the
// menu states and of the SET menu's items.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "ui/state.h"

struct works;

inline constexpr int kMenuSets = 16;        // sets 0..13 used, 14 and 15 stay empty
inline constexpr int kMenuStates = 14;
inline constexpr int kMenuButtons = 6;
inline constexpr std::size_t kCaptionLen = 12;  // bytes of one caption line, NUL included

// longPressMarks bits: the buttons that have a long-press function (drawn underlined).
inline constexpr uint8_t MARK_BUTTON1 = 0x01;
inline constexpr uint8_t MARK_BUTTON6 = 0x20;

struct MenuButtonSet {
    char caption[kMenuButtons][2][kCaptionLen];  // [button 0..5][line 0..1]
    uint8_t longPressMarks;
};

inline constexpr int kParamItems = 30;
inline constexpr int kParamSubFields = 10;

struct ParamSubField {
    char label[24];      // room for the longest label, "Software Update (UI)"
    uint8_t readOnly;    // 1: ENTER does not open the editor
    uint8_t cursorEdit;  // 1: the editor offers "<" and ">"
};

struct ParamItem {
    int32_t id;          // number shown in the list
    char title[20];      // name of the settings page
    ParamSubField sub[kParamSubFields];
    int32_t subCount;
};

extern MenuButtonSet Kovamenu[kMenuSets];
extern ParamItem menuPar[kParamItems];

// Attenuator texts by attenuator position (4 = standby) and interface names by use mode.
inline constexpr int kAttTexts = 5;
extern const char AttVectStr[kAttTexts][8];
inline constexpr int kModeWorkTypes = 3;
extern const char MODEwork[kModeWorkTypes][12];

// Writes one caption line (button 1..6, line 1..2) of a set. The text is cut to 11
// characters, so no value can run past the caption. The bytes are stored one by one
// indivisibly: the drawing thread may read a caption while another thread rewrites it.
void setCaption(int state, int button, int line, const char* text);
// printf-style setCaption.
void setCaptionF(int state, int button, int line, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));
// Copies one caption line (button 1..6, line 1..2) into out, always NUL-terminated.
void getCaption(int state, int button, int line, char (&out)[kCaptionLen]);

// Caption operations: each writes only while its menu state is current.
void SetAttenuatorLabel(works* w);  // MENU_MAIN button 2: attenuator or standby
void SetModeWorkLabel(works* w);    // MENU_MAIN button 1: current bank
void LblCOPY(works* w);             // MENU_COPY buttons 2 and 3: origin and destination
void LblRESET(works* w);            // MENU_RESET button 2: bank to reset or "  ALL"
void LabelSAVEATU(works* w);        // MENU_SAVE_ATU buttons 2 and 3: bank and antenna
void ImpostaLblManuale(works* w);   // MENU_MANUAL_TUNE: L step, C step, network mode
void LabelByPassATU(works* w);      // MENU_TUNE button 4: tuner bypassed or in line
void LblMenuAntenna(works* w);      // MENU_MEMORY button 2: interface of the bank

// Copies the interface name of use mode `type` into dst (cut to fit); any other type
// leaves dst unchanged.
void GetLblInterface(int type, std::span<char> dst);
