// Key dispatch: one press of a front-panel button turned into its action for the
// current menu state.
#pragma once

struct works;

// key 1..6 (button 1 leftmost). heldMask 0: a short press, delivered on release; with the
// key's own bit (1 << (key - 1)): a long press or one auto-repeat step. A non-zero
// result asks the front-panel thread to repeat while the button stays down.
int DecodeTasto(works* w, int key, int heldMask);
