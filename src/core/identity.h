// What the station and its controller say about themselves.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

// A text that one thread rewrites while others read it: every access copies the whole
// text under its own lock, so no reader sees half of an update. Holds at most N - 1
// characters.
template <std::size_t N>
class SharedText {
public:
    void set(std::string_view t)
    {
        std::lock_guard<std::mutex> g(lock_);
        const std::size_t n = std::min(t.size(), N - 1);
        std::memcpy(text_, t.data(), n);
        std::memset(text_ + n, 0, N - n);
    }
    std::string get() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return std::string(text_, strnlen(text_, N));
    }

private:
    mutable std::mutex lock_;
    char text_[N]{};
};

struct IdentityGroup {
    char swVersion[16]{};             // program version text, set by the entry point
    SharedText<32> fwVersion;         // controller firmware, from its "VS" reply: the link
                                      // rewrites it after every controller reset
    char serialNumber[33]{};          // 32 bytes of controller memory page 0, NUL-terminated
    char serialInfo[64]{};            // 32 bytes of memory page 1, NUL-terminated
    std::atomic<int> regionCode{};    // 255 until the controller reports it
    std::atomic<int> hwVariant{};     // 255 until reported; '1' selects the 120 W artwork
};
