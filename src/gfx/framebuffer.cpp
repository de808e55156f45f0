// The display device, its buffers and the line primitives.
#include "gfx/framebuffer.h"

#include "gfx/drawing.h"

#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {
constexpr int kVirtualWidth = 800;
constexpr int kVirtualHeight = 480;
constexpr int kVirtualBits = 32;

// Bytes per pixel for the bits per pixel a device reports; 0 for an unknown format.
int bytesForBits(int bits)
{
    switch (bits) {
    case 4:
    case 8:
        return 1;
    case 5:
    case 15:
    case 16:
        return 2;
    case 24:
        return 3;
    case 32:
        return 4;
    default:
        return 0;
    }
}

// Bytes in one screen. A geometry whose screen does not fit the int `size` would wrap to
// a small buffer that rows far past its end are then written into.
long long screenBytes(long long width, long long height, long long bits)
{
    return width * height * bits / 8;
}

bool screenFits(long long width, long long height, long long bits)
{
    return screenBytes(width, height, bits) <= INT_MAX;
}

struct Mode {
    int width = kVirtualWidth;
    int height = kVirtualHeight;
    int bits = kVirtualBits;
};

// The virtual device's geometry: its mode file when present, else the board's.
bool readVirtualMode(const std::string& devPath, Mode& m)
{
    std::ifstream in(devPath + ".mode");
    if (!in)
        return true;
    Mode r;
    if (!(in >> r.width >> r.height >> r.bits) || r.width <= 0 || r.height <= 0 || r.width > 65535 ||
        r.height > 65535 || r.bits <= 0 || r.bits > 64 || !screenFits(r.width, r.height, r.bits))
        return false;
    m = r;
    return true;
}

// Dirty bands. Each row of the screen is cut into at most 32 column bands, as wide as a
// power of two (32 pixels on the 800-pixel display) so that a band is a shift away; a
// bit set in a row's word says the band may differ between the two buffers it compares.
using gfx::kAllBands;
using gfx::kBands;
using gfx::markRow;
using gfx::copyBands;
constexpr auto relaxed = std::memory_order_relaxed;

// A new screen: its first frame is copied whole, both ways.
bool allocBands(Framebuffer* fb)
{
    fb->bandShift = 0;
    while ((kBands << fb->bandShift) < fb->width)
        ++fb->bandShift;
    fb->drawnBands = new (std::nothrow) std::atomic<uint32_t>[fb->height]();
    fb->restoredBands = new (std::nothrow) std::atomic<uint32_t>[fb->height]();
    fb->shown = static_cast<uint8_t*>(std::calloc(fb->size > 0 ? static_cast<size_t>(fb->size) : 1, 1));
    if (!fb->drawnBands || !fb->restoredBands || !fb->shown)
        return false;
    for (int y = 0; y < fb->height; ++y)
        fb->restoredBands[y].store(kAllBands, relaxed);
    fb->backgroundNew.store(true);
    return true;
}

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Steps common to both backends once the geometry is known: size, mapping, buffers.
Framebuffer* finish(Framebuffer* fb, int xres, int yres, int bits, size_t deviceBytes)
{
    int bpp = bytesForBits(bits);
    if (bpp == 0) {
        logSys(LOG_ERR, "Unknown pixel format");
        closeFd(fb->fd);
        delete fb;
        return nullptr;
    }
    logSys(LOG_INFO, "Pixel size =%d", bpp);
    fb->width = static_cast<uint16_t>(xres);
    fb->height = static_cast<uint16_t>(yres);
    fb->bytesPerPixel = bpp;
    fb->lineLength = xres * bpp;
    const bool fits = screenFits(xres, yres, bits);
    fb->size = fits ? static_cast<int>(screenBytes(xres, yres, bits)) : 0;
    size_t need = static_cast<size_t>(fb->size);
    void* map = MAP_FAILED;
    if (fits && need > 0 && deviceBytes >= need)
        map = mmap(nullptr, need, PROT_READ | PROT_WRITE, MAP_SHARED, fb->fd, 0);
    if (map == MAP_FAILED) {
        logSys(LOG_ERR, "Unable to map shared memory\n");
        logSys(LOG_ERR, "Make sure, that you have compiled shared memory support into your kernel.\n");
        closeFd(fb->fd);
        delete fb;
        return nullptr;
    }
    fb->screen = static_cast<uint8_t*>(map);
    fb->mapLength = need;
    fb->work = static_cast<uint8_t*>(std::calloc(need, 1));
    fb->background = static_cast<uint8_t*>(std::calloc(need, 1));
    if (!fb->work || !fb->background || !allocBands(fb)) {
        logSys(LOG_ERR, "Unable to allocate framebuffer structure");
        fbFree(fb);
        return nullptr;
    }
    logSys(LOG_INFO, "Screen Size x: %d, y: %d, Pixel Size %d Line size: %d, Mem size: %d\n", fb->width,
           fb->height, fb->bytesPerPixel, fb->lineLength, fb->size);
    return fb;
}

