// Record group of the input devices (front-panel buttons, keyboard).
#pragma once
#include <atomic>

struct InputGroup {
    std::atomic<int> lastKey{};
};
