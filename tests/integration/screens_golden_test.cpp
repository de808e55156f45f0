// Every page that `hfamp-sim draw` knows, drawn from its fixed sample values and compared
// pixel for pixel with the picture kept under tests/golden/.
//
// A change to a page that is meant: draw the page again, look at it, and commit it as the
// new golden picture:
//     build/hfamp-sim draw STATE tests/golden/STATE.png
// A failing run leaves what it drew beside the build as build/golden-failed/STATE.png.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {
// Pixels are packed four bytes each (R, G, B, A), row after row without padding, so pixel (x, y)
// starts at 4 * (y * width + x).
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
};

// Returns false if the file cannot be opened as a PNG or its pixels fail to decode; in the second
// case width and height are already set.
bool readPng(const std::string& path, Picture& p)
{
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Asking for RGBA makes libpng convert whatever the file stores, so a palette or grey PNG
    // compares equal to an RGBA one with the same pixels. It must come before PNG_IMAGE_SIZE,
    // which works from the format.
    image.format = PNG_FORMAT_RGBA;
    p.width = static_cast<int>(image.width);
    p.height = static_cast<int>(image.height);
    p.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, p.rgba.data(), 0, nullptr) != 0;
}

// Without HFAMP_SOURCE_DIR the golden pictures are looked up from the current directory, so the
// test must then run from the top of the source tree.
std::string sourceDir()
{
    const char* s = std::getenv("HFAMP_SOURCE_DIR");
    return s ? s : ".";
}

class Golden : public ::testing::TestWithParam<const char*> {};
} // namespace

TEST_P(Golden, PageMatchesItsPicture)
{
    const std::string state = GetParam();
    TempRoot scratch;
    setInstallRoot("");
    const std::string drawn = scratch.path() + "/" + state + ".png";
    const int status = runTo({simProgram(), "draw", state, drawn}, scratch.path() + "/draw.log", OutMode::Truncate);
    ASSERT_EQ(status, 0) << readFile(scratch.path() + "/draw.log");

    Picture want, got;
    ASSERT_TRUE(readPng(sourceDir() + "/tests/golden/" + state + ".png", want)) << "no golden picture for " << state;
    ASSERT_TRUE(readPng(drawn, got));
    // The sizes must match before the loop below, which uses offsets from the wanted picture to
    // index both buffers.
    ASSERT_EQ(got.width, want.width);
    ASSERT_EQ(got.height, want.height);
    // A pixel index, not a byte offset; -1 until a difference is found.
    long differ = 0, first = -1;
    for (size_t i = 0; i < want.rgba.size(); i += 4)
        if (std::memcmp(&want.rgba[i], &got.rgba[i], 4) != 0) {
            if (first < 0)
                first = static_cast<long>(i / 4);
            ++differ;
        }
    if (differ) {
        const std::string keep = buildDir() + "/golden-failed";
        std::filesystem::create_directories(keep);
        // Without overwrite_existing the copy would throw when an earlier failing run had left a
        // picture of the same name.
        std::filesystem::copy_file(drawn, keep + "/" + state + ".png",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The pixel index is turned back into coordinates: at width 800, index 1605 is reported as (5,
    // 2).
    EXPECT_EQ(differ, 0) << state << ": " << differ << " pixels differ, the first at (" << first % want.width << ", "
                         << first / std::max(1, want.width) << "); drawn picture kept in " << buildDir()
                         << "/golden-failed";
}

// Each value is both the argument to draw and the stem of the golden file, so a new entry needs
// its picture too.
INSTANTIATE_TEST_SUITE_P(Pages, Golden,
                         ::testing::Values("main", "param", "param-edit", "memory", "filters", "info", "spectrum",
                                           "alarms", "link-error", "info-sn", "name",
                                           "radio-silent", "spectrum-stale", "sensor-open",
                                           "info-sensor"),
                         [](const auto& info) {
                             // GoogleTest allows only letters, digits and underscores here, so
                             // "param-edit" becomes "param_edit"; names must stay distinct after
                             // the change.
                             std::string n = info.param;
                             for (char& c : n)
                                 if (c == '-')
                                     c = '_';
                             return n;
                         });

TEST(Golden, UnknownStateIsRefused)
{
    TempRoot scratch;
    setInstallRoot("");
    const std::string log = scratch.path() + "/draw.log";
    const int status = runTo({simProgram(), "draw", "nowhere", scratch.path() + "/x.png"}, log, OutMode::Truncate);
    // WEXITSTATUS means something only after a normal exit, so a simulator killed by a signal
    // stops the test here.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    EXPECT_NE(readFile(log).find("unknown state 'nowhere'"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(scratch.path() + "/x.png"));
}
