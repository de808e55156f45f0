// Framebuffer helpers of the drawing tests: a new picture written straight into the
// background, as a loader does, and a byte-for-byte comparison of two buffers.
#pragma once
#include "gfx/framebuffer.h"

#include <cstdint>
#include <cstring>

inline bool same(const uint8_t* a, const uint8_t* b, int size)
{
    return std::memcmp(a, b, static_cast<size_t>(size)) == 0;
}

inline void newBackground(Framebuffer* fb, uint8_t seed)
{
    for (int i = 0; i < fb->size; ++i)
        fb->background[i] = static_cast<uint8_t>(i * 13 + seed);
    fbBackgroundChanged(fb);
}
