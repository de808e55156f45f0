// The one-byte mailbox to the auxiliary front-panel controller. A poster waits until the
// front-panel thread has taken the previous byte, then stores its own.
#pragma once
#include <cstdint>

struct works;

// Commands of the auxiliary controller. Every reply lands in auxReply[command & 3].
inline constexpr uint8_t AUX_IDLE = 0xFF;          // nothing to send (auxCmd)
inline constexpr uint8_t AUX_POLL_VERSION = 0xD0;  // reply: firmware version
inline constexpr uint8_t AUX_POLL_V12 = 0xD1;      // 12 V rail ADC byte
inline constexpr uint8_t AUX_POLL_V15 = 0xD2;      // 15 V rail ADC byte
inline constexpr uint8_t AUX_POLL_VAMP = 0xD3;     // PA supply ADC byte
inline constexpr uint8_t AUX_BOOT = 0xB0;          // first command after start-up
inline constexpr uint8_t AUX_LOADING = 0xB5;       // from the start-up screen
inline constexpr uint8_t AUX_PANEL_UP = 0xC5;      // front panel started; also before a reboot
inline constexpr uint8_t AUX_REMOTE_ON = 0x95;     // remote group started
inline constexpr uint8_t AUX_REMOTE_OFF = 0xA5;    // remote group stopped
inline constexpr uint8_t AUX_POWER_OFF = 0x85;     // switch the hardware off

// Posts `code`. When no front-panel thread runs (never started, or ended by itself) nobody
// would ever take the byte, so the post is dropped instead of blocking start-up or the
// remote start and stop; so it is once the run flag drops.
// Returns true when the byte was stored.
bool postAuxCmd(works* w, uint8_t code);

// Front-panel side: takes the pending byte (0 when empty) and clears the mailbox.
uint8_t takeAuxCmd(works* w);
