// The service keyboard: a USB keyboard plugged into the board for service work. The
// thread waits for one, takes it for itself and acts on four keys: Print Screen takes a
// screenshot, F11 saves the settings, F10 opens the service shell, F12 ends the program.
// Everything else on it is ignored; menus are worked from the front panel only.
#pragma once
#include <linux/input-event-codes.h>

struct works;

inline constexpr int KEYB_SCREENSHOT = KEY_SYSRQ;  // Print Screen (99)
inline constexpr int KEYB_EXIT = KEY_F12;          // 88
inline constexpr int KEYB_SAVE_SETUP = KEY_F11;    // 87
inline constexpr int KEYB_REMOTE = KEY_F10;        // 68

// Where keyboards show up (a shell pattern, resolved inside the installation root).
inline constexpr const char* kKeyboardPattern = "/dev/input/by-id/*-event-kbd";
// Wait between two looks for a keyboard.
inline constexpr int kKeyboardRetryMs = 20000;

// Thread entry. Ends at the shutdown (its stop event wakes the read or the wait for a
// keyboard; a run flag cleared without it is seen within kStopLookMs) or after F12.
void keyb(works* w);
