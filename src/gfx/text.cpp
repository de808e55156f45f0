// Font slots, glyph rendering with FreeType and blending into the work buffer.
#include "gfx/text.h"

#include "gfx/drawing.h"
#include "gfx/framebuffer.h"
#include "gfx/utf8.h"
#include "platform/log.h"
#include "platform/root.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <bit>
#include <climits>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace {
FT_Library library = nullptr;
FT_Face face[kFontSlots] = {};
FT_GlyphSlot slot[kFontSlots] = {};
int fontSize[kFontSlots] = {};

std::mutex loadLock;  // the library itself and the face table while a face is loaded

// One rendered glyph as putString uses it: the untransformed metrics that place it, the
// advance and the coverage bitmap (rows x pitch bytes).
struct Glyph {
    bool ok = false;
    FT_Pos advanceX = 0, advanceY = 0;
    FT_Pos height = 0, bearingY = 0;
    int rows = 0, pitch = 0;
    std::vector<uint8_t> bitmap;
};

// A FreeType face is not safe to use from two threads at once, and loading a glyph
// overwrites the slot's bitmap: each slot has its own lock, taken for a whole string.
struct SlotState {
    std::mutex lock;
    std::unordered_map<uint64_t, Glyph> cache;
};
SlotState slotState[kFontSlots];
std::atomic<bool> cacheOn{true};

// The rasterised glyph depends on the pen's sub-pixel phase only, never on its whole
// pixels, so the phase is part of the key.
uint64_t cacheKey(uint32_t codePoint, FT_Pos penX, FT_Pos penY)
{
    return static_cast<uint64_t>(codePoint) << 12 | static_cast<uint64_t>(penX & 63) << 6 |
           static_cast<uint64_t>(penY & 63);
}

// Loads and renders one character with the pen as the face's translation.
void render(int s, uint32_t codePoint, FT_Vector pen, Glyph& g)
{
    FT_Matrix matrix{0x10000, 0, 0, 0x10000};
    FT_Set_Transform(face[s], &matrix, &pen);
    g.ok = FT_Load_Char(face[s], codePoint, FT_LOAD_RENDER) == 0;
    if (!g.ok)
        return;
    FT_GlyphSlot gs = slot[s];
    g.advanceX = gs->advance.x;
    g.advanceY = gs->advance.y;
    g.height = gs->metrics.height;
    g.bearingY = gs->metrics.horiBearingY;
    g.rows = static_cast<int>(gs->bitmap.rows);
    g.pitch = gs->bitmap.pitch < 0 ? -gs->bitmap.pitch : gs->bitmap.pitch;
    size_t n = static_cast<size_t>(g.rows) * static_cast<size_t>(g.pitch);
    if (gs->bitmap.buffer && n)
        g.bitmap.assign(gs->bitmap.buffer, gs->bitmap.buffer + n);
    else
        g.bitmap.clear();
}

// The glyph for a character at a pen position, from the cache or freshly rendered into
// `scratch`.
const Glyph& glyphAt(int s, uint32_t codePoint, FT_Vector pen, Glyph& scratch)
{
    if (!cacheOn.load(std::memory_order_relaxed)) {
        render(s, codePoint, pen, scratch);
        return scratch;
    }
    auto& cache = slotState[s].cache;
    uint64_t key = cacheKey(codePoint, pen.x, pen.y);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    Glyph& g = cache[key];
    render(s, codePoint, pen, g);
    return g;
}

// Coverage-weighted mean of the old colour and the text colour, rounded. (ANDing the
// component with the coverage instead would give coloured text bright and dark specks
// along its anti-aliased edges.)
uint8_t blend(uint8_t old, uint8_t component, uint8_t alpha)
{
    return static_cast<uint8_t>(((255 - alpha) * old + alpha * component + 127) / 255);
}

// The same blend on a whole blue, green, red, pad pixel (pad cleared), two channels per
// multiplication: blue and red share one 32-bit word in 16-bit lanes. Every lane stays
// below 65 535, where (x + 1 + ((x + 1) >> 8)) >> 8 is exactly x / 255, so the result is
// byte for byte that of blend(); coverage 0 keeps the pixel and 255 gives the colour.
inline uint32_t blendPixel(uint32_t old, uint32_t colourRB, uint32_t colourG, uint32_t alpha)
{
    const uint32_t k = 255 - alpha;
    uint32_t rb = (old & 0x00FF00FF) * k + colourRB * alpha + 0x00800080;  // + 127 + 1 per lane
    uint32_t g = (old >> 8 & 0xFF) * k + colourG * alpha + 0x80;
    rb = (rb + (rb >> 8 & 0x00FF00FF)) >> 8 & 0x00FF00FF;
    g = (g + (g >> 8)) >> 8 & 0xFF;
    return rb | g << 8;
}

