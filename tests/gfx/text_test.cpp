// Lettering: font slots, glyph placement, the blend formula, measuring and clipping.
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "gfx_support.h"
#include "platform/log.h"
#include "platform/root.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

namespace {
const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

struct TextFixture : ::testing::Test {
    TextFixture()
    {
        setInstallRoot("");  // the host's own fonts
        LogCapture quiet;
        TTFLoad(kSans, 30, 9);
        TTFLoad(kBold, 24, 0);
        fb = fbCreate(800, 480, 32);
    }
    ~TextFixture() override
    {
        fbFree(fb);
        ttfUnloadAll();
        textCacheEnable(true);
    }
    void fill(uint8_t v) { std::memset(fb->work, v, fb->size); }
    const uint8_t* px(int x, int y) const { return fb->work + y * fb->lineLength + x * 4; }
    std::vector<uint8_t> work() const { return std::vector<uint8_t>(fb->work, fb->work + fb->size); }
    Framebuffer* fb;
};
} // namespace

TEST(TTFLoad, MessagesForGoodAndBadFonts)
{
    setInstallRoot("");
    {
        LogCapture log;
        TTFLoad(kSans, 20, 8);
        EXPECT_EQ(log.syslogLines(),
                  (std::vector<std::string>{"Iinitializing FreeType", std::string("Loading face: filename=") + kSans,
                                            "Face loaded", "Pixel size sat"}));
        EXPECT_EQ(fontSizeOf(8), 20);
    }
    {
        LogCapture log;
        TTFLoad("/nonexistent/font.ttf", 20, 3);
        EXPECT_EQ(log.syslogLines().back(), "FreeType: file error");
        EXPECT_EQ(fontSizeOf(3), 0);
    }
    {
        LogCapture log;
        TTFLoad("/etc/hostname", 20, 4);
        EXPECT_EQ(log.syslogLines().back(), "FreeType: file format not supported");
        EXPECT_EQ(getStringSpace(4, "ABC"), 0);
    }
    ttfUnloadAll();
}

TEST_F(TextFixture, GlyphsSitOnTheBaselineAndStartAtThePen)
{
    fill(0);
    putString(9, 100, 200, "H", 255, 255, 255, fb);
    int minX = INT_MAX, maxY = -1, minY = INT_MAX;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 800; ++x)
            if (px(x, y)[0]) {
                minX = std::min(minX, x);
                maxY = std::max(maxY, y);
                minY = std::min(minY, y);
            }
    EXPECT_EQ(minX, 100);  // no left bearing added
    EXPECT_EQ(maxY, 200);  // the baseline row is the glyph's bottom row
    EXPECT_GT(200 - minY, 15);
    fill(0);
    putString(9, 100, 200, "g", 255, 255, 255, fb);
    maxY = -1;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 800; ++x)
            if (px(x, y)[0])
                maxY = std::max(maxY, y);
    EXPECT_GT(maxY, 200);  // a descender goes below it
}

TEST_F(TextFixture, BlendIsTheRoundedCoverageWeightedMean)
{
    const char* text = "Loading ...10 \xC3\xA8";
    fill(0);
    putString(9, 300, 400, text, 255, 255, 255, fb);
    std::vector<uint8_t> alpha = work();  // white on black: every colour byte is the coverage
    int partial = 0, full = 0;
    for (int i = 0; i < fb->size; i += 4) {
        ASSERT_EQ(alpha[i], alpha[i + 1]);
        ASSERT_EQ(alpha[i], alpha[i + 2]);
        ASSERT_EQ(alpha[i + 3], 0);
        partial += alpha[i] > 0 && alpha[i] < 255;
        full += alpha[i] == 255;
    }
    EXPECT_GT(partial, 50);
    EXPECT_GT(full, 50);

    // Black, an odd mix and the station's orange over grey: each byte is the rounded
    // coverage-weighted mean of the old byte and the colour's, so an edge never gets
    // brighter or darker than the two colours it lies between.
    struct Colour {
        uint8_t r, g, b;
    };
    for (Colour c : {Colour{0, 0, 0}, Colour{0x0F, 0xF0, 0x3C}, Colour{250, 150, 0}}) {
        fill(200);
        putString(9, 300, 400, text, c.r, c.g, c.b, fb);
        std::vector<uint8_t> out = work();
        auto mean = [](int a, int old, int comp) { return ((255 - a) * old + a * comp + 127) / 255; };
        for (int i = 0; i < fb->size; i += 4) {
            const int a = alpha[i];
            if (a == 0) {
                // Untouched pixels, or padding of the glyph box, which only clears byte 3.
                ASSERT_EQ(out[i], 200);
                ASSERT_EQ(out[i + 2], 200);
                continue;
            }
            ASSERT_EQ(out[i], mean(a, 200, c.b));      // blue
            ASSERT_EQ(out[i + 1], mean(a, 200, c.g));  // green
            ASSERT_EQ(out[i + 2], mean(a, 200, c.r));  // red
            ASSERT_EQ(out[i + 3], 0);
        }
    }
}

