// Key dispatch: the first key of a sleeping screen only wakes it; any other press goes to
// the key handler of the current menu state's row. Every menu action of the station
// passes through here.
#include "ui/keys.h"

#include "core/works.h"
#include "platform/log.h"
#include "ui/mainscreen.h"
#include "ui/menustates.h"

#include <ctime>

int DecodeTasto(works* w, int key, int heldMask)
{
    w->ui.lastKeyTime.store(std::time(nullptr));
    w->input.lastKey.store(key);
    if (w->ui.screenSaverOn.load()) {
        // The first key only wakes the display.
        w->ui.screenFlags.store(0);
        SetWorkImg(w);
        w->ui.screenSaverOn.store(0);
        logErr("----------> DISATTIVO SAVE SCREEN\n");
        return 0;
    }
    w->ui.uiMessages.fetch_and(~(UIMSG_TX_NO_BANK_CHANGE | UIMSG_TUNE_DISABLED));
    // The refused remote start was read on the main screen once a key is pressed there;
    // kept longer it would hide every later message of that line.
    if (w->ui.menuState.load() == MENU_MAIN)
        w->ui.uiMessages.fetch_and(~UIMSG_REMOTE_NOT_STARTED);
    if (key < 1 || key > kMenuButtons)
        return 0;
    const MenuPress p{key, (heldMask & (1 << (key - 1))) != 0};
    const MenuStateRow* row = menuStateRow(w->ui.menuState.load());
    const int result = row ? row->keys(w, p) : 0;
    if (!row || !row->keepsSecondFunction)
        w->ui.uiMessages.fetch_and(~UIMSG_SECOND_FUNCTION);
    return result;
}
