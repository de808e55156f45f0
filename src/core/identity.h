// What the station and its controller say about themselves.
#pragma once
#include <atomic>

struct IdentityGroup {
    char swVersion[16]{};             // program version text, set by the entry point
    char fwVersion[32]{};             // controller firmware, from its "VS" reply
    char serialNumber[33]{};          // 32 bytes of controller memory page 0, NUL-terminated
    char serialInfo[64]{};            // 32 bytes of memory page 1, NUL-terminated
    std::atomic<int> regionCode{};    // 255 until the controller reports it
    std::atomic<int> hwVariant{};     // 255 until reported; '1' selects the 120 W artwork
};
