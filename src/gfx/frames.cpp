// Retained frames: what a frame draws is recorded, compared with what the previous frame
// drew, and only where the two differ is the picture composed again and shown.
//
// Why the result is the picture a whole frame would give: a pixel outside the damage
// (the pixels every added, removed or changed drawing may write) is written by the same
// drawings in both frames, in the same order, over the same background, so it is the same;
// inside the damage the background is restored and every drawing that reaches there is
// drawn again in order, held to the damage.
#include "gfx/drawing.h"
#include "gfx/framebuffer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

enum class Kind : uint8_t { HLine, Line, Text };

// One drawing call as it was made: its kind, colour and coordinates (a line's two end
// points, a run's x0, y, x1, a string's pen position and slot), its string, and the
// screen rectangle it may write, once worked out.
struct Op {
    Kind kind{};
    uint8_t red{}, green{}, blue{};
    int slot{};
    int c[4]{};
    uint32_t text{}, length{};
    gfx::Box box{};
};

struct List {
    std::vector<Op> ops;
    std::string text;  // the strings, each followed by a NUL
    void clear()
    {
        ops.clear();
        text.clear();
    }
    const char* str(const Op& op) const { return text.data() + op.text; }
};

bool same(const List& a, const Op& x, const List& b, const Op& y)
{
    return x.kind == y.kind && x.red == y.red && x.green == y.green && x.blue == y.blue && x.slot == y.slot &&
           std::memcmp(x.c, y.c, sizeof x.c) == 0 && x.length == y.length &&
           std::memcmp(a.str(x), b.str(y), x.length) == 0;
}

thread_local Framebuffer* tRecording = nullptr;
thread_local int tDepth = 0;  // frames begun inside the one being recorded
} // namespace

// The record of the frame shown and of the frame being composed, and the damage of the
// frame being finished: per row the bands to compose again, rows y0 .. y1-1 touched.
struct Frames {
    List last, next;
    bool valid = false;  // the work buffer is the background with `last` drawn over it
    bool redo = false;   // this frame restored the background meanwhile: compose it whole
    std::atomic<bool> open{false};
    std::vector<uint32_t> damage;
    int y0 = 0, y1 = 0;

    void touch(int y, uint32_t bits)
    {
        if (!bits)
            return;
        if (y0 >= y1) {
            y0 = y;
            y1 = y + 1;
        } else {
            y0 = std::min(y0, y);
            y1 = std::max(y1, y + 1);
        }
        damage[static_cast<size_t>(y)] |= bits;
    }
};

