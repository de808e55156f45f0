// The virtual display of a simulated root as the station last showed it: 800 x 480
// pixels of 32 bits, blue first. A display the station has not drawn whole yet holds no
// pixel, so a test that waits for something on it simply waits on.
#pragma once
#include "support/process.h"
#include "support/tempdir.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct Display {
    static constexpr int kWidth = 800, kHeight = 480;
    static constexpr std::size_t kBytes = static_cast<std::size_t>(kWidth) * kHeight * 4;

    std::string raw;
    explicit Display(const SimRoot& root) : raw(readFile(root.at("/dev/fb0"))) {}

    bool whole() const { return raw.size() >= kBytes; }
    // Whether the pixel is exactly this colour.
    bool is(int x, int y, uint8_t r, uint8_t g, uint8_t b) const
    {
        if (!whole())
            return false;
        const auto* p = reinterpret_cast<const unsigned char*>(raw.data()) + offset(x, y);
        return p[2] == r && p[1] == g && p[0] == b;
    }
    // Pixels of exactly this colour in the rectangle (corners included).
    int count(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) const
    {
        return countWhere(x0, y0, x1, y1, [&](uint8_t pr, uint8_t pg, uint8_t pb) { return pr == r && pg == g && pb == b; });
    }
    // Pixels in the rectangle whose red, green and blue satisfy `p`.
    template <class Pred>
    int countWhere(int x0, int y0, int x1, int y1, Pred p) const
    {
        if (!whole())
            return 0;
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const auto* px = reinterpret_cast<const unsigned char*>(raw.data()) + offset(x, y);
                n += p(px[2], px[1], px[0]);
            }
        return n;
    }
    // The rectangle's pixels, row after row ("" before the display is whole).
    std::string rect(int x0, int y0, int x1, int y1) const
    {
        if (!whole())
            return "";
        std::string out;
        for (int y = y0; y <= y1; ++y)
            out += raw.substr(offset(x0, y), static_cast<std::size_t>(x1 - x0 + 1) * 4);
        return out;
    }

private:
    static std::size_t offset(int x, int y) { return (static_cast<std::size_t>(y) * kWidth + x) * 4; }
};
