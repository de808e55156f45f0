// The display: the framebuffer device, the three full-screen buffers (device memory,
// work, background) and the line and rectangle primitives. Every screen is composed in
// the work buffer and copied to the device by fbRealize.
//
// The two copies of a frame (background -> work, work -> screen) carry only what can have
// changed: every primitive marks the pixels it writes, per row in 32 column bands, and a
// new background picture marks the whole screen. Code that writes into `work` or
// `background` directly, not through the primitives, text or images, must say so with
// fbMarkDrawn or fbBackgroundChanged, or the copies leave its pixels behind.
//
// The supervisory loop composes retained frames instead (fbBeginFrame .. fbEndFrame):
// while its thread composes one, the primitives and the lettering only record what they
// would draw. At the end the record is compared with the previous frame's, and only
// where a drawing came, went or changed is the background restored, everything drawn
// there drawn again (held to those bands) and the pixels that came out different copied
// to the screen. Anything else that changes the work buffer meanwhile (a restore, a new
// background, a drawing outside a frame) makes the next frame a whole one, as before.
//
// Two backends. On the board (empty installation root) it is the kernel's /dev/fb0,
// asked for its geometry with the screen-information ioctls and mapped shared. Under an
// installation root it is a regular file <root>/dev/fb0 holding the raw pixels, 800 x 480
// at 32 bits unless <root>/dev/fb0.mode says "WIDTH HEIGHT BITS"; the file is created when
// absent. Under a root the real device is never opened, even through a link.
#pragma once
#include <atomic>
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

    // What the copies must carry, per row one bit per column band of 1 << bandShift
    // pixels (relaxed atomics: the front-panel thread loads pages while the loop draws).
    // Drawing marks what it wrote after writing it.
    int bandShift{};
    std::atomic<uint32_t>* drawnBands{};    // drawn since fbSetBack: work may differ from background
    std::atomic<uint32_t>* restoredBands{}; // restored since fbRealize: the screen may show a drawing
    std::atomic<bool> backgroundNew{true}; // the next fbSetBack copies the whole background

    // Retained frames: what the screen shows (a copy kept in plain memory, so that the
    // device memory is only ever written), the records of the frames, and whether the
    // work buffer still holds exactly the last frame's record over the background.
    uint8_t* shown{};
    struct Frames* frames{};
    std::atomic<bool> retainedStale{true};
    // Bytes written to the device memory since the start (for the benchmarks).
    std::atomic<unsigned long long> bytesShown{};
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

// background -> work: afterwards the work buffer is the background picture.
void fbSetBack(Framebuffer* fb);
// work -> screen: afterwards the screen shows the work buffer; the only write to the screen.
// Nothing else writes there: on the board the text console is kept off the display
// (platform/console.h).
void fbRealize(Framebuffer* fb);
// A retained frame of the calling thread: from fbBeginFrame to fbEndFrame the drawing
// calls on this framebuffer made by this thread are recorded; fbEndFrame brings the work
// buffer and the screen to what they record (as fbSetBack, the drawing, fbRealize
// would) and changes only what differs from the previous frame. An fbSetBack inside the
// frame forgets what was recorded before it, as it would erase it; an fbRealize inside
// it waits for the end. Other threads draw at once, as outside a frame.
void fbBeginFrame(Framebuffer* fb);
void fbEndFrame(Framebuffer* fb);
// The pixels x0 .. x1-1 of rows y0 .. y1-1 of the work buffer were written directly.
void fbMarkDrawn(Framebuffer* fb, int x0, int y0, int x1, int y1);
// The background buffer holds a new picture: the next fbSetBack copies all of it.
void fbBackgroundChanged(Framebuffer* fb);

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
