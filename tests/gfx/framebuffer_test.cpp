// The display: opening the virtual device, pixel formats and the line primitives.
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx_support.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "support/backgrounds.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace {
// The tests hold a framebuffer through FbPtr, so fbFree also runs when an ASSERT leaves a test
// early. unique_ptr skips its deleter for null, so the null from a refused fbInit does not reach
// fbFree.
struct FbDeleter {
    void operator()(Framebuffer* fb) const { fbFree(fb); }
};
using FbPtr = std::unique_ptr<Framebuffer, FbDeleter>;

// A blank 32-bit screen and a snapshot to compare against.
struct Screen {
    // The snapshot takes its size from fb, so fb has to stay declared above it: members are
    // initialised in declaration order, whatever order this list has.
    explicit Screen(int bits = 32, int w = 800, int h = 480) : fb(fbCreate(w, h, bits)), before(fb->size, 0) {}
    // The snapshot stays all zero, so the result builds up over every drawing since construction,
    // and a pixel drawn in black does not show up in it.
    PixelSet changed() const { return changedPixels(fb.get(), before.data()); }
    FbPtr fb;
    std::vector<uint8_t> before;
};
} // namespace

TEST(FbInit, VirtualDeviceIsCreatedUnderTheRootAndMapped)
{
    // The root, the recorder and the log capture have to be in place before fbInit, which looks
    // for /dev/fb0, issues a shell command and logs. Destruction runs in reverse, so the
    // framebuffer is freed while the root still exists.
    TempRoot root;
    ShellRecorder rec;
    LogCapture log;
    FbPtr fb(fbInit());
    ASSERT_TRUE(fb);
    EXPECT_EQ(fb->width, 800);
    EXPECT_EQ(fb->height, 480);
    EXPECT_EQ(fb->bytesPerPixel, 4);
    EXPECT_EQ(fb->lineLength, 3200);
    // 800 pixels of 4 bytes make a line of 3200 bytes, and 480 such lines make 1536000.
    EXPECT_EQ(fb->size, 1536000);
    ASSERT_EQ(rec.commands().size(), 1u);
    // The escape sequence hides the text cursor of the console, which would otherwise blink over
    // the picture.
    EXPECT_EQ(rec.commands()[0], "/bin/echo -e -n '\x1b[?25l' >/dev/tty0");
    EXPECT_EQ(log.syslogLines(),
              (std::vector<std::string>{"Pixel size =4",
                                        "Screen Size x: 800, y: 480, Pixel Size 4 Line size: 3200, Mem size: 1536000\n"}));
    struct stat st {};
    ASSERT_EQ(stat(root.at("/dev/fb0").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1536000);

    // What fbRealize copies is what lands in the device file.
    DrawHorizontalLine(0, 1, 2, 10, 20, 30, fb.get());
    fbRealize(fb.get());
    std::string bytes = readFile(root.at("/dev/fb0"));
    ASSERT_EQ(bytes.size(), 1536000u);
    // Row 1 starts at byte 3200. Red 10, green 20, blue 30 are stored as blue, green, red and a
    // zero byte: 1e 14 0a 00. The explicit length 8 keeps the zero bytes in the expected string.
    // The run from 0 to 2 covers two pixels, so byte 3208, the start of the third, is still 0.
    EXPECT_EQ(bytes.substr(3200, 8), std::string("\x1e\x14\x0a\x00\x1e\x14\x0a\x00", 8));
    EXPECT_EQ(bytes[3208], 0);
}

TEST(FbInit, PixelFormatsOfTheDevice)
{
    struct Case {
        const char* mode;
        int bytes;  // 0: refused
        // The size follows the bits, not the bytes per pixel: 800 x 480 x 15 / 8 is 720000
        // although a pixel takes 2 bytes, and 640 x 480 x 4 / 8 is 153600 with a pixel counted as
        // 1 byte.
        int size;
    } cases[] = {{"800 480 16", 2, 768000}, {"800 480 15", 2, 720000}, {"800 480 24", 3, 1152000},
                 {"800 480 8", 1, 384000},  {"640 480 4", 1, 153600},  {"800 480 7", 0, 0}};
    for (const Case& c : cases) {
        TempRoot root;
        ShellRecorder rec;
        LogCapture log;
        // The mode file holds width, height and bits, and must be written before fbInit reads it.
        writeFile(root.at("/dev/fb0.mode"), c.mode);
        FbPtr fb(fbInit());
        if (!c.bytes) {
            EXPECT_FALSE(fb) << c.mode;
            EXPECT_EQ(log.syslogLines(), std::vector<std::string>{"Unknown pixel format"});
            continue;
        }
        ASSERT_TRUE(fb) << c.mode;
        EXPECT_EQ(fb->bytesPerPixel, c.bytes) << c.mode;
        EXPECT_EQ(fb->size, c.size) << c.mode;
        EXPECT_TRUE(log.contains("Pixel size =" + std::to_string(c.bytes)));
    }
}

TEST(FbInit, NeverFollowsALinkOutOfTheRoot)
{
    TempRoot outside;
    const std::string victim = outside.at("/victim");
    writeFile(victim, "keep");
    TempRoot root;
    ShellRecorder rec;
    LogCapture log;
    // The link points at an existing file, so opening it would succeed if links were followed. The
    // victim's content is compared afterwards because sizing or mapping it as a screen would
    // change it.
    ASSERT_EQ(symlink(victim.c_str(), root.at("/dev/fb0").c_str()), 0);
    FbPtr fb(fbInit());
    EXPECT_FALSE(fb);
    EXPECT_EQ(log.syslogLines(), std::vector<std::string>{"Unable to read framebuffer device: /dev/fb0\n"});
    EXPECT_EQ(readFile(victim), "keep");

    // Nor a device folder that leads out of the root.
    std::filesystem::remove(root.at("/dev/fb0"));
    // This remove takes a folder only when it is empty, so the fb0 link has to go first. Removing
    // that link leaves its target alone.
    std::filesystem::remove(root.at("/dev"));
    ASSERT_EQ(symlink(outside.path().c_str(), root.at("/dev").c_str()), 0);
    log.clear();
    fb.reset(fbInit());
    EXPECT_FALSE(fb);
    EXPECT_FALSE(fileExists(outside.at("/fb0")));
}

TEST(FbInit, BadModeFileIsAScreenInfoFailure)
{
    TempRoot root;
    ShellRecorder rec;
    LogCapture log;
    // Not numbers; a screen whose byte count does not fit `size` (it would wrap to 128 KiB).
    for (const char* mode : {"wide", "32768 32769 32"}) {
        log.clear();
        writeFile(root.at("/dev/fb0.mode"), mode);
        EXPECT_FALSE(FbPtr(fbInit())) << mode;
        EXPECT_EQ(log.syslogLines(), (std::vector<std::string>{"Unable to read screen info.\n",
                                                               "Do you have read+write privilages to /dev/fb0?\n"}))
            << mode;
    }
    EXPECT_FALSE(FbPtr(fbCreate(32768, 32769, 32)));
}

TEST(FbCopies, SetBackAndRealizeCopyWholeScreens)
{
    Screen s;
    Framebuffer* fb = s.fb.get();
    // The background is filled without a call to fbBackgroundChanged, and the last work byte below
    // is set without fbMarkDrawn. Both still have to arrive, because the first copy in each
    // direction on a new framebuffer is a whole one.
    std::memset(fb->background, 0x5A, fb->size);
    fbSetBack(fb);
    EXPECT_EQ(std::memcmp(fb->work, fb->background, fb->size), 0);
    fb->work[fb->size - 1] = 1;
    fbRealize(fb);
    EXPECT_EQ(std::memcmp(fb->screen, fb->work, fb->size), 0);
    // No display at all: every call is harmless.
    fbSetBack(nullptr);
    fbRealize(nullptr);
    DrawLine(0, 0, 5, 5, 1, 2, 3, nullptr);
    DrawHorizontalLine(0, 0, 5, 1, 2, 3, nullptr);
    // The value-initialised works has no framebuffer in ui.fb, which is how DrawRect meets a
    // missing display.
    works w{};
    DrawRect(&w, 0, 0, 5, 5, 1, 2, 3);
}


TEST(FbCopies, WhatIsDrawnAfterAPartialCopyReachesTheScreenAndWhatIsNotDrawnAgainLeavesIt)
{
    Screen s;
    Framebuffer* fb = s.fb.get();
    newBackground(fb, 1);
    fbSetBack(fb);
    DrawLine(210, 260, 80, 110, 255, 0, 0, fb);  // a needle
    fbRealize(fb);
    ASSERT_TRUE(same(fb->screen, fb->work, fb->size));

    // The next frames copy only the bands drawn; a byte planted on the screen far from
    // any drawing shows that, and stays.
    fb->screen[479 * 3200 + 799 * 4] = 0x77;
    fbSetBack(fb);
    EXPECT_TRUE(same(fb->work, fb->background, fb->size));
    DrawHorizontalLine(600, 30, 640, 0, 255, 0, fb);  // somewhere not drawn before
    // The needle's rows were restored but not drawn again in this frame. They must be copied to
    // the screen as well as the new run, or the old needle would stay visible.
    fbRealize(fb);
    EXPECT_EQ(fb->screen[479 * 3200 + 799 * 4], 0x77);
    // The planted byte is undone first, or the whole-screen comparison would fail on it.
    fb->screen[479 * 3200 + 799 * 4] = fb->work[479 * 3200 + 799 * 4];
    EXPECT_TRUE(same(fb->screen, fb->work, fb->size)) << "the needle went, the new run came";

    // A pixel written straight into the work buffer arrives once it is marked.
    fbSetBack(fb);
    // Flipping all bits makes the byte differ from whatever the background holds. The mark serves
    // both directions: fbRealize shows the pixel, and the next fbSetBack takes it away again.
    fb->work[100 * 3200 + 400 * 4] ^= 0xFF;
    fbMarkDrawn(fb, 400, 100, 401, 101);
    fbRealize(fb);
    EXPECT_TRUE(same(fb->screen, fb->work, fb->size));
    fbSetBack(fb);
    EXPECT_TRUE(same(fb->work, fb->background, fb->size));

    // A new page is copied whole, both ways.
    newBackground(fb, 9);
    fbSetBack(fb);
    EXPECT_TRUE(same(fb->work, fb->background, fb->size));
    fbRealize(fb);
    EXPECT_TRUE(same(fb->screen, fb->work, fb->size));
}

// Many frames of random drawing, partly off the screen, on each pixel format: after every
// restore the work buffer is the background, after every realise the screen is the work
// buffer, exactly as if both copies were whole.
TEST(FbCopies, RandomFramesAlwaysShowTheWholeWorkBuffer)
{
    struct Format {
        int bits, width, height;
    } formats[] = {{32, 800, 480}, {16, 33, 7}, {15, 40, 30}, {32, 31, 5}, {16, 1, 3}};
    for (const Format& f : formats) {
        Screen s(f.bits, f.width, f.height);
        Framebuffer* fb = s.fb.get();
        works w{};
        w.ui.fb = fb;
        // The seed depends on the format alone, so a failing frame comes back on the next run. The
        // drawing calls take several random arguments whose evaluation order C++ leaves open, so
        // another compiler may draw other frames.
        std::mt19937 rnd(static_cast<unsigned>(f.width * 1000 + f.bits));
        // Gives -20 to n + 19, so for a width of 800 from -20 to 819: up to 20 pixels off either
        // side.
        auto coord = [&](int n) { return static_cast<int>(rnd() % (n + 40)) - 20; };
        auto colour = [&] { return static_cast<uint8_t>(rnd()); };
        for (int frame = 0; frame < 300; ++frame) {
            // A new background forces whole copies. The 49 frames that follow depend on the record
            // of what was drawn.
            if (frame % 50 == 0)
                newBackground(fb, static_cast<uint8_t>(frame));
            fbSetBack(fb);
            ASSERT_TRUE(same(fb->work, fb->background, fb->size)) << f.width << "x" << f.height << " frame " << frame;
            // Zero to five drawings. A frame without any still has to clear the previous frame's
            // drawings from the screen.
            for (int n = static_cast<int>(rnd() % 6); n > 0; --n) {
                switch (rnd() % 3) {
                case 0:
                    DrawLine(coord(f.width), coord(f.height), coord(f.width), coord(f.height), colour(), colour(),
                             colour(), fb);
                    break;
                case 1:
                    DrawHorizontalLine(coord(f.width), coord(f.height), coord(f.width), colour(), colour(), colour(),
                                       fb);
                    break;
                default:
                    DrawRect(&w, coord(f.width), coord(f.height), coord(f.width), coord(f.height), colour(),
                             colour(), colour());
                }
            }
            fbRealize(fb);
            ASSERT_TRUE(same(fb->screen, fb->work, fb->size)) << f.width << "x" << f.height << " frame " << frame;
        }
    }
}

TEST(Primitives, PixelVectorsOn32Bits)
{
    {
        Screen s;
        DrawLine(10, 10, 10, 10, 255, 255, 255, s.fb.get());
        EXPECT_TRUE(s.changed().empty());
    }
    {
        Screen s;
        // Both end points are plotted, and y is rounded to the nearest row: at x = 1 it is 1/3, so
        // row 0, and at x = 2 it is 2/3, so row 1.
        DrawLine(0, 0, 3, 1, 255, 255, 255, s.fb.get());
        EXPECT_EQ(s.changed(), (PixelSet{{0, 0}, {1, 0}, {2, 1}, {3, 1}}));
    }
    {
        // Steep lines never plot offset 0, the top-left pixel.
        Screen s;
        DrawLine(0, 0, 1, 3, 255, 255, 255, s.fb.get());
        EXPECT_EQ(s.changed(), (PixelSet{{0, 1}, {1, 2}, {1, 3}}));
    }
    {
        Screen s;
        DrawLine(3, 1, 0, 0, 255, 255, 255, s.fb.get());  // reversed: walks from the first point
        EXPECT_EQ(s.changed(), (PixelSet{{3, 1}, {2, 1}, {1, 0}, {0, 0}}));
    }
    {
        Screen s;
        DrawHorizontalLine(5, 7, 5, 255, 255, 255, s.fb.get());
        EXPECT_TRUE(s.changed().empty());
        // Unlike DrawLine, a horizontal run leaves out its end column: 5 to 8 plots 5, 6 and 7,
        // and equal ends plot nothing.
        DrawHorizontalLine(5, 7, 8, 255, 0, 0, s.fb.get());
        EXPECT_EQ(s.changed(), (PixelSet{{5, 7}, {6, 7}, {7, 7}}));
        const uint8_t* p = s.fb->work + 7 * 3200 + 5 * 4;
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 0, 255, 0}));
    }
    {
        Screen s;
        works w{};
        w.ui.fb = s.fb.get();
        DrawRect(&w, 10, 10, 20, 20, 255, 255, 255);
        PixelSet want;
        // Both corners belong to the outline, which is one pixel wide. The set absorbs the corners
        // that are inserted twice.
        for (int i = 10; i <= 20; ++i) {
            want.insert({10, i});
            want.insert({20, i});
            want.insert({i, 10});
            want.insert({i, 20});
        }
        EXPECT_EQ(s.changed(), want);
    }
}

