// The fields of the record that nearly every subsystem reads: run control, the link failure
// shown on screen, the setup block and the operating frequency.
#pragma once
#include <atomic>
#include <cstdint>

struct Kovasetup;

// errorState: which link failed to open (its message is on screen until a retry), or
// that a retry has just cleared it and the screen goes back to the main menu.
enum ErrorStateCode : int {
    ERROR_STATE_CLEARED = -1,
    ERROR_STATE_NONE = 0,
    ERROR_STATE_LINEAR = 1,    // amplifier link
    ERROR_STATE_CAT = 2,       // CAT serial link
    ERROR_STATE_DATALINK = 3,  // transceiver data link
    ERROR_STATE_USBRX = 5,     // USB receiver
};

struct CommonGroup {
    std::atomic<int> running{};       // 1 while the program runs; 0 asks every loop to end
    std::atomic<bool> runStarted{};   // running has been set once; it never goes back to 1
    std::atomic<int> startupDone{};   // set by the loading thread when the countdown ends
    std::atomic<int> errorState{};    // ErrorStateCode
    char errorText[100]{};            // shown with errorState
    Kovasetup* setup{};               // the setup block, owned by the entry point
    std::atomic<int32_t> frequency{}; // operating frequency, Hz
    // Mailbox of one command byte for the auxiliary front-panel controller; 0 = empty.
    std::atomic<uint8_t> auxCmdPending{};
};
