// Font slots, glyph rendering with FreeType and blending into the work buffer.
#include "gfx/text.h"

#include "gfx/framebuffer.h"
#include "gfx/utf8.h"
#include "platform/log.h"
#include "platform/root.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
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

// Blends one glyph bitmap whose top-left pixel lands on (left, top). Only the part of
// the bitmap that falls on the screen is visited.
void blit(const Glyph& g, int left, int top, uint8_t red, uint8_t green, uint8_t blue, Framebuffer* fb)
{
    const int bpp = fb->bytesPerPixel;
    if (bpp != 4 && bpp != 2)
        return;
    const long c0 = left < 0 ? -static_cast<long>(left) : 0;
    const long c1 = std::min<long>(g.pitch, static_cast<long>(fb->width) - left);
    const long r0 = top < 0 ? -static_cast<long>(top) : 0;
    const long r1 = std::min<long>(g.rows, static_cast<long>(fb->height) - top);
    for (long r = r0; r < r1; ++r) {
        const uint8_t* src = g.bitmap.data() + static_cast<size_t>(r) * g.pitch;
        const long row = (static_cast<long>(top) + r) * fb->lineLength;
        for (long c = c0; c < c1; ++c) {
            const long o = row + (static_cast<long>(left) + c) * bpp;
            if (o < 0 || o + bpp - 1 >= fb->size)
                continue;
            const uint8_t a = src[c];
            uint8_t* p = fb->work + o;
            if (bpp == 4) {
                // Coverage 0 keeps the colour and 255 gives the colour itself: the same
                // result as the general blend, without its arithmetic.
                if (a == 0) {
                    p[3] = 0;
                } else if (a == 255) {
                    p[0] = blue;
                    p[1] = green;
                    p[2] = red;
                    p[3] = 0;
                } else {
                    p[0] = blend(p[0], blue, a);
                    p[1] = blend(p[1], green, a);
                    p[2] = blend(p[2], red, a);
                    p[3] = 0;
                }
            } else {
                // A 16-bit screen: the same blend on the pixel's own components.
                const unsigned v = p[0] | p[1] << 8;
                const uint8_t oldR = static_cast<uint8_t>((v >> 11 & 0x1F) << 3);
                const uint8_t oldG = static_cast<uint8_t>((v >> 5 & 0x3F) << 2);
                const uint8_t oldB = static_cast<uint8_t>((v & 0x1F) << 3);
                fbPutPixel(fb, fb->work, o, blend(oldR, red, a), blend(oldG, green, a), blend(oldB, blue, a));
            }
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

void putString(int slotIndex, int x, int y, const char* text, uint8_t red, uint8_t green, uint8_t blue,
               Framebuffer* fb)
{
    if (!fb || !text || slotIndex < 0 || slotIndex >= kFontSlots)
        return;
    std::lock_guard<std::mutex> g(slotState[slotIndex].lock);
    if (!usable(slotIndex))
        return;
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
            blit(gl, static_cast<int>(left), static_cast<int>(top), red, green, blue, fb);
        pen.x += gl.advanceX;
        pen.y += gl.advanceY;
    }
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

void TTFUnloadAll()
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