TEST_F(TextFixture, StringSpaceIsThePenAdvance)
{
    EXPECT_EQ(getStringSpace(9, ""), 0);
    for (const char* pair : {"AB", "Wi", "7.", "\xC3\xA8z"}) {
        std::string a(pair, pair[0] & 0x80 ? 2 : 1), b(pair + a.size());
        fill(0);
        putString(0, 50, 100, pair, 255, 255, 255, fb);
        std::vector<uint8_t> whole = work();
        fill(0);
        putString(0, 50, 100, a.c_str(), 255, 255, 255, fb);
        putString(0, 50 + getStringSpace(0, a.c_str()), 100, b.c_str(), 255, 255, 255, fb);
        // Overlapping glyph boxes blend twice where both have ink, so compare where the
        // second glyph starts: the first lit column of `b` must be the same.
        auto firstColumnFrom = [&](const std::vector<uint8_t>& buf, int from) {
            for (int x = from; x < 800; ++x)
                for (int y = 0; y < 480; ++y)
                    if (buf[y * fb->lineLength + x * 4])
                        return x;
            return -1;
        };
        const int start = 50 + getStringSpace(0, a.c_str());
        EXPECT_EQ(firstColumnFrom(whole, start), firstColumnFrom(work(), start)) << pair;
        EXPECT_EQ(getStringSpace(0, pair), getStringSpace(0, a.c_str()) + getStringSpace(0, b.c_str())) << pair;
    }
    EXPECT_GT(getStringSpace(9, "Loading ... 9"), 150);
    EXPECT_EQ(getStringSpace(19, "nothing loaded here"), 0);
    EXPECT_EQ(getStringSpace(-1, "x"), 0);
    EXPECT_EQ(getStringSpace(20, "x"), 0);
}

TEST_F(TextFixture, CachedAndFreshRenderingGiveTheSamePixels)
{
    const char* lines[] = {"14.070MHz", "PA1:25.0\xC2\xB0" "C   P2:24.0\xC2\xB0" "C", "REFLECTED \xFF\xC3", "Wg|"};
    auto draw = [&] {
        fill(30);
        int y = 30;
        for (const char* s : lines)
            for (int slot : {0, 9}) {
                putString(slot, 13 + y % 7, y, s, 250, 150, 0, fb);
                y += 37;
            }
        return work();
    };
    textCacheEnable(false);
    std::vector<uint8_t> fresh = draw();
    textCacheEnable(true);
    std::vector<uint8_t> first = draw();
    std::vector<uint8_t> again = draw();
    EXPECT_TRUE(fresh == first);
    EXPECT_TRUE(fresh == again);
}

TEST_F(TextFixture, TextOffEveryEdgeIsCutAtTheScreen)
{
    fill(0);
    std::vector<uint8_t> blank = work();
    putString(9, 790, 240, "WWWW", 255, 255, 255, fb);
    // Nothing wraps round to the left edge of the screen.
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(px(x, y)[0], 0) << x << "," << y;
    int lit = 0;
    for (int y = 0; y < 480; ++y)
        lit += px(799, y)[0] != 0 || px(795, y)[0] != 0;
    EXPECT_GT(lit, 0);

    fill(0);
    putString(9, -12, 10, "Wg", 255, 255, 255, fb);   // off the left and the top
    putString(9, 300, 490, "Wg", 255, 255, 255, fb);  // below the bottom
    putString(9, 300, 479, "Wg", 255, 255, 255, fb);  // descender past the last row
    putString(9, INT_MAX, INT_MAX, "Wg", 255, 255, 255, fb);
    putString(9, INT_MIN, INT_MIN, "Wg", 255, 255, 255, fb);
    putString(9, 0, 0, "\xF0\x9F\x98\x80\xE2\x82\xC3", 255, 255, 255, fb);  // garbage and a missing glyph
    putString(9, 10, 10, nullptr, 255, 255, 255, fb);
    putString(9, 10, 10, "x", 255, 255, 255, nullptr);
    putString(25, 10, 10, "x", 255, 255, 255, fb);
    for (int x = 0; x < 800; ++x)
        ASSERT_EQ(px(x, 100)[0], 0);  // only the rows each string reaches
}

TEST_F(TextFixture, SixteenBitScreensBlendTheirOwnComponents)
{
    Framebuffer* small = fbCreate(200, 100, 16);
    std::memset(small->work, 0, small->size);
    putString(9, 10, 50, "Ok", 255, 255, 255, small);
    int full = 0;
    for (int i = 0; i < small->size; i += 2)
        full += small->work[i] == 0xFF && small->work[i + 1] == 0xFF;
    EXPECT_GT(full, 10);
    putString(9, 190, 99, "Ok", 255, 255, 255, small);
    fbFree(small);
}

// The copies of a frame carry only the bands drawn: lettering must mark its glyph boxes,
// or a caption changed on the next frame would never reach the screen.
TEST_F(TextFixture, ACaptionChangedOnTheNextFrameReachesTheScreen)
{
    for (int i = 0; i < fb->size; ++i)
        fb->background[i] = static_cast<uint8_t>(i * 5);
    fbBackgroundChanged(fb);
    const char* captions[] = {"45.3W", "45.8W", "", "0.8W", "-12.0dBm"};
    for (const char* caption : captions) {
        fbSetBack(fb);
        ASSERT_EQ(std::memcmp(fb->work, fb->background, fb->size), 0) << caption;
        putString(9, 180, 180, caption, 0, 0, 0, fb);
        putString(0, 790, 479, caption, 250, 150, 0, fb);  // cut at the corner
        fbRealize(fb);
        ASSERT_EQ(std::memcmp(fb->screen, fb->work, fb->size), 0) << caption;
    }
}