Framebuffer* openBoardDevice(Framebuffer* fb)
{
    fb->fd = ::open("/dev/fb0", O_RDWR | O_CLOEXEC);
    if (fb->fd < 0) {
        logSys(LOG_ERR, "Unable to read framebuffer device: /dev/fb0\n");
        delete fb;
        return nullptr;
    }
    fb_var_screeninfo var{};
    fb_fix_screeninfo fix{};
    if (ioctl(fb->fd, FBIOGET_VSCREENINFO, &var) != 0 || ioctl(fb->fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        logSys(LOG_ERR, "Unable to read screen info.\n");
        logSys(LOG_ERR, "Do you have read+write privilages to /dev/fb0?\n");
        closeFd(fb->fd);
        delete fb;
        return nullptr;
    }
    var.xoffset = 0;
    var.yoffset = 0;
    if (ioctl(fb->fd, FBIOPUT_VSCREENINFO, &var) != 0) {
        logSys(LOG_ERR, "Unable to change screen data\n");
        logSys(LOG_ERR, "Do you have write privilages to /dev/fb0?\n");
        logSys(LOG_ERR, "Does your video card support double buffering?\n");
        closeFd(fb->fd);
        delete fb;
        return nullptr;
    }
    // The driver tells how much memory it has; mapping more than that would fault on
    // the first full-screen copy instead of failing here.
    size_t deviceBytes = fix.smem_len ? fix.smem_len : SIZE_MAX;
    if (var.xres > 65535 || var.yres > 65535) {
        logSys(LOG_ERR, "Unable to read screen info.\n");
        logSys(LOG_ERR, "Do you have read+write privilages to /dev/fb0?\n");
        closeFd(fb->fd);
        delete fb;
        return nullptr;
    }
    return finish(fb, static_cast<int>(var.xres), static_cast<int>(var.yres), static_cast<int>(var.bits_per_pixel),
                  deviceBytes);
}

Framebuffer* openVirtualDevice(Framebuffer* fb)
{
    const std::string path = rootPath("/dev/fb0");
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (folderInsideRoot(path))
        fb->fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st {};
    if (fb->fd >= 0 && (fstat(fb->fd, &st) != 0 || !S_ISREG(st.st_mode)))
        closeFd(fb->fd);
    if (fb->fd < 0) {
        logSys(LOG_ERR, "Unable to read framebuffer device: /dev/fb0\n");
        delete fb;
        return nullptr;
    }
    Mode m;
    if (!readVirtualMode(path, m)) {
        logSys(LOG_ERR, "Unable to read screen info.\n");
        logSys(LOG_ERR, "Do you have read+write privilages to /dev/fb0?\n");
        closeFd(fb->fd);
        delete fb;
        return nullptr;
    }
    // The file is the device memory: make it as large as one screen.
    long long need = static_cast<long long>(m.width) * m.height * m.bits / 8;
    if (st.st_size < need && ftruncate(fb->fd, need) != 0)
        need = st.st_size;
    return finish(fb, m.width, m.height, m.bits, static_cast<size_t>(need < 0 ? 0 : need));
}
} // namespace

