// Page pictures: what getPng accepts, what it refuses and with which message.
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "gfx_support.h"
#include "platform/log.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdio>
#include <vector>

namespace {
// A PNG of any colour type and depth, pixel (x, y) of channel c = (x + 3y + 7c) & 0xFF.
void writeTestPng(const std::string& path, int w, int h, int colorType = PNG_COLOR_TYPE_RGB_ALPHA, int depth = 8)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    // A fatal gtest assertion returns from the function it stands in, so this helper has to return
    // void. The calling test carries on after such a failure.
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, w, h, depth, colorType, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Sizes the row for RGBA, RGB and one-channel grey; every other type is counted as one
    // channel.
    const int channels = colorType == PNG_COLOR_TYPE_RGB_ALPHA ? 4 : colorType == PNG_COLOR_TYPE_RGB ? 3 : 1;
    // Depth is divided into whole bytes, so it must be 8 or 16: ten RGBA pixels take 40 bytes at
    // depth 8 and 80 at depth 16.
    std::vector<uint8_t> row(static_cast<size_t>(w) * channels * (depth / 8));
    for (int y = 0; y < h; ++y) {
        // At depth 8, i / channels is x and i % channels is the channel. For RGBA with y = 1, byte
        // 21 is x = 5, channel 1, so it gets 5 + 3 + 7 = 15.
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = static_cast<uint8_t>(i / channels + 3 * y + 7 * (i % channels));
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

struct PngFixture : ::testing::Test {
    PngFixture() : cd(root.path())
    {
        fb = fbCreate(800, 480, 32);
        // A known byte everywhere, fourth byte of each pixel included, lets a test tell what a
        // load wrote from what it left alone.
        std::memset(fb->background, 0xAB, fb->size);
        w.ui.fb = fb;
    }
    // Frees whatever fb points to at the end, so a test that swaps the buffer must free the old
    // one itself.
    ~PngFixture() override { fbFree(fb); }
    // snprintf cuts a name that is too long and still terminates it, which the test of overlong
    // names relies on.
    void name(const char* n) { std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "%s", n); }
    // Loads `n` and returns the messages logged.
    std::vector<std::string> load(const char* n, int* result = nullptr)
    {
        name(n);
        // Capture starts after the name is set and ends with this call, so the lines returned
        // belong to one getPng alone.
        LogCapture log;
        int r = getPng(&w, 1);
        if (result)
            *result = r;
        return log.syslogLines();
    }
    bool backgroundUntouched() const
    {
        for (int i = 0; i < fb->size; ++i)
            if (fb->background[i] != 0xAB)
                return false;
        return true;
    }
    // Members are built in this order and destroyed in reverse: the directory exists before cd
    // enters it, and cd goes back to the old one before root is destroyed.
    TempRoot root;
    ChangeDir cd;
    works w{};
    Framebuffer* fb;
};
} // namespace

TEST_F(PngFixture, FullScreenPictureFillsTheBackgroundInDisplayOrder)
{
    writeTestPng("full.png", 800, 480);
    int r = -1;
    EXPECT_TRUE(load("full", &r).empty());
    EXPECT_EQ(r, 0);
    for (int y : {0, 1, 479})
        for (int x : {0, 5, 799}) {
            const uint8_t* p = fb->background + y * fb->lineLength + x * 4;
            // The file holds red first and the buffer blue first. Sums wrap at 256 just as in the
            // writer: at (799, 479) red is 2236 & 0xFF = 188, green 195 and blue 202.
            uint8_t red = static_cast<uint8_t>(x + 3 * y), green = red + 7, blue = red + 14;
            EXPECT_EQ(p[0], blue);
            EXPECT_EQ(p[1], green);
            EXPECT_EQ(p[2], red);
            EXPECT_EQ(p[3], 0);  // alpha is not used, whatever its value
        }
    // Only fbSetBack brings it to the work buffer.
    EXPECT_NE(fb->work[5 * 4 + 2], fb->background[5 * 4 + 2]);
}

TEST_F(PngFixture, SmallPictureLandsTopLeftAndLeavesTheRest)
{
    writeTestPng("quarter.png", 400, 240);
    EXPECT_TRUE(load("quarter").empty());
    // The strides keep the loop short yet land on both sides of the picture's edges: x hits 395
    // and 400, y hits 238 and 245.
    for (int y = 0; y < 480; y += 7)
        for (int x = 0; x < 800; x += 5) {
            const uint8_t* p = fb->background + y * fb->lineLength + x * 4;
            if (x < 400 && y < 240)
                EXPECT_EQ(p[2], static_cast<uint8_t>(x + 3 * y));
            else
                EXPECT_EQ(p[0] & p[1] & p[2] & p[3], 0xAB) << x << "," << y;
        }
}