// Two pixels at a time, the same arithmetic in eight 16-bit lanes (blue, green, red,
// pad per pixel; the pad lanes come out as 0).
typedef uint8_t U8x8 __attribute__((vector_size(8)));
typedef uint16_t U16x8 __attribute__((vector_size(16)));

inline void blendTwo(uint8_t* pixels, const uint8_t* coverage, const U16x8& colour)
{
    U8x8 bytes;
    std::memcpy(&bytes, pixels, sizeof bytes);
    const U16x8 old = __builtin_convertvector(bytes, U16x8);
    const uint16_t a0 = coverage[0], a1 = coverage[1];
    const U16x8 a = {a0, a0, a0, 0, a1, a1, a1, 0};
    const U16x8 full = {255, 255, 255, 0, 255, 255, 255, 0};
    U16x8 x = old * (full - a) + colour * a + 128;
    x = (x + (x >> 8)) >> 8;
    bytes = __builtin_convertvector(x, U8x8);
    std::memcpy(pixels, &bytes, sizeof bytes);
}

// Blends columns c .. end-1 of one bitmap row into the pixels at `base`.
void blendRow(uint8_t* base, const uint8_t* src, long c, long end, int bpp, uint8_t red, uint8_t green,
              uint8_t blue, const Framebuffer* fb)
{
    if (bpp == 4) {
        const uint32_t colourRB = static_cast<uint32_t>(red) << 16 | blue, colourG = green;
        const U16x8 colour2 = {blue, green, red, 0, blue, green, red, 0};
        for (; c + 2 <= end; c += 2) {
            if (src[c] | src[c + 1]) {
                blendTwo(base + 4 * c, src + c, colour2);
            } else {
                // Nothing to blend (most of a glyph box): only the pad bytes change.
                base[4 * c + 3] = 0;
                base[4 * c + 7] = 0;
            }
        }
        for (; c < end; ++c) {
            uint32_t v;
            std::memcpy(&v, base + 4 * c, 4);
            v = blendPixel(v, colourRB, colourG, src[c]);
            std::memcpy(base + 4 * c, &v, 4);
        }
        return;
    }
    // A 16-bit screen: the same blend on the pixel's own components.
    for (; c < end; ++c) {
        const uint8_t a = src[c];
        uint8_t* p = base + 2 * c;
        const unsigned v = p[0] | p[1] << 8;
        const uint8_t oldR = static_cast<uint8_t>((v >> 11 & 0x1F) << 3);
        const uint8_t oldG = static_cast<uint8_t>((v >> 5 & 0x3F) << 2);
        const uint8_t oldB = static_cast<uint8_t>((v & 0x1F) << 3);
        fbPutPixel(fb, p, 0, blend(oldR, red, a), blend(oldG, green, a), blend(oldB, blue, a));
    }
}

// Blends one glyph bitmap whose top-left pixel lands on (left, top). Only the part of
// the bitmap that falls on the screen (and inside the buffer), and inside the clip when
// there is one, is visited.
void blit(const Glyph& g, int left, int top, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb,
          gfx::Clip clip)
{
    const int bpp = fb->bytesPerPixel;
    if (bpp != 4 && bpp != 2)
        return;
    const long c0 = left < 0 ? -static_cast<long>(left) : 0;
    const long c1 = std::min<long>(g.pitch, static_cast<long>(fb->width) - left);
    const long r0 = top < 0 ? -static_cast<long>(top) : 0;
    const long r1 = std::min<long>(g.rows, static_cast<long>(fb->height) - top);
    const long lastPixel = (static_cast<long>(fb->size) - bpp) / bpp;  // pixel index of the buffer's end
    for (long r = r0; r < r1; ++r) {
        const uint8_t* src = g.bitmap.data() + static_cast<size_t>(r) * g.pitch;
        const long y = static_cast<long>(top) + r;
        const long row = y * fb->lineLength;
        // The last column of this row whose pixel lies wholly inside the buffer.
        const long end = std::min<long>(c1, lastPixel - y * fb->width - left + 1);
        uint8_t* base = fb->work + row + static_cast<long>(left) * bpp;
        if (!clip) {
            blendRow(base, src, c0, end, bpp, red, green, blue, fb);
            continue;
        }
        if (end <= c0)
            continue;
        // Band by band of the clip, in the bitmap's own columns.
        uint32_t kept = clip[y] & gfx::bandBits(fb->bandShift, static_cast<int>(left + c0), static_cast<int>(left + end));
        while (kept) {
            const int first = std::countr_zero(kept);
            const int n = std::countr_one(kept >> first);
            kept = n == gfx::kBands ? 0 : kept & ~(((1u << n) - 1u) << first);
            const long from = std::max<long>(c0, (static_cast<long>(first) << fb->bandShift) - left);
            const long to = std::min<long>(end, (static_cast<long>(first + n) << fb->bandShift) - left);
            if (from < to)
                blendRow(base, src, from, to, bpp, red, green, blue, fb);
        }
    }
}