namespace gfx {
// The plain load first keeps the common case (already marked this frame) free of a
// locked write.
void markRow(Framebuffer* fb, long y, uint32_t bits)
{
    std::atomic<uint32_t>& m = fb->drawnBands[y];
    if ((m.load(relaxed) & bits) != bits)
        m.fetch_or(bits, relaxed);
}

// Each run of neighbouring bands in one block.
void copyBands(const Framebuffer* fb, uint8_t* dst, const uint8_t* src, int y, uint32_t bits)
{
    const long row = static_cast<long>(y) * fb->lineLength;
    const long rowEnd = std::min<long>(row + fb->lineLength, fb->size);
    const long band = (1L << fb->bandShift) * fb->bytesPerPixel;
    while (bits) {
        const int first = std::countr_zero(bits);
        const int n = std::countr_one(bits >> first);
        bits = n == kBands ? 0 : bits & ~(((1u << n) - 1u) << first);
        const long from = row + first * band;
        const long to = std::min<long>(row + (first + n) * band, rowEnd);
        if (from < to)
            std::memcpy(dst + from, src + from, static_cast<size_t>(to - from));
    }
}

void showBands(Framebuffer* fb, int y, uint32_t bits)
{
    copyBands(fb, fb->screen, fb->work, y, bits);
    copyBands(fb, fb->shown, fb->work, y, bits);
    const long row = static_cast<long>(y) * fb->lineLength;
    const long rowEnd = std::min<long>(row + fb->lineLength, fb->size);
    const long band = (1L << fb->bandShift) * fb->bytesPerPixel;
    unsigned long long n = 0;
    for (uint32_t b = bits; b; b &= b - 1) {
        const long from = row + std::countr_zero(b) * band;
        n += static_cast<unsigned long long>(std::max(0L, std::min(from + band, rowEnd) - from));
    }
    fb->bytesShown.fetch_add(n, relaxed);
}

// Only the bands drawn since the last restore differ from the background; a new
// background is copied whole. The marks are taken before the copy, so a pixel drawn by
// another thread meanwhile is either copied over or marked again, never lost.
void restoreNow(Framebuffer* fb)
{
    if (fb->backgroundNew.exchange(false)) {
        for (int y = 0; y < fb->height; ++y)
            fb->drawnBands[y].store(0, relaxed);
        std::memcpy(fb->work, fb->background, static_cast<size_t>(fb->size));
        for (int y = 0; y < fb->height; ++y)
            fb->restoredBands[y].store(kAllBands, relaxed);
        return;
    }
    for (int y = 0; y < fb->height; ++y) {
        if (fb->drawnBands[y].load(relaxed) == 0)
            continue;
        const uint32_t bits = fb->drawnBands[y].exchange(0, relaxed);
        copyBands(fb, fb->work, fb->background, y, bits);
        fb->restoredBands[y].fetch_or(bits, relaxed);  // restored: the screen still shows the drawing
    }
}

// Only the bands drawn since the last restore, or restored since the last realise, can
// differ from the screen.
void realizeNow(Framebuffer* fb)
{
    for (int y = 0; y < fb->height; ++y) {
        uint32_t bits = fb->drawnBands[y].load(relaxed);
        if (fb->restoredBands[y].load(relaxed) != 0)
            bits |= fb->restoredBands[y].exchange(0, relaxed);
        if (bits)
            showBands(fb, y, bits);
    }
}
} // namespace gfx

Framebuffer* fbInit()
{
    // Hide the text console's cursor, which would otherwise blink over the picture.
    shellRun("/bin/echo -e -n '\x1b[?25l' >/dev/tty0");
    auto* fb = new (std::nothrow) Framebuffer();
    if (!fb) {
        logSys(LOG_ERR, "Unable to allocate framebuffer structure");
        return nullptr;
    }
    if (installRoot().empty())
        return openBoardDevice(fb);
    return openVirtualDevice(fb);
}

