// The parameter editor of the SET menu: "<", ">", "-", "+" and ENTER on the selected
// configuration item. Changes take effect in memory at once; ENTER stores them (the
// settings file, or the network configuration for the four address items) or carries out
// an armed action.
#pragma once

struct works;

// Kinds of ModifyParameter.
enum ParamKind : int {
    PARAM_APPLY = 0,  // ENTER
    PARAM_MINUS = 1,  // "-"
    PARAM_PLUS = 2,   // "+"
    PARAM_LEFT = 3,   // "<"
    PARAM_RIGHT = 4,  // ">"
};

// Acts on item paramItem. Returns 1 when the key may auto-repeat while held, else 0.
int ModifyParameter(works* w, int kind);

// One octet of an address: kind 1 decrements octets[cursor], 2 increments it (modulo
// 256); 3 moves the cursor left (0 wraps to 3), 4 right (3 wraps to 0). Returns the new
// cursor (unchanged for 1 and 2).
int ModifyIP(int kind, int cursor, unsigned char octets[4]);