namespace {
Frames& framesOf(Framebuffer* fb)
{
    if (!fb->frames) {
        fb->frames = new Frames();
        fb->frames->damage.assign(fb->height, 0);
    }
    return *fb->frames;
}

Op& record(Framebuffer* fb, Kind kind, uint8_t red, uint8_t green, uint8_t blue)
{
    List& l = fb->frames->next;
    Op& op = l.ops.emplace_back();
    op.kind = kind;
    op.red = red;
    op.green = green;
    op.blue = blue;
    return op;
}

// The pixels of a run that lie on the screen and inside the buffer (the primitive's own
// clipping).
gfx::Box runBox(const Framebuffer* fb, const Op& op)
{
    const int y = op.c[1];
    int from = std::max(op.c[0], 0);
    int to = std::min<int>(op.c[2], fb->width);
    const long row = static_cast<long>(y) * fb->lineLength;
    const long last = static_cast<long>(fb->size) - fb->bytesPerPixel;
    if (from >= to || row + static_cast<long>(from) * fb->bytesPerPixel > last)
        return {};
    to = static_cast<int>(std::min<long>(to, (last - row) / fb->bytesPerPixel + 1));
    return {from, y, to, y + 1};
}

void workOutBox(const Framebuffer* fb, const List& l, Op& op)
{
    switch (op.kind) {
    case Kind::HLine:
        op.box = runBox(fb, op);
        break;
    case Kind::Text:
        op.box = gfx::textBox(op.slot, op.c[0], op.c[1], l.str(op), fb);
        break;
    case Kind::Line: {
        gfx::Box b{fb->width, fb->height, 0, 0};
        gfx::walkLine(gfx::layoutOf(fb), op.c[0], op.c[1], op.c[2], op.c[3], [&](long, int x, int y) {
            b.x0 = std::min(b.x0, x);
            b.y0 = std::min(b.y0, y);
            b.x1 = std::max(b.x1, x + 1);
            b.y1 = std::max(b.y1, y + 1);
        });
        op.box = b.empty() ? gfx::Box{} : b;
        break;
    }
    }
}

// What the drawing may write, into the damage: a line pixel by pixel, the others whole.
void addDamage(const Framebuffer* fb, Frames& f, const Op& op)
{
    if (op.box.empty())
        return;
    if (op.kind == Kind::Line) {
        gfx::walkLine(gfx::layoutOf(fb), op.c[0], op.c[1], op.c[2], op.c[3],
                      [&](long, int x, int y) { f.touch(y, 1u << (x >> fb->bandShift)); });
        return;
    }
    const uint32_t bits = gfx::bandBits(fb->bandShift, op.box.x0, op.box.x1);
    for (int y = op.box.y0; y < op.box.y1; ++y)
        f.touch(y, bits);
}

bool reachesDamage(const Framebuffer* fb, const Frames& f, const Op& op)
{
    if (op.box.empty() || op.box.y1 <= f.y0 || op.box.y0 >= f.y1)
        return false;
    const uint32_t bits = gfx::bandBits(fb->bandShift, op.box.x0, op.box.x1);
    for (int y = std::max(op.box.y0, f.y0), end = std::min(op.box.y1, f.y1); y < end; ++y)
        if (f.damage[static_cast<size_t>(y)] & bits)
            return true;
    return false;
}

void draw(Framebuffer* fb, const List& l, const Op& op, gfx::Clip clip)
{
    switch (op.kind) {
    case Kind::HLine:
        gfx::hlineNow(op.c[0], op.c[1], op.c[2], op.red, op.green, op.blue, fb, clip);
        break;
    case Kind::Line:
        gfx::lineNow(op.c[0], op.c[1], op.c[2], op.c[3], op.red, op.green, op.blue, fb, clip);
        break;
    case Kind::Text:
        gfx::textNow(op.slot, op.c[0], op.c[1], l.str(op), op.red, op.green, op.blue, fb, clip);
        break;
    }
}

// Copies to the device memory, within the bands of row y, only the pixels that differ
// from what it shows; runs of different pixels a few pixels apart go as one block.
void showDifferences(Framebuffer* fb, int y, uint32_t bits)
{
    constexpr long kJoin = 4;  // pixels
    const long bpp = fb->bytesPerPixel;
    const long row = static_cast<long>(y) * fb->lineLength;
    const long rowEnd = std::min<long>(row + fb->lineLength, fb->size);
    const long bandPixels = 1L << fb->bandShift;
    unsigned long long copied = 0;
    auto copy = [&](long from, long to) {  // byte offsets
        std::memcpy(fb->screen + from, fb->work + from, static_cast<size_t>(to - from));
        std::memcpy(fb->shown + from, fb->work + from, static_cast<size_t>(to - from));
        copied += static_cast<unsigned long long>(to - from);
    };
    while (bits) {
        const int first = std::countr_zero(bits);
        const int n = std::countr_one(bits >> first);
        bits = n == gfx::kBands ? 0 : bits & ~(((1u << n) - 1u) << first);
        const long from = row + first * bandPixels * bpp;
        const long to = std::min<long>(row + (first + n) * bandPixels * bpp, rowEnd);
        long runStart = -1, runEnd = -1;
        for (long o = from; o + bpp <= to; o += bpp) {
            if (std::memcmp(fb->work + o, fb->shown + o, static_cast<size_t>(bpp)) == 0)
                continue;
            if (runStart >= 0 && o - runEnd > kJoin * bpp) {
                copy(runStart, runEnd);
                runStart = -1;
            }
            if (runStart < 0)
                runStart = o;
            runEnd = o + bpp;
        }
        if (runStart >= 0)
            copy(runStart, runEnd);
    }
    if (copied)
        fb->bytesShown.fetch_add(copied, relaxed);
}

// The frame composed as fbSetBack, the drawing and fbRealize would.
void composeWhole(Framebuffer* fb, Frames& f)
{
    gfx::restoreNow(fb);
    for (Op& op : f.next.ops) {
        workOutBox(fb, f.next, op);
        draw(fb, f.next, op, nullptr);
    }
    gfx::realizeNow(fb);
}

void composeChanges(Framebuffer* fb, Frames& f)
{
    // A restore since the last frame (there should be none: it makes the frame whole).
    for (int y = 0; y < fb->height; ++y)
        if (fb->restoredBands[y].load(relaxed) != 0)
            f.touch(y, fb->restoredBands[y].exchange(0, relaxed));
    const size_t was = f.last.ops.size(), now = f.next.ops.size();
    for (size_t i = 0; i < std::max(was, now); ++i) {
        if (i < was && i < now && same(f.last, f.last.ops[i], f.next, f.next.ops[i])) {
            f.next.ops[i].box = f.last.ops[i].box;
            continue;
        }
        if (i < was)
            addDamage(fb, f, f.last.ops[i]);
        if (i < now) {
            workOutBox(fb, f.next, f.next.ops[i]);
            addDamage(fb, f, f.next.ops[i]);
        }
    }
    if (f.y0 >= f.y1)
        return;
    for (int y = f.y0; y < f.y1; ++y)
        if (const uint32_t bits = f.damage[static_cast<size_t>(y)])
            gfx::copyBands(fb, fb->work, fb->background, y, bits);
    for (const Op& op : f.next.ops)
        if (reachesDamage(fb, f, op))
            draw(fb, f.next, op, f.damage.data());
    for (int y = f.y0; y < f.y1; ++y) {
        uint32_t& bits = f.damage[static_cast<size_t>(y)];
        if (bits)
            showDifferences(fb, y, bits);
        bits = 0;
    }
    f.y0 = f.y1 = 0;
}
} // namespace