Framebuffer* fbCreate(int width, int height, int bitsPerPixel)
{
    int bpp = bytesForBits(bitsPerPixel);
    if (bpp == 0 || width <= 0 || height <= 0 || width > 65535 || height > 65535 ||
        !screenFits(width, height, bitsPerPixel))
        return nullptr;
    auto* fb = new Framebuffer();
    fb->width = static_cast<uint16_t>(width);
    fb->height = static_cast<uint16_t>(height);
    fb->bytesPerPixel = bpp;
    fb->lineLength = width * bpp;
    fb->size = static_cast<int>(screenBytes(width, height, bitsPerPixel));
    size_t n = static_cast<size_t>(fb->size);
    fb->screen = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    fb->work = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    fb->background = static_cast<uint8_t*>(std::calloc(n ? n : 1, 1));
    fb->ownsScreen = true;
    if (!fb->screen || !fb->work || !fb->background || !allocBands(fb)) {
        fbFree(fb);
        return nullptr;
    }
    return fb;
}

void fbFree(Framebuffer* fb)
{
    if (!fb)
        return;
    if (fb->ownsScreen)
        std::free(fb->screen);
    else if (fb->screen)
        munmap(fb->screen, fb->mapLength);
    std::free(fb->work);
    std::free(fb->background);
    std::free(fb->shown);
    gfx::freeFrames(fb);
    delete[] fb->drawnBands;
    delete[] fb->restoredBands;
    closeFd(fb->fd);
    delete fb;
}

void fbSetBack(Framebuffer* fb)
{
    if (!fb || fb->size <= 0)
        return;
    gfx::restoreNow(fb);
    if (gfx::recording(fb))
        gfx::forgetRecorded(fb);
    else
        gfx::drewDirectly(fb);
}

void fbRealize(Framebuffer* fb)
{
    if (!fb || fb->size <= 0 || gfx::recording(fb))
        return;
    gfx::realizeNow(fb);
}

void fbMarkDrawn(Framebuffer* fb, int x0, int y0, int x1, int y1)
{
    if (!fb || fb->size <= 0)
        return;
    x0 = std::max(x0, 0);
    y0 = std::max(y0, 0);
    x1 = std::min<int>(x1, fb->width);
    y1 = std::min<int>(y1, fb->height);
    if (x1 <= x0 || y1 <= y0)
        return;
    const uint32_t bits = gfx::bandBits(fb->bandShift, x0, x1);
    for (int y = y0; y < y1; ++y)
        markRow(fb, y, bits);
    gfx::drewDirectly(fb);
}

void fbBackgroundChanged(Framebuffer* fb)
{
    if (fb)
        fb->backgroundNew.store(true);
}

void fbPutPixel(const Framebuffer* fb, uint8_t* buffer, long o, uint8_t red, uint8_t green, uint8_t blue)
{
    uint8_t* p = buffer + o;
    if (fb->bytesPerPixel == 4) {
        p[0] = blue;
        p[1] = green;
        p[2] = red;
        p[3] = 0;
    } else if (fb->bytesPerPixel == 2) {
        p[0] = static_cast<uint8_t>(((green >> 2) & 7) << 5 | blue >> 3);
        p[1] = static_cast<uint8_t>((red & 0xF8) | green >> 5);
    }
}

void DrawHorizontalLine(int x0, int y, int x1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb)
{
    if (!fb || x1 <= x0 || y < 0 || y >= fb->height)
        return;
    if (gfx::recording(fb)) {
        gfx::recordHLine(fb, x0, y, x1, red, green, blue);
        return;
    }
    gfx::drewDirectly(fb);
    gfx::hlineNow(x0, y, x1, red, green, blue, fb, nullptr);
}

