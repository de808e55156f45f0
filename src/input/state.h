// Record group of the input devices (front-panel buttons, keyboard).
#pragma once
#include <atomic>
#include <cstdint>

struct InputGroup {
    std::atomic<int> lastKey{};
    std::atomic<uint8_t> auxReply[4]{};  // auxiliary controller poll replies; [3] = PA voltage ADC byte
};
