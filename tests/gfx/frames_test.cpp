// Retained frames: composed from what changed, they show exactly what whole frames show,
// and they write to the screen only the pixels that changed.
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "platform/log.h"
#include "platform/root.h"
#include "support/backgrounds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {
const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct FbDeleter {
    void operator()(Framebuffer* fb) const { fbFree(fb); }
};
using FbPtr = std::unique_ptr<Framebuffer, FbDeleter>;

struct Fonts {
    Fonts()
    {
        setInstallRoot("");
        LogCapture quiet;
        TTFLoad(kSans, 22, 8);
        TTFLoad(kBold, 40, 4);
    }
    ~Fonts() { ttfUnloadAll(); }
};

// One drawing call of a scene.
struct Call {
    enum Kind { Line, Run, Rect, Text } kind;
    int x0, y0, x1, y1;
    uint8_t r, g, b;
    int slot;
    std::string text;
};

void drawCall(Framebuffer* fb, works* w, const Call& c)
{
    switch (c.kind) {
    case Call::Line:
        DrawLine(c.x0, c.y0, c.x1, c.y1, c.r, c.g, c.b, fb);
        break;
    case Call::Run:
        DrawHorizontalLine(c.x0, c.y0, c.x1, c.r, c.g, c.b, fb);
        break;
    case Call::Rect:
        w->ui.fb = fb;
        DrawRect(w, c.x0, c.y0, c.x1, c.y1, c.r, c.g, c.b);
        break;
    case Call::Text:
        putString(c.slot, c.x0, c.y0, c.text.c_str(), c.r, c.g, c.b, fb);
        break;
    }
}

// Scenes as a screen's frames go: mostly what the last frame drew, a few values moved,
// now and then a drawing more or less; partly off the screen.
struct SceneMaker {
    std::mt19937 rnd;
    int width, height;
    SceneMaker(unsigned seed, int w, int h) : rnd(seed), width(w), height(h) {}
    int coord(int n) { return static_cast<int>(rnd() % static_cast<unsigned>(n + 40)) - 20; }
    uint8_t colour() { return static_cast<uint8_t>(rnd()); }
    Call any()
    {
        static const char* texts[] = {"45.3W", "45.8W", "REFLECTED", "Band:20m", "0", "-12.0dBm", "\xC2\xB0" "C", ""};
        Call c{static_cast<Call::Kind>(rnd() % 4), coord(width), coord(height), coord(width), coord(height),
               colour(), colour(), colour(), rnd() % 2 ? 8 : 4, texts[rnd() % 8]};
        return c;
    }
    void change(std::vector<Call>& scene)
    {
        const unsigned what = rnd() % 10;
        if (what == 0 || scene.empty()) {
            scene.insert(scene.begin() + static_cast<long>(rnd() % (scene.size() + 1)), any());
        } else if (what == 1) {
            scene.erase(scene.begin() + static_cast<long>(rnd() % scene.size()));
        } else if (what < 6) {
            Call& c = scene[rnd() % scene.size()];
            c.x1 += static_cast<int>(rnd() % 7) - 3;  // a needle moves a little
            c.y0 += static_cast<int>(rnd() % 3) - 1;
        } else if (what < 8) {
            scene[rnd() % scene.size()].r ^= 0x40;
        }  // else nothing changes
    }
};

} // namespace

// Hundreds of frames on each pixel format, each composed twice: retained, and whole
// (restore, draw everything, show). After every frame both screens and both work buffers
// are the same, through new backgrounds, a restore in the middle of a frame and drawing
// outside the frames.
TEST(RetainedFrames, ShowExactlyWhatWholeFramesShow)
{
    Fonts fonts;
    struct Format {
        int bits, width, height;
    } formats[] = {{32, 800, 480}, {16, 120, 40}, {15, 40, 30}, {32, 31, 5}, {16, 1, 3}};
    for (const Format& fmt : formats) {
        FbPtr kept(fbCreate(fmt.width, fmt.height, fmt.bits)), whole(fbCreate(fmt.width, fmt.height, fmt.bits));
        Framebuffer* a = kept.get();
        Framebuffer* b = whole.get();
        works w{};
        SceneMaker make(static_cast<unsigned>(fmt.width * 100 + fmt.bits), fmt.width, fmt.height);
        std::vector<Call> scene;
        for (int i = 0; i < 12; ++i)
            scene.push_back(make.any());
        for (int frame = 0; frame < 400; ++frame) {
            const std::string at = std::to_string(fmt.width) + "x" + std::to_string(fmt.height) + " frame " +
                                   std::to_string(frame);
            if (frame % 97 == 0) {
                newBackground(a, static_cast<uint8_t>(frame));
                newBackground(b, static_cast<uint8_t>(frame));
            }
            const size_t restoreAfter = frame % 31 == 5 ? scene.size() / 2 : scene.size();
            fbBeginFrame(a);
            fbSetBack(b);
            for (size_t i = 0; i < scene.size(); ++i) {
                if (i == restoreAfter) {
                    fbSetBack(a);
                    fbSetBack(b);
                }
                drawCall(a, &w, scene[i]);
                drawCall(b, &w, scene[i]);
            }
            fbEndFrame(a);
            fbRealize(b);
            ASSERT_TRUE(same(a->work, b->work, a->size)) << at;
            ASSERT_TRUE(same(a->screen, b->screen, a->size)) << at;
            if (frame % 23 == 7) {  // a drawing between frames, shown at once
                const Call stray = make.any();
                drawCall(a, &w, stray);
                drawCall(b, &w, stray);
                fbRealize(a);
                fbRealize(b);
                ASSERT_TRUE(same(a->screen, b->screen, a->size)) << at;
            }
            make.change(scene);
        }
    }
}