bool usable(int s)
{
    return s >= 0 && s < kFontSlots && face[s] != nullptr;
}
} // namespace

void TTFLoad(const char* fileName, int pixelSize, int slotIndex)
{
    if (!fileName || slotIndex < 0 || slotIndex >= kFontSlots)
        return;
    std::lock_guard<std::mutex> g(loadLock);
    std::lock_guard<std::mutex> s(slotState[slotIndex].lock);
    logSys(LOG_INFO, "Iinitializing FreeType");
    // One library for all faces: a second one per call would only leak.
    if (!library && FT_Init_FreeType(&library) != 0) {
        library = nullptr;
        logSys(LOG_ERR, "Error initializing FreeType");
        return;
    }
    if (face[slotIndex]) {
        FT_Done_Face(face[slotIndex]);
        face[slotIndex] = nullptr;
        slot[slotIndex] = nullptr;
        fontSize[slotIndex] = 0;
    }
    slotState[slotIndex].cache.clear();
    logSys(LOG_INFO, "Loading face: filename=%s", fileName);
    FT_Face f = nullptr;
    FT_Error err = FT_New_Face(library, rootPath(fileName).c_str(), 0, &f);
    if (err == FT_Err_Unknown_File_Format) {
        logSys(LOG_ERR, "FreeType: file format not supported");
        return;
    }
    if (err) {
        logSys(LOG_ERR, "FreeType: file error");
        return;
    }
    logSys(LOG_INFO, "Face loaded");
    if (FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(pixelSize < 0 ? 0 : pixelSize)) != 0)
        logSys(LOG_ERR, "Error Setting Pixel Size");
    logSys(LOG_INFO, "Pixel size sat");
    face[slotIndex] = f;
    slot[slotIndex] = f->glyph;
    fontSize[slotIndex] = pixelSize;
}

namespace {
// Lays the string out glyph by glyph from its pen position: visit(glyph, left, top) for
// every glyph that has a bitmap position in reach, in order.
template <class Visit>
void layOut(int slotIndex, int x, int y, const char* text, Visit&& visit)
{
    FT_Vector pen{static_cast<FT_Pos>(x) * 64, static_cast<FT_Pos>(y) * 64};
    const size_t length = std::strlen(text);
    size_t position = 0;
    int valid;
    uint32_t codePoint;
    Glyph scratch;
    while (utf8_get_next_char(text, length, &position, &valid, &codePoint) != -1) {
        const Glyph& gl = glyphAt(slotIndex, codePoint, pen, scratch);
        if (!gl.ok)
            continue;
        const long left = pen.x / 64;
        const long bottom = (pen.y + gl.height - gl.bearingY) / 64;
        const long top = bottom - (gl.rows - 1);
        if (left > -(1L << 30) && left < (1L << 30) && top > -(1L << 30) && top < (1L << 30))
            visit(gl, left, top);
        pen.x += gl.advanceX;
        pen.y += gl.advanceY;
    }
}

// The box of every glyph, clipped to the screen.
struct GlyphBox {
    long x0 = LONG_MAX, y0 = LONG_MAX, x1 = LONG_MIN, y1 = LONG_MIN;
    void add(const Glyph& gl, long left, long top)
    {
        x0 = std::min(x0, left);
        y0 = std::min(y0, top);
        x1 = std::max(x1, left + static_cast<long>(gl.pitch));
        y1 = std::max(y1, top + static_cast<long>(gl.rows));
    }
    gfx::Box onScreen(const Framebuffer* fb) const
    {
        if (x0 >= x1 || y0 >= y1)
            return {};
        return {static_cast<int>(std::max(x0, 0L)), static_cast<int>(std::max(y0, 0L)),
                static_cast<int>(std::min<long>(x1, fb->width)), static_cast<int>(std::min<long>(y1, fb->height))};
    }
};
} // namespace