TEST_F(PngFixture, RefusedPicturesLeaveTheBackgroundAsItWas)
{
    // Both sizes are one past the 800 by 480 screen, so they pin the limit exactly.
    writeTestPng("wide.png", 801, 10);
    writeTestPng("high.png", 10, 481);
    writeTestPng("rgb.png", 10, 10, PNG_COLOR_TYPE_RGB);
    writeTestPng("grey.png", 10, 10, PNG_COLOR_TYPE_GRAY);
    writeTestPng("deep.png", 10, 10, PNG_COLOR_TYPE_RGB_ALPHA, 16);
    writeFile(root.at("/text.png"), "this is not a picture at all");
    // Only four of the eight signature bytes.
    writeFile(root.at("/short.png"), "\x89PNG");
    // Signature and a header cut short; and a picture whose data stops half way.
    writeTestPng("good.png", 200, 200);
    std::string good = readFile(root.at("/good.png"));
    // Twenty bytes are the 8-byte signature, the header chunk's length and type, and the width;
    // the height is already missing.
    writeFile(root.at("/cuthead.png"), good.substr(0, 20));
    writeFile(root.at("/cutdata.png"), good.substr(0, good.size() / 2));
    std::string garbled = good;
    // Starting at 60 skips the signature and the 25-byte header chunk, and the last 20 bytes keep
    // the end chunk whole, so the damage falls in the image data. The subtraction is unsigned and
    // needs a file of at least 20 bytes.
    for (size_t i = 60; i < garbled.size() - 20; i += 13)
        garbled[i] = static_cast<char>(garbled[i] ^ 0x5A);
    writeFile(root.at("/garbled.png"), garbled);

    // In the "pixels" messages the first number is the file's bit depth and the second the
    // screen's bytes per pixel. The deep picture has the right colour type, 6, so its depth alone
    // gets it refused.
    struct Case {
        const char* name;
        std::string message;
    } cases[] = {
        {"missing", "missing.png image could not be opened"},
        {"text", "text.png image is not a PNG file"},
        {"short", "short.png image is not a PNG file"},
        {"wide", "wide.png image has 801 cols not 800"},
        {"high", "high.png image has 481 rows not 480"},
        {"rgb", "rgb.png image has 8 pixels not 4 or color_type is 2 not 6"},
        {"grey", "grey.png image has 8 pixels not 4 or color_type is 0 not 6"},
        {"deep", "deep.png image has 16 pixels not 4 or color_type is 6 not 6"},
        {"cuthead", "cuthead.png error during init_io"},
    };
    // The background is not refilled between cases, so one refused picture that wrote to it would
    // fail the later cases too.
    for (const Case& c : cases) {
        int r = 0;
        EXPECT_EQ(load(c.name, &r), std::vector<std::string>{c.message}) << c.name;
        EXPECT_EQ(r, -1);
        EXPECT_TRUE(backgroundUntouched()) << c.name;
    }
    // Reading failures may leave part of the picture behind, but say so.
    for (const char* n : {"cutdata", "garbled"}) {
        // Starts at 0 so that the -1 expected below can only come from getPng.
        int r = 0;
        auto lines = load(n, &r);
        EXPECT_EQ(r, -1) << n;
        // Must be fatal, since lines[0] is read next.
        ASSERT_EQ(lines.size(), 1u) << n;
        EXPECT_NE(lines[0].find(" error during "), std::string::npos) << lines[0];
    }
}

// A name cut to fit backImageName is never opened, even where a picture of the cut
// name exists; the longest name that fits still loads.
TEST_F(PngFixture, ANameThatDoesNotFitIsRefused)
{
    const std::string fits(30, 'f');
    const std::string cut(31, 'c');
    writeTestPng(fits + ".png", 10, 10);
    writeTestPng(cut + ".png", 10, 10);
    int r = -1;
    EXPECT_TRUE(load(fits.c_str(), &r).empty());
    EXPECT_EQ(r, 0);
    // The picture that loaded has overwritten the top left corner, so the fill is renewed before
    // the refusal is checked.
    std::memset(fb->background, 0xAB, fb->size);
    const std::string tooLong = cut + "-and-more-that-is-cut-off";
    // The cut name does exist as a file, so the first message comes from the length and not from a
    // missing picture. The order of the two lines is checked as well.
    EXPECT_EQ(load(tooLong.c_str(), &r),
              (std::vector<std::string>{cut + ".png image could not be opened",
                                        "image name " + cut + ".png is too long: at most 30 characters"}));
    EXPECT_EQ(r, -1);
    EXPECT_TRUE(backgroundUntouched());
}

TEST_F(PngFixture, OnlyA32BitScreenTakesPictures)
{
    writeTestPng("full.png", 800, 480);
    // The old buffer goes first, and w.ui.fb must then follow fb, or getPng would be handed freed
    // memory.
    fbFree(fb);
    fb = fbCreate(800, 480, 16);
    std::memset(fb->background, 0xAB, fb->size);
    w.ui.fb = fb;
    // The same picture loads at 32 bits; here the screen has 2 bytes per pixel, which is the
    // number that changes in the message.
    EXPECT_EQ(load("full"), std::vector<std::string>{"full.png image has 8 pixels not 2 or color_type is 6 not 6"});
    EXPECT_TRUE(backgroundUntouched());
}

TEST(PngWrite, RoundTripThroughTheLoader)
{
    TempRoot root;
    ChangeDir cd(root.path());
    std::vector<uint8_t> rgba(30 * 20 * 4);
    // 31 is odd, so the bytes run through all 256 values before repeating, and swapped channels or
    // shifted pixels show up.
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = static_cast<uint8_t>(i * 31);
    ASSERT_EQ(writePngRGBA("rt.png", 30, 20, rgba.data()), 0);
    // Exactly the picture's size, so every background pixel comes from the file and the whole
    // buffer can be compared.
    Framebuffer* fb = fbCreate(30, 20, 32);
    works w{};
    w.ui.fb = fb;
    std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "rt");
    ASSERT_EQ(getPng(&w, 1), 0);
    std::vector<uint8_t> back(rgba.size());
    fbBufferToRGBA(fb, fb->background, back.data());
    // Colour bytes must survive, but alpha comes back as 255 whatever was written: byte 3 went out
    // as 93.
    for (size_t i = 0; i < rgba.size(); ++i)
        EXPECT_EQ(back[i], i % 4 == 3 ? 255 : rgba[i]) << i;
    fbFree(fb);
}
