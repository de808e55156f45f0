// The front-panel thread: six buttons, two control outputs and the auxiliary
// front-panel controller, all on the processor's GPIO pins. One pass every 2 ms
// refreshes the outputs, runs an exchange with the auxiliary controller when its slot
// comes, debounces the buttons, times the holds and hands every press to the key
// dispatch.
#pragma once
#include "input/mailbox.h"
#include "input/state.h"
#include "platform/gpiopage.h"

#include <cstdint>
#include <functional>

struct works;

// Pins.
inline constexpr int GPIO_PIN_AUX_DATA = 4;    // output; input while a reply is read
inline constexpr int GPIO_PIN_AUX_CLOCK = 6;
inline constexpr int GPIO_PIN_FW_UPDATE = 13;  // amplifier controller's firmware-update line, low = armed
inline constexpr int GPIO_PIN_ALIVE = 16;      // driven high on every pass
inline constexpr int GPIO_PIN_BUTTON1 = 22;    // buttons 1..6 on pins 22..27, pressed = low
inline constexpr int kPanelButtons = 6;
inline constexpr uint32_t kButtonPinMask = 0x3Fu << GPIO_PIN_BUTTON1;

// Passes between two exchange slots.
inline constexpr int kAuxSlotPasses = 200;
// Sleep after every step of the bit-banged exchange, and the loop's period.
inline constexpr unsigned kAuxStepUs = 200;
inline constexpr unsigned kPanelPassUs = 2000;

// Auto-repeat intervals after the long press, and when the quicker one starts.
inline constexpr double kRepeatSlowSec = 0.1;
inline constexpr double kRepeatFastSec = 0.02;
inline constexpr int kRepeatFastFrom = 15;       // repeatCount at which the fast interval starts
inline constexpr double kSecondFunctionLeadSec = 0.15;  // "Entering second function..." ahead of the threshold

// What the front-panel code runs on: the register page, the sleep of each step and the
// clock of the hold timing. The thread takes the real ones; tests put a model of the
// auxiliary controller into the sleep and run the clock themselves.
struct PanelIo {
    GpioPage page;
    std::function<void(unsigned us)> sleepUs;
    std::function<double()> nowSec;
    // The key dispatch; the record's (input.keyDispatch) unless a test records the presses.
    KeyDispatchFn dispatch = nullptr;
};

// The thread's own state: output masks and the buttons' debounce and hold timing.
struct PanelState {
    uint32_t setMask = 0, clearMask = 0;
    int level[kPanelButtons] = {1, 1, 1, 1, 1, 1};        // debounced: 1 released, 0 pressed
    int previous[kPanelButtons] = {-1, -1, -1, -1, -1, -1};  // level the edge logic saw last; -1 none yet
    int changeCount[kPanelButtons] = {};
    unsigned timing = 0;   // bit per button: its hold is being timed
    unsigned fired = 0;    // bit per button: a long press was delivered and not re-armed
    int repeatCount = 0;   // auto-repeats delivered in this hold
    double holdStart = 0;  // when the hold or the repeat interval began
    int serviceCount = 0;  // passes with buttons 4, 5 and 6 down during the start-up screen
};

// Thread entry: maps the page (ends the process with 8 or -1 when it cannot), configures
// the pins and loops every 2 ms until the run flag drops.
void GPIO(works* w);

// The pieces of the thread, for the thread and the tests.
void panelSetup(works* w, PanelIo& io, PanelState& st);  // pins, pull-ups, start-up log lines
void panelPass(works* w, PanelIo& io, PanelState& st);   // one pass, without the 2 ms sleep
// One bit-banged exchange: sends `cmd` MSB first and returns the reply byte.
uint8_t auxExchange(PanelIo& io, PanelState& st, uint8_t cmd);