// A frame that draws what the last one drew writes nothing to the screen; one whose
// caption or run changed writes the pixels that changed and hardly any more.
TEST(RetainedFrames, WriteOnlyThePixelsThatChanged)
{
    Fonts fonts;
    FbPtr p(fbCreate(800, 480, 32));
    Framebuffer* fb = p.get();
    newBackground(fb, 1);
    works w{};
    w.ui.fb = fb;
    auto frame = [&](const char* value, uint8_t runRed, int needleX) {
        fbBeginFrame(fb);
        putString(8, 180, 180, value, 0, 0, 0, fb);
        putString(8, 155, 160, "FORWARD", 0, 0, 0, fb);
        DrawHorizontalLine(100, 350, 200, runRed, 0, 0, fb);
        DrawLine(210, 260, needleX, 110, 255, 0, 0, fb);
        DrawRect(&w, 1, 278, 110, 303, 200, 200, 200);
        fbEndFrame(fb);
    };
    frame("45.3W", 10, 80);  // the first frame is whole
    std::vector<uint8_t> before(fb->screen, fb->screen + fb->size);
    auto changedBytes = [&] {
        long n = 0;
        for (int i = 0; i < fb->size; i += 4)
            n += std::memcmp(fb->screen + i, before.data() + i, 4) != 0;
        before.assign(fb->screen, fb->screen + fb->size);
        return 4 * n;
    };
    auto shown = [&, last = fb->bytesShown.load()]() mutable {
        const unsigned long long now = fb->bytesShown.load();
        const long n = static_cast<long>(now - last);
        last = now;
        return n;
    };
    shown();

    for (int i = 0; i < 3; ++i) {
        frame("45.3W", 10, 80);
        EXPECT_EQ(shown(), 0) << "an unchanged frame";
        EXPECT_EQ(changedBytes(), 0);
    }
    frame("45.3W", 11, 80);
    EXPECT_EQ(shown(), 400) << "the run's 100 pixels, no more";
    EXPECT_EQ(changedBytes(), 400);

    frame("45.8W", 11, 80);
    const long caption = changedBytes();
    const long captionShown = shown();
    EXPECT_GT(caption, 0);
    EXPECT_GE(captionShown, caption);
    EXPECT_LE(captionShown, 2 * caption) << "the digit that changed, not its bands";

    frame("45.8W", 11, 82);
    const long needle = changedBytes();
    const long needleShown = shown();
    EXPECT_GT(needle, 0);
    EXPECT_GE(needleShown, needle);
    EXPECT_LE(needleShown, 2 * needle);

    // The screen is what a whole frame shows.
    FbPtr ref(fbCreate(800, 480, 32));
    std::memcpy(ref->background, fb->background, static_cast<size_t>(fb->size));
    fbBackgroundChanged(ref.get());
    fbSetBack(ref.get());
    w.ui.fb = ref.get();
    putString(8, 180, 180, "45.8W", 0, 0, 0, ref.get());
    putString(8, 155, 160, "FORWARD", 0, 0, 0, ref.get());
    DrawHorizontalLine(100, 350, 200, 11, 0, 0, ref.get());
    DrawLine(210, 260, 82, 110, 255, 0, 0, ref.get());
    DrawRect(&w, 1, 278, 110, 303, 200, 200, 200);
    fbRealize(ref.get());
    EXPECT_TRUE(same(ref->screen, fb->screen, fb->size));
}
