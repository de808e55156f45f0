// Key dispatch.
#include "ui/keys.h"

#include "core/works.h"

#include <ctime>

int DecodeTasto(works* w, int key, int heldMask)
{
    // The screen saver counts from the last key.
    w->ui.lastKeyTime.store(std::time(nullptr));
    w->input.lastKey.store(key);
    (void)heldMask;
    w->ui.uiMessages.fetch_and(~UIMSG_SECOND_FUNCTION);
    return 0;
}
