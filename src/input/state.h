// Record group of the input devices: the front-panel thread's side of the auxiliary
// controller link (the command in flight, the poll schedule, the replies).
#pragma once
#include <atomic>
#include <cstdint>

#include "input/mailbox.h"

struct works;

// What a press of a front-panel button is handed to: key 1..6 and the held mask.
using KeyDispatchFn = int (*)(works* w, int key, int heldMask);

struct InputGroup {
    std::atomic<int> lastKey{};
    // The menus' key dispatch, set by the entry point before the front-panel thread
    // starts (the menus sit above the panel, which only delivers the presses).
    std::atomic<KeyDispatchFn> keyDispatch{};
    // Command byte being sent to the auxiliary controller, AUX_IDLE when none. The first
    // one after start-up is the boot command. "Turn Off Hardware" writes AUX_POWER_OFF
    // here directly.
    std::atomic<uint8_t> auxCmd{AUX_BOOT};
    std::atomic<int> auxPollIdx{};        // next poll command, 0..3
    std::atomic<int> auxPollCountdown{};  // loop passes until the next exchange slot
    std::atomic<uint8_t> auxReply[4]{};   // replies by the command's two low bits; [3] = PA voltage ADC byte
    // A button pressed by the remote operator, for the front-panel thread to dispatch
    // like its own: the button 1..6, plus kRemoteButtonLong for a long press; 0 none.
    std::atomic<int> remoteButton{};
};

inline constexpr int kRemoteButtonLong = 0x10;
