// The parameter editor of the SET menu: "<", ">", "-", "+" and ENTER on the selected
// configuration item. Changes take effect in memory at once; ENTER stores them (the
// settings file, or the network configuration for the four address items) or carries out
// an armed action. What each key does to an item is that item's row (ui/paramitems.h).
#pragma once
#include "ui/paramitems.h"

struct works;

// Acts on item paramItem. Returns 1 when the key may auto-repeat while held, else 0.
int ModifyParameter(works* w, int kind);
