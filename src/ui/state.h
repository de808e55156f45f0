// Record group of the display and menus.
#pragma once
#include <atomic>
#include <cstdint>
#include <ctime>
#include <mutex>

struct Framebuffer;

// menuState: what the keys act on and which captions the buttons show.
enum MenuState : int {
    MENU_MAIN = 0,
    MENU_PARAM_LIST = 1,
    MENU_PARAM_EDIT = 2,
    MENU_TUNE = 3,
    MENU_MANUAL_TUNE = 4,
    MENU_LINK_RETRY = 5,
    MENU_MEMORY = 6,
    MENU_MEMORY_EDIT = 7,
    MENU_SAVE_ATU = 8,
    MENU_BANK_UTIL = 9,
    MENU_COPY = 10,
    MENU_RESET = 11,
    MENU_FILTERS = 12,
    MENU_INFO = 13,
};


// Bits of screenFlags: the page open over the main screen.
inline constexpr int SCREEN_INFO = 0x01;
inline constexpr int SCREEN_MEMORY = 0x02;
inline constexpr int SCREEN_FILTERS = 0x04;

// Bits of uiMessages: the one-line messages of the main screen and the UI update line.
inline constexpr int UIMSG_SECOND_FUNCTION = 0x01;   // "Entering second function..."
inline constexpr int UIMSG_BYPASS_NOT_SAVED = 0x02;  // "ATU ByPass not saved!"
inline constexpr int UIMSG_REMOTE_NOT_STARTED = 0x04;
inline constexpr int UIMSG_UI_UPDATE = 0x08;         // the SET menu started a UI update
inline constexpr int UIMSG_TX_NO_BANK_CHANGE = 0x10; // "Tx ON. Bank change not allowed."
inline constexpr int UIMSG_TUNE_DISABLED = 0x20;     // TUNE pressed while tuning is switched off

// Bits of serviceFlags.
inline constexpr int SERVICE_FW_UPDATE = 0x01;   // firmware update armed in the SET menu
inline constexpr int SERVICE_REMOTE = 0x02;      // remote service armed
inline constexpr int SERVICE_FW_REQUEST = 0x04;  // the amplifier asked for a firmware update
inline constexpr int SERVICE_UI_UPDATE = 0x08;   // software (UI) update armed

// One peak meter of the main screen: the held value, the hold time left (processor
// milliseconds) and the passes since its last decay step.
struct PeakMeter {
    float peakValue{};
    int32_t peakHoldMs{};
    int32_t peakDecayCount{};
};

// Needle angles of the two meters, radians.
enum MeterNeedle : int {
    NEEDLE_MAIN_1 = 0,  // forward power
    NEEDLE_MAIN_2 = 1,  // reflected power, SWR or input power, by view page
    NEEDLE_PEAK_1 = 2,
    NEEDLE_PEAK_2 = 3,
};

struct DisplayGroup {
    Framebuffer* fb{};
    // Held while a frame is composed (background copied, drawn on, shown) and while a key
    // loads another page's background: the supervisory loop draws, but the key dispatch
    // runs on the front-panel, keyboard and WebSocket threads, and a background read
    // half-loaded would show a torn picture. Recursive, because the loop itself loads
    // backgrounds in the middle of its frame.
    std::recursive_mutex frameLock;
    char backImageName[32]{};
    std::atomic<int> viewPage{};
    std::atomic<int> menuState{};
    std::atomic<time_t> lastKeyTime{};
    std::atomic<int> debugMode{};
    std::atomic<int> serviceFlags{};
    // What the display shows over the main screen: bit 0 the information page, bit 1 the
    // memory-table page, bit 2 the filter page; 0 is the main screen.
    std::atomic<int> screenFlags{};
    // One-line messages of the main screen (bit 0 second function, bit 1 bypass not
    // saved, bit 2 remote not started, bit 3 UI update started, bit 4 bank change refused).
    std::atomic<int> uiMessages{};

    // The SET menu: number of items, selected item and its selected sub-field.
    std::atomic<int> paramItemCount{};
    std::atomic<int> paramItem{};
    std::atomic<int> paramSubField{};
    // Choices shown on the SAVE ATU, COPY and RESET buttons (banks 0-based, antenna 0..2).
    std::atomic<int> saveAtuBank{}, saveAtuAnt{};
    std::atomic<int> copyOrigin{}, copyDest{};
    std::atomic<int> resetBank{};
    // SET menu values that live only in the record: the filter-page switch and the two
    // armed actions that have no service flag (factory default, turn off).
    std::atomic<int> filterPageOn{};
    std::atomic<int> factoryDefaultArmed{};
    std::atomic<int> turnOffArmed{};
    // Manual tuning switched on from the TUNE menu.
    std::atomic<int> manualTune{};
    // Memory-table page: selected row and, while editing, column 0..4 (Pwr, Att,
    // AmpEnable, Ant, Atu).
    std::atomic<int> memRowSel{}, memColSel{};
    // Frequency span of the spectrum plot in Hz, chosen with the view page.
    std::atomic<int> plotSpan{160000};

    // Supervisory loop: the meters' needles and peaks (loop thread only), the screen saver
    // (set by the loop, ended by key dispatch) and the one-time load of the main background.
    float needle[4]{};
    PeakMeter peak[2]{};
    std::atomic<int> screenSaverOn{};
    std::atomic<uint8_t> reloadBackground{};
};
