// Inside the display code only: the primitives as they write pixels, optionally held to
// a clip of column bands per row, the band bookkeeping, and the hooks through which a
// primitive called while its thread composes a retained frame is recorded instead.
#pragma once
#include <cstdint>

struct Framebuffer;

namespace gfx {

constexpr int kBands = 32;
constexpr uint32_t kAllBands = 0xFFFFFFFFu;

// Per row the bands that may be written; null writes everywhere.
using Clip = const uint32_t*;

// A rectangle of pixels x0 .. x1-1, y0 .. y1-1; empty when x1 <= x0 or y1 <= y0.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x1 <= x0 || y1 <= y0; }
};

// The bands, 1 << shift pixels wide, that pixels x0 .. x1-1 (on the screen, x0 < x1) fall in.
inline uint32_t bandBits(int shift, int x0, int x1)
{
    const unsigned b0 = static_cast<unsigned>(x0 >> shift);
    const unsigned b1 = static_cast<unsigned>((x1 - 1) >> shift);
    return ((2u << b1) - 1u) & ~((1u << b0) - 1u);  // 2u << 31 wraps to 0: all bands up to 31
}

// Row y was written in `bits`: both copies must carry those bands.
void markRow(Framebuffer* fb, long y, uint32_t bits);
// Copies the bands `bits` of row y from src to dst; nothing past the row or the buffer.
void copyBands(const Framebuffer* fb, uint8_t* dst, const uint8_t* src, int y, uint32_t bits);
// The same into the device memory and its shadow, counted.
void showBands(Framebuffer* fb, int y, uint32_t bits);

// The primitives' pixel work.
void hlineNow(int x0, int y, int x1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb, Clip clip);
void lineNow(int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb, Clip clip);
void textNow(int slot, int x, int y, const char* text, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb,
             Clip clip);
// The screen rectangle a string covers, without drawing it.
Box textBox(int slot, int x, int y, const char* text, const Framebuffer* fb);

// The layout of a buffer as a line walks it.
struct Layout {
    int width;              // pixels in a row
    long long lineLength;   // bytes in a row
    long long bpp;          // bytes per pixel
    long long size;         // bytes in the buffer
};
Layout layoutOf(const Framebuffer* fb);

// The pixels a line writes, each as (byte offset, x, y) on the screen, in drawing order.
// A point off the buffer is skipped; one off the screen's width lands in a neighbouring
// row, and that is the position given.
template <class Visit>
void walkLine(const Layout& fb, int x0, int y0, int x1, int y1, Visit&& visit)
{
    if (x0 == x1 && y0 == y1)
        return;
    // 64-bit arithmetic: coordinates far off the screen must not overflow.
    long long dx = static_cast<long long>(x1) - x0, dy = static_cast<long long>(y1) - y0;
    const int sx = dx > 0 ? 1 : -1, sy = dy > 0 ? 1 : -1;
    dx = dx < 0 ? -dx : dx;
    dy = dy < 0 ? -dy : dy;
    const long long line = fb.lineLength, bpp = fb.bpp;
    const long long limit = fb.size - bpp;
    auto at = [&](long long o, long long x, long long y) {
        if (x < 0 || x >= fb.width) {
            y = o / line;
            x = o % line / bpp;
        }
        visit(static_cast<long>(o), static_cast<int>(x), static_cast<int>(y));
    };
    long long x = x0, y = y0;
    if (dx >= dy) {
        long long e = 2 * dy - dx;
        for (long long i = 0; i <= dx; ++i) {
            const long long o = y * line + x * bpp;
            if (o >= 0 && o < limit)
                at(o, x, y);
            while (e >= 0) {
                y += sy;
                e -= 2 * dx;
            }
            x += sx;
            e += 2 * dy;
        }
    } else {
        long long e = 2 * dx - dy;
        for (long long i = 0; i <= dy; ++i) {
            const long long o = y * line + x * bpp;
            if (o > 0 && o < limit)
                at(o, x, y);
            while (e >= 0) {
                x += sx;
                e -= 2 * dy;
            }
            y += sy;
            e += 2 * dx;
        }
    }
}

// True while this thread composes a retained frame of fb: the primitives record.
bool recording(const Framebuffer* fb);
void recordHLine(Framebuffer* fb, int x0, int y, int x1, uint8_t red, uint8_t green, uint8_t blue);
void recordLine(Framebuffer* fb, int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue);
void recordText(Framebuffer* fb, int slot, int x, int y, const char* text, uint8_t red, uint8_t green, uint8_t blue);
// An fbSetBack inside the frame: what was recorded before it is erased.
void forgetRecorded(Framebuffer* fb);
// Something was drawn straight into the work buffer: the next frame draws whole.
void drewDirectly(Framebuffer* fb);

// The bodies of fbSetBack and fbRealize.
void restoreNow(Framebuffer* fb);
void realizeNow(Framebuffer* fb);
// The retained frames' state, freed with the framebuffer.
void freeFrames(Framebuffer* fb);

} // namespace gfx