TEST(Primitives, SixteenBitsAreRgb565LowByteFirst)
{
    Screen s(16);
    DrawHorizontalLine(0, 0, 1, 255, 255, 255, s.fb.get());
    DrawHorizontalLine(1, 0, 2, 255, 0, 0, s.fb.get());
    DrawLine(2, 0, 4, 0, 0, 255, 0, s.fb.get());
    const uint8_t* p = s.fb->work;
    // White is 0xFFFF, red 0xF800 and green 0x07E0, each stored low byte first. The green line
    // covers pixels 2 to 4, of which the first 8 bytes hold two.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 8), (std::vector<uint8_t>{0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07, 0xE0, 0x07}));
}

TEST(Primitives, TwentyFourBitsDrawNothing)
{
    Screen s(24);
    works w{};
    w.ui.fb = s.fb.get();
    DrawLine(0, 0, 100, 50, 255, 255, 255, s.fb.get());
    DrawHorizontalLine(0, 5, 100, 255, 255, 255, s.fb.get());
    DrawRect(&w, 1, 1, 30, 30, 255, 255, 255);
    EXPECT_TRUE(s.changed().empty());
}

TEST(Primitives, OffTheScreenNothingIsWrittenOutsideTheBuffer)
{
    Screen s(32, 40, 30);
    Framebuffer* fb = s.fb.get();
    works w{};
    w.ui.fb = fb;
    // Horizontal runs and rectangles keep to the screen.
    DrawHorizontalLine(-10, 3, 5, 255, 255, 255, fb);
    DrawHorizontalLine(35, 4, 60, 255, 255, 255, fb);
    DrawHorizontalLine(0, -1, 40, 255, 255, 255, fb);
    DrawHorizontalLine(0, 30, 40, 255, 255, 255, fb);
    // The distance between these ends does not fit an int, so they have to be clipped before any
    // length is taken. The result is the full row 5.
    DrawHorizontalLine(INT_MIN, 5, INT_MAX, 255, 255, 255, fb);
    PixelSet want;
    for (int x = 0; x < 5; ++x)
        want.insert({x, 3});
    for (int x = 35; x < 40; ++x)
        want.insert({x, 4});
    for (int x = 0; x < 40; ++x)
        want.insert({x, 5});
    EXPECT_EQ(s.changed(), want);

    Screen r(32, 40, 30);
    w.ui.fb = r.fb.get();
    // Edges off the screen are dropped, not moved to the border, so a rectangle around the whole
    // screen shows nothing.
    DrawRect(&w, -5, -5, 45, 35, 255, 255, 255);  // every edge off the screen
    EXPECT_TRUE(r.changed().empty());
    DrawRect(&w, 30, 20, 50, 40, 255, 255, 255);  // right and bottom edges off
    PixelSet rect;
    for (int x = 30; x < 40; ++x)
        rect.insert({x, 20});
    for (int y = 20; y < 30; ++y)
        rect.insert({30, y});
    EXPECT_EQ(r.changed(), rect);

    // A line off the bottom stops where it leaves the buffer; the last byte is never
    // reached either.
    Screen l(32, 40, 30);
    DrawLine(5, 25, 5, 100000, 255, 255, 255, l.fb.get());
    PixelSet line;
    for (int y = 25; y < 30; ++y)
        line.insert({5, y});
    EXPECT_EQ(l.changed(), line);
    DrawLine(39, 29, 39, 29 + 1, 255, 255, 255, l.fb.get());
    EXPECT_FALSE(l.changed().count({39, 29}));
    DrawLine(-1000, -1000, 1000, 1000, 255, 255, 255, l.fb.get());
    // These last two calls have no expectation on pixels; they only have to return. At 4 bytes a
    // pixel, INT_MIN / 2 gives an offset of -2^32, which would wrap to 0 in 32 bits and look like
    // a place inside the buffer.
    DrawLine(INT_MIN / 2, 0, INT_MIN / 2 + 3, 1, 255, 255, 255, l.fb.get());
}

