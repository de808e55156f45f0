// The fields of the record that nearly every subsystem reads: run control, the link failure
// shown on screen, the setup block and the operating frequency.
#pragma once
#include <atomic>
#include <cstdint>

struct Kovasetup;

struct CommonGroup {
    std::atomic<int> running{};       // 1 while the program runs; 0 asks every loop to end
    std::atomic<bool> runStarted{};   // running has been set once; it never goes back to 1
    std::atomic<int> startupDone{};   // set by the loading thread when the countdown ends
    std::atomic<int> errorState{};    // link that failed to open: 1 amp, 2 CAT, 3 data link, 5 USB; -1 cleared
    char errorText[100]{};            // shown with errorState
    Kovasetup* setup{};               // the setup block, owned by the entry point
    std::atomic<int32_t> frequency{}; // operating frequency, Hz
    // Mailbox of one command byte for the auxiliary front-panel controller; 0 = empty.
    std::atomic<uint8_t> auxCmdPending{};
};
