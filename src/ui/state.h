// Record group of the display and menus.
#pragma once
#include <atomic>
#include <ctime>

struct Framebuffer;

struct DisplayGroup {
    Framebuffer* fb{};
    char backImageName[32]{};
    std::atomic<int> viewPage{};
    std::atomic<int> menuState{};
    std::atomic<time_t> lastKeyTime{};
    std::atomic<int> debugMode{};
    std::atomic<int> serviceFlags{};
};
