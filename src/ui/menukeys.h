// The key handlers of the menu states, one per state, and the memory-table cell editor.
// The menu-state rows (ui/menustates.h) name the handlers; DecodeTasto calls the one of
// the current state.
#pragma once

struct works;

// One press as a handler sees it: key 1..6 (button 1 leftmost), and whether it is a long
// press or an auto-repeat step.
struct MenuPress {
    int key;
    bool longPress;
};

void mainMenuKeys(works* w, MenuPress p);
void paramListKeys(works* w, MenuPress p);
int paramEditKeys(works* w, MenuPress p);   // non-zero: the key repeats while held
void tuneMenuKeys(works* w, MenuPress p);
int manualTuneKeys(works* w, MenuPress p);  // non-zero: the key repeats while held
void linkRetryKeys(works* w, MenuPress p);
// True while a link failure that the retry page answers is shown (errorState names one
// of the links it can start again): the main menu's SET then opens the retry page.
bool linkRetryOffered(works* w);
void memoryMenuKeys(works* w, MenuPress p);
void memoryEditKeys(works* w, MenuPress p);
void saveAtuKeys(works* w, MenuPress p);
void bankUtilKeys(works* w, MenuPress p);
void copyMenuKeys(works* w, MenuPress p);
void resetMenuKeys(works* w, MenuPress p);
void filtersMenuKeys(works* w, MenuPress p);
void infoMenuKeys(works* w, MenuPress p);

// Changes the selected cell of the memory table (row memRowSel, column memColSel) one step
// up (minus 0) or down (minus 1), under bankLock.
void ModifytabAntenna(works* w, int minus);
