// The display: the framebuffer device, the three full-screen buffers (device memory,
// work, background) and the line and rectangle primitives. Every screen is composed in
// the work buffer and copied to the device in one block by fbRealize.
//
// Two backends. On the board (empty installation root) it is the kernel's /dev/fb0,
// asked for its geometry with the screen-information ioctls and mapped shared. Under an
// installation root it is a regular file <root>/dev/fb0 holding the raw pixels, 800 x 480
// at 32 bits unless <root>/dev/fb0.mode says "WIDTH HEIGHT BITS"; the file is created when
// absent. Under a root the real device is never opened, even through a link.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

struct Framebuffer {
    uint16_t width{};      // visible width in pixels
    uint16_t height{};     // visible height in pixels
    int size{};            // bytes in one full screen: width * height * bits per pixel / 8
    int lineLength{};      // bytes per line: width * bytesPerPixel
    int bytesPerPixel{};   // 1, 2, 3 or 4
    uint8_t* screen{};     // the device memory, mapped shared
    uint8_t* work{};       // every primitive draws here
    uint8_t* background{}; // the static picture of the current page

    // Backend bookkeeping.
    int fd{-1};
    size_t mapLength{};
    bool ownsScreen{};     // screen is plain memory (fbCreate), not a mapping
};
using FrameBuffer = Framebuffer;

// Opens and maps the display. Returns null after logging why; the station then runs
// without a display (every primitive accepts a null framebuffer and draws nothing).
Framebuffer* fbInit();

// A framebuffer in plain memory (no device), for tools, tests and benchmarks.
// Bits per pixel as a device would report them; null for an unknown format.
Framebuffer* fbCreate(int width, int height, int bitsPerPixel);

// Unmaps, closes and frees. Null is fine.
void fbFree(Framebuffer* fb);

void fbSetBack(Framebuffer* fb); // background -> work
void fbRealize(Framebuffer* fb); // work -> screen

// Pixels x0 .. x1-1 of row y; nothing when x1 <= x0; off-screen pixels are skipped.
void DrawHorizontalLine(int x0, int y, int x1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb);
// A one-pixel line including both end points (integer Bresenham). A point is plotted only
// when it lies inside the buffer; the line goes on past the points it skips.
void DrawLine(int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb);
// The outline of a rectangle on the record's framebuffer.
void DrawRect(works* w, int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue);

// Stores one pixel of the colour at byte offset `o` in the buffer's pixel format
// (4: blue, green, red, 0; 2: RGB565 low byte first; 1 and 3: nothing).
void fbPutPixel(const Framebuffer* fb, uint8_t* buffer, long o, uint8_t red, uint8_t green, uint8_t blue);