namespace {
// One run of a single pixel pattern, pixels from .. to-1 of row y (inside the buffer).
void fillRun(Framebuffer* fb, long row, int from, int to, uint8_t red, uint8_t green, uint8_t blue)
{
    // Write the pattern whole instead of pixel by pixel (the button bar and the alarm
    // boxes fill some 80 000 pixels a frame).
    uint8_t* p = fb->work + row + static_cast<long>(from) * fb->bytesPerPixel;
    const long n = to - from;
    if (fb->bytesPerPixel == 4) {
        const uint8_t bytes[4] = {blue, green, red, 0};
        uint32_t pattern;
        std::memcpy(&pattern, bytes, 4);
        uint32_t run[64];
        std::fill_n(run, 64, pattern);
        long i = 0;
        for (; i + 64 <= n; i += 64)
            std::memcpy(p + 4 * i, run, sizeof run);
        std::memcpy(p + 4 * i, run, static_cast<size_t>(n - i) * 4);
    } else if (fb->bytesPerPixel == 2) {
        uint8_t pattern[2];
        fbPutPixel(fb, pattern, 0, red, green, blue);
        for (long i = 0; i < n; ++i)
            std::memcpy(p + 2 * i, pattern, 2);
    }
}
} // namespace

namespace gfx {
void hlineNow(int x0, int y, int x1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb, Clip clip)
{
    if (x1 <= x0 || y < 0 || y >= fb->height)
        return;
    int from = x0 < 0 ? 0 : x0;
    int to = x1 > fb->width ? fb->width : x1;
    long row = static_cast<long>(y) * fb->lineLength;
    // At 4, 5 or 15 bits per pixel the buffer (width x height x bits / 8) ends before the
    // last rows of whole-byte pixels: those pixels are off the buffer too.
    const long last = static_cast<long>(fb->size) - fb->bytesPerPixel;
    if (from >= to || row + static_cast<long>(from) * fb->bytesPerPixel > last)
        return;
    to = static_cast<int>(std::min<long>(to, (last - row) / fb->bytesPerPixel + 1));
    const uint32_t bits = gfx::bandBits(fb->bandShift, from, to);
    if (!clip) {
        fillRun(fb, row, from, to, red, green, blue);
        markRow(fb, y, bits);
        return;
    }
    uint32_t kept = bits & clip[y];
    if (!kept)
        return;
    markRow(fb, y, kept);
    while (kept) {
        const int first = std::countr_zero(kept);
        const int n = std::countr_one(kept >> first);
        kept = n == kBands ? 0 : kept & ~(((1u << n) - 1u) << first);
        fillRun(fb, row, std::max(from, first << fb->bandShift), std::min(to, (first + n) << fb->bandShift), red,
                green, blue);
    }
}

// The bands a line wrote in its current row are marked when it leaves the row and at its end.
void lineNow(int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb, Clip clip)
{
    long row = -1;
    uint32_t bits = 0;
    walkLine(layoutOf(fb), x0, y0, x1, y1, [&](long o, int x, int y) {
        const uint32_t bit = 1u << (x >> fb->bandShift);
        if (clip && !(clip[y] & bit))
            return;
        fbPutPixel(fb, fb->work, o, red, green, blue);
        if (y != row) {
            if (row >= 0)
                markRow(fb, row, bits);
            row = y;
            bits = bit;
        } else {
            bits |= bit;
        }
    });
    if (row >= 0)
        markRow(fb, row, bits);
}
} // namespace gfx

void DrawLine(int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb)
{
    if (!fb || (x0 == x1 && y0 == y1))
        return;
    if (gfx::recording(fb)) {
        gfx::recordLine(fb, x0, y0, x1, y1, red, green, blue);
        return;
    }
    gfx::drewDirectly(fb);
    gfx::lineNow(x0, y0, x1, y1, red, green, blue, fb, nullptr);
}

void DrawRect(works* w, int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue)
{
    if (!w)
        return;
    Framebuffer* fb = w->ui.fb;
    if (!fb)
        return;
    // A vertical edge off the screen is skipped whole; on the screen it is an ordinary
    // line, which already stops where it leaves the buffer at the top or bottom.
    if (x0 >= 0 && x0 < fb->width)
        DrawLine(x0, y0, x0, y1, red, green, blue, fb);
    if (x1 >= 0 && x1 < fb->width)
        DrawLine(x1, y0, x1, y1, red, green, blue, fb);
    DrawHorizontalLine(x0, y0, x1, red, green, blue, fb);
    DrawHorizontalLine(x0, y1, x1, red, green, blue, fb);
}
