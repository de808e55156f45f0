// The menu states, one row each: the six two-line captions and the long-press marks the
// state starts with, the captions it works out from the record on each pass, what its
// keys do, and the page it draws. InitMenuKova, the caption refresh, the key dispatch and
// the page redraw all read these rows, so a new page is one row and its functions.
#pragma once
#include "ui/menu.h"
#include "ui/menukeys.h"

#include <cstdint>

struct works;

struct MenuStateRow {
    MenuState state;
    const char* captions[kMenuButtons][2];  // as InitMenuKova writes them, line 1 and line 2
    uint8_t longPressMarks;
    // Rewrites the captions that show a live value, once per pass before the buttons are
    // drawn (null: none).
    void (*liveCaptions)(works* w);
    int (*keys)(works* w, MenuPress p);  // non-zero: the key repeats while held
    // The "Entering second function..." message stays up through this state's keys.
    bool keepsSecondFunction;
    // The page drawn over the main screen in this state (null: the main screen's own,
    // chosen by the open page flags).
    void (*page)(works* w);
    // Button 6 offers the alarm reset while a resettable alarm is active.
    bool offersAlarmReset;
};

// The row of a menu state, or null for a state without one.
const MenuStateRow* menuStateRow(int state);

// Fills Kovamenu from the rows and menuPar from the SET menu's item rows, sets
// paramItemCount and writes the initial dynamic captions from the current bank,
// attenuator and antenna, and the alarm catalogue.
void InitMenuKova(works* w);

// Rewrites the captions that show a live value (antenna, attenuator, bank, view page,
// tune state, manual-tune steps ...) of the current menu state.
void refreshDynamicCaptions(works* w);