TEST(Primitives, FifteenBitScreensEndBeforeTheirLastRows)
{
    // 40 x 30 at 15 bits: 2250 bytes, while 30 rows of 2-byte pixels would need 2400.
    Screen s(15, 40, 30);
    Framebuffer* fb = s.fb.get();
    ASSERT_EQ(fb->size, 2250);
    // The work buffer with a guard band behind it, to see every byte a primitive writes.
    std::vector<uint8_t> guarded(static_cast<size_t>(fb->size) + 400, 0xAA);
    std::fill(guarded.begin(), guarded.begin() + fb->size, 0);
    // The vector owns the replacement buffer, so the framebuffer must get its own back before
    // fbFree runs. No ASSERT may stand between the two swaps, since it would return with the wrong
    // pointer in place.
    uint8_t* own = fb->work;
    fb->work = guarded.data();
    works w{};
    w.ui.fb = fb;
    for (int y = 0; y < 30; ++y)
        DrawHorizontalLine(0, y, 40, 255, 255, 255, fb);
    DrawRect(&w, 0, 0, 39, 29, 255, 255, 255);
    DrawLine(0, 29, 39, 0, 255, 255, 255, fb);
    fb->work = own;
    EXPECT_EQ(std::count(guarded.begin() + fb->size, guarded.end(), 0xAA), 400);
    // At 80 bytes a row, 2250 bytes are 28 full rows and 5 pixels of the next. White sets both
    // bytes of a pixel to 0xFF, so this count also shows that clipping did not stop too early.
    EXPECT_EQ(std::count(guarded.begin(), guarded.begin() + fb->size, 0xFF), fb->size);  // every whole pixel
}
