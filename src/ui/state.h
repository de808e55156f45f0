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

    // The SET menu: number of items, selected item and its selected sub-field.
    std::atomic<int> paramItemCount{};
    std::atomic<int> paramItem{};
    std::atomic<int> paramSubField{};
    // Choices shown on the SAVE ATU, COPY and RESET buttons (banks 0-based, antenna 0..2).
    std::atomic<int> saveAtuBank{}, saveAtuAnt{};
    std::atomic<int> copyOrigin{}, copyDest{};
    std::atomic<int> resetBank{};
};