namespace gfx {
bool recording(const Framebuffer* fb)
{
    return fb && tRecording == fb;
}

void recordHLine(Framebuffer* fb, int x0, int y, int x1, uint8_t red, uint8_t green, uint8_t blue)
{
    Op& op = record(fb, Kind::HLine, red, green, blue);
    op.c[0] = x0;
    op.c[1] = y;
    op.c[2] = x1;
}

void recordLine(Framebuffer* fb, int x0, int y0, int x1, int y1, uint8_t red, uint8_t green, uint8_t blue)
{
    Op& op = record(fb, Kind::Line, red, green, blue);
    op.c[0] = x0;
    op.c[1] = y0;
    op.c[2] = x1;
    op.c[3] = y1;
}

void recordText(Framebuffer* fb, int slot, int x, int y, const char* text, uint8_t red, uint8_t green, uint8_t blue)
{
    List& l = fb->frames->next;
    const size_t length = std::strlen(text);
    const size_t at = l.text.size();
    l.text.append(text, length);
    l.text.push_back('\0');
    Op& op = record(fb, Kind::Text, red, green, blue);
    op.slot = slot;
    op.c[0] = x;
    op.c[1] = y;
    op.text = static_cast<uint32_t>(at);
    op.length = static_cast<uint32_t>(length);
}

void forgetRecorded(Framebuffer* fb)
{
    Frames& f = *fb->frames;
    f.next.clear();
    f.redo = true;
}

void drewDirectly(Framebuffer* fb)
{
    if (!fb->retainedStale.load(relaxed))
        fb->retainedStale.store(true, relaxed);
}

Layout layoutOf(const Framebuffer* fb)
{
    return {fb->width, fb->lineLength, fb->bytesPerPixel, fb->size};
}

void freeFrames(Framebuffer* fb)
{
    delete fb->frames;
    fb->frames = nullptr;
}
} // namespace gfx

void fbBeginFrame(Framebuffer* fb)
{
    if (!fb || fb->size <= 0)
        return;
    if (tRecording) {
        tDepth += tRecording == fb;
        return;
    }
    Frames& f = framesOf(fb);
    if (f.open.exchange(true))
        return;  // another thread composes a frame: this one draws at once
    f.next.clear();
    f.redo = false;
    tRecording = fb;
}

void fbEndFrame(Framebuffer* fb)
{
    if (!fb || tRecording != fb)
        return;
    if (tDepth > 0) {
        --tDepth;
        return;
    }
    tRecording = nullptr;
    Frames& f = *fb->frames;
    const bool stale = fb->retainedStale.exchange(false);
    if (stale || !f.valid || f.redo || fb->backgroundNew.load())
        composeWhole(fb, f);
    else
        composeChanges(fb, f);
    std::swap(f.last, f.next);
    f.next.clear();
    f.valid = true;
    f.redo = false;
    f.open.store(false);
}