namespace gfx {
void textNow(int slotIndex, int x, int y, const char* text, uint8_t red, uint8_t green, uint8_t blue,
             Framebuffer* fb, Clip clip)
{
    if (!text || slotIndex < 0 || slotIndex >= kFontSlots)
        return;
    std::lock_guard<std::mutex> g(slotState[slotIndex].lock);
    if (!usable(slotIndex))
        return;
    // The box of every glyph drawn, marked for the frame copies once the string is down.
    GlyphBox box;
    layOut(slotIndex, x, y, text, [&](const Glyph& gl, long left, long top) {
        blit(gl, static_cast<int>(left), static_cast<int>(top), red, green, blue, fb, clip);
        box.add(gl, left, top);
    });
    const Box b = box.onScreen(fb);
    if (b.empty())
        return;
    const uint32_t bits = bandBits(fb->bandShift, b.x0, b.x1);
    for (int r = b.y0; r < b.y1; ++r)
        if (const uint32_t kept = clip ? bits & clip[r] : bits)
            markRow(fb, r, kept);
}

Box textBox(int slotIndex, int x, int y, const char* text, const Framebuffer* fb)
{
    if (!text || slotIndex < 0 || slotIndex >= kFontSlots)
        return {};
    std::lock_guard<std::mutex> g(slotState[slotIndex].lock);
    if (!usable(slotIndex))
        return {};
    GlyphBox box;
    layOut(slotIndex, x, y, text, [&](const Glyph& gl, long left, long top) { box.add(gl, left, top); });
    return box.onScreen(fb);
}
} // namespace gfx

void putString(int slotIndex, int x, int y, const char* text, uint8_t red, uint8_t green, uint8_t blue,
               Framebuffer* fb)
{
    if (!fb || !text || slotIndex < 0 || slotIndex >= kFontSlots)
        return;
    if (gfx::recording(fb)) {
        gfx::recordText(fb, slotIndex, x, y, text, red, green, blue);
        return;
    }
    gfx::drewDirectly(fb);
    gfx::textNow(slotIndex, x, y, text, red, green, blue, fb, nullptr);
}

int getStringSpace(int slotIndex, const char* text)
{
    if (!text || slotIndex < 0 || slotIndex >= kFontSlots)
        return 0;
    std::lock_guard<std::mutex> g(slotState[slotIndex].lock);
    if (!usable(slotIndex))
        return 0;
    const size_t length = std::strlen(text);
    size_t position = 0;
    int valid;
    uint32_t codePoint;
    FT_Pos total = 0;
    Glyph scratch;
    // The advance does not depend on where the glyph lands, so the pen stays at the
    // origin and every character is looked up as if drawn there.
    const FT_Vector origin{0, 0};
    while (utf8_get_next_char(text, length, &position, &valid, &codePoint) != -1) {
        const Glyph& gl = glyphAt(slotIndex, codePoint, origin, scratch);
        if (gl.ok)
            total += gl.advanceX;
    }
    return static_cast<int>(total / 64);
}

int fontSizeOf(int slotIndex)
{
    if (slotIndex < 0 || slotIndex >= kFontSlots)
        return 0;
    std::lock_guard<std::mutex> g(slotState[slotIndex].lock);
    return face[slotIndex] ? fontSize[slotIndex] : 0;
}

void textCacheEnable(bool on)
{
    cacheOn.store(on);
}

void ttfUnloadAll()
{
    std::lock_guard<std::mutex> g(loadLock);
    for (int i = 0; i < kFontSlots; ++i) {
        std::lock_guard<std::mutex> s(slotState[i].lock);
        if (face[i])
            FT_Done_Face(face[i]);
        face[i] = nullptr;
        slot[i] = nullptr;
        fontSize[i] = 0;
        slotState[i].cache.clear();
    }
}
