// Record group of the input devices: the front-panel thread's side of the auxiliary
// controller link (the command in flight, the poll schedule, the replies).
#pragma once
#include <atomic>
#include <cstdint>

struct InputGroup {
    std::atomic<int> lastKey{};
    // Command byte being sent to the auxiliary controller; 0xFF idle. The first one after
    // start-up is the boot command 0xB0. "Turn Off Hardware" writes 0x85 here directly.
    std::atomic<uint8_t> auxCmd{0xB0};
    std::atomic<int> auxPollIdx{};        // next poll command, 0..3
    std::atomic<int> auxPollCountdown{};  // loop passes until the next exchange slot
    std::atomic<uint8_t> auxReply[4]{};   // replies by the command's two low bits; [3] = PA voltage ADC byte
};
