// Reading page pictures into the background buffer, and writing PNG files for tools.
#include "gfx/png.h"

#include "core/works.h"
#include "gfx/framebuffer.h"
#include "platform/log.h"
#include "platform/root.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
// libpng reports through these instead of printing; the error one returns to the
// caller's set-jump point.
void pngQuietError(png_structp png, png_const_charp)
{
    // libpng requires that an error handler never returns. The jump lands at whichever setjmp on
    // this png struct ran last, so each caller sets one before its first reading or writing call.
    png_longjmp(png, 1);
}

// Warnings are dropped and decoding or encoding carries on; only errors end the work.
void pngQuietWarning(png_structp, png_const_charp) {}

// Closes the file on every return path, and does nothing when fopen gave null.
struct File {
    FILE* f = nullptr;
    ~File()
    {
        if (f)
            std::fclose(f);
    }
};

// The rows of one picture; freed on every way out, including a libpng error.
struct Rows {
    png_bytep* ptr = nullptr;
    int count = 0;
    ~Rows()
    {
        if (!ptr)
            return;
        for (int i = 0; i < count; ++i)
            std::free(ptr[i]);
        std::free(ptr);
    }
};

// Everything that touches the set-jump point sits in this one frame, with no C++
// objects that need destructors between the jump and its landing.
int readInto(const char* name, FILE* f, Framebuffer* fb, Rows& rows)
{
    // Null comes back not only when memory runs out but also when the libpng loaded at run time is
    // incompatible with the headers named by the version string.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuietError, pngQuietWarning);
    if (!png) {
        logSys(LOG_ERR, "%s PNG_create_read_struct failed", name);
        return -1;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        logSys(LOG_ERR, "%s PNG_create_info_struct failed", name);
        png_destroy_read_struct(&png, nullptr, nullptr);
        return -1;
    }
    // setjmp gives 0 when first passed and non-zero when pngQuietError jumps back. Despite the log
    // text, a damaged header found by png_read_info ends here too.
    if (setjmp(png_jmpbuf(png))) {
        logSys(LOG_ERR, "%s error during init_io", name);
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    png_init_io(png, f);
    // getPng has already read the 8 signature bytes, so the file stands just past them; without
    // this call libpng would look for the signature there and reject the picture.
    png_set_sig_bytes(png, 8);
    png_read_info(png, info);

    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    const int depth = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    int fail = 0;
    if (width > fb->width) {
        logSys(LOG_ERR, "%s image has %d cols not %d", name, width, static_cast<int>(fb->width));
        fail = 1;
    } else if (height > fb->height) {
        logSys(LOG_ERR, "%s image has %d rows not %d", name, height, static_cast<int>(fb->height));
        // With no format conversion requested from libpng, the copy loop below depends on exactly
        // four bytes per pixel on both sides.
        fail = 1;
    } else if (depth != 8 || fb->bytesPerPixel != 4 || colorType != PNG_COLOR_TYPE_RGB_ALPHA) {
        logSys(LOG_ERR, "%s image has %d pixels not %d or color_type is %d not %d", name, depth, fb->bytesPerPixel,
               colorType, PNG_COLOR_TYPE_RGB_ALPHA);
        fail = 1;
    }
    if (fail) {
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }

    // Has libpng merge the passes of an interlaced picture into full rows. It must come before
    // png_read_update_info, which settles the row size that png_get_rowbytes reports.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Moves the landing point, so that errors from here on are logged as read errors.
    if (setjmp(png_jmpbuf(png))) {
        logSys(LOG_ERR, "%s error during reading image", name);
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    const size_t rowBytes = png_get_rowbytes(png, info);
    // At least one element is requested because calloc may return null for a zero size, which
    // would look like a lack of memory.
    rows.ptr = static_cast<png_bytep*>(std::calloc(static_cast<size_t>(height ? height : 1), sizeof(png_bytep)));
    if (!rows.ptr) {
        logSys(LOG_ERR, "%s unable to alloc row_pointers for image", name);
        png_destroy_read_struct(&png, &info, nullptr);
        return -1;
    }
    for (int r = 0; r < height; ++r) {
        rows.ptr[r] = static_cast<png_bytep>(std::malloc(rowBytes));
        if (!rows.ptr[r]) {
            logSys(LOG_ERR, "%s unable to alloc row_pointers[%d] for image", name, r);
            png_destroy_read_struct(&png, &info, nullptr);
            return -1;
        }
        // Counts only rows that exist: if the allocation fails at r = 5, count is 5 and ~Rows
        // frees rows 0 to 4.
        rows.count = r + 1;
    }
    // The picture is decoded in full into its own rows first, so an error halfway through leaves
    // the background untouched.
    png_read_image(png, rows.ptr);
    png_destroy_read_struct(&png, &info, nullptr);

    // Blue, green, red, 0: the display's own order; the alpha channel is not used.
    for (int r = 0; r < height; ++r) {
        const png_bytep src = rows.ptr[r];
        uint8_t* dst = fb->background + static_cast<size_t>(r) * fb->lineLength;
        for (int x = 0; x < width; ++x) {
            // For example, source bytes 10, 20, 30, 255 are stored as 30, 20, 10, 0.
            dst[4 * x] = src[4 * x + 2];
            dst[4 * x + 1] = src[4 * x + 1];
            dst[4 * x + 2] = src[4 * x];
            dst[4 * x + 3] = 0;
        }
    }
    // Called after the last pixel is stored, and only on success; without it fbSetBack could leave
    // parts of the old picture in the work buffer.
    fbBackgroundChanged(fb);
    return 0;
}
} // namespace

int getPng(works* w, int target)
{
    if (!w)
        return -1;
    // The 8 extra bytes hold ".png" and the terminator even when the field is full.
    char name[sizeof w->ui.backImageName + 8];
    const std::size_t cap = sizeof w->ui.backImageName;
    // Bounded, because a full field may have no terminator; the precision in the format below
    // keeps snprintf within the field for the same reason.
    const std::size_t len = strnlen(w->ui.backImageName, cap);
    std::snprintf(name, sizeof name, "%.*s.png", static_cast<int>(len), w->ui.backImageName);
    // A name that fills the whole field was cut when it was put there: opening what is
    // left would load some other picture, or none, and hide why.
    if (len >= cap - 1) {
        logSys(LOG_ERR, "%s image could not be opened", name);
        // The limit is one below what the field can hold with its terminator: 30 characters pass,
        // while 31 could be the remains of a longer name.
        logSys(LOG_ERR, "image name %s is too long: at most %zu characters", name, cap - 2);
        return -1;
    }
    File file;
    file.f = std::fopen(rootPath(name).c_str(), "rb");
    if (!file.f) {
        logSys(LOG_ERR, "%s image could not be opened", name);
        return -1;
    }
    unsigned char sig[8];
    if (std::fread(sig, 1, 8, file.f) != 8 || png_sig_cmp(sig, 0, 8) != 0) {
        logSys(LOG_ERR, "%s image is not a PNG file", name);
        return -1;
    }
    // Checked after the file, so a missing or wrong picture is logged even without a display. Of
    // target only zero or non-zero matters.
    Framebuffer* fb = w->ui.fb;
    if (!fb || !target)
        return -1;
    // Lives in this frame rather than in readInto, so a libpng jump cannot skip its destructor.
    Rows rows;
    return readInto(name, file.f, fb, rows);
}

int writePngRGBA(const std::string& path, int width, int height, const uint8_t* rgba, std::string* error)
{
    auto fail = [&](const char* why) {
        if (error)
            *error = why;
        return -1;
    };
    if (width <= 0 || height <= 0 || !rgba)
        return fail("empty picture");
    File file;
    // The path is used as given, not placed under the installation root as getPng does.
    file.f = std::fopen(path.c_str(), "wb");
    if (!file.f)
        return fail(std::strerror(errno));
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuietError, pngQuietWarning);
    if (!png)
        return fail("out of memory");
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return fail("out of memory");
    }
    // Errors in any of the libpng calls below, up to png_write_end, arrive here.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return fail("write error");
    }
    png_init_io(png, file.f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int r = 0; r < height; ++r)
        png_write_row(png, const_cast<png_bytep>(rgba + static_cast<size_t>(r) * width * 4));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Bytes may still sit in the stdio buffer, and a full disk may show only when they are
    // flushed. This is the last chance to report it, as ~File ignores the result of fclose.
    if (std::fflush(file.f) != 0)
        return fail(std::strerror(errno));
    return 0;
}

void fbBufferToRGBA(const Framebuffer* fb, const uint8_t* buffer, uint8_t* out)
{
    const int n = fb->width * fb->height;
    for (int i = 0; i < n; ++i) {
        const int x = i % fb->width, y = i / fb->width;
        // The source offset follows the buffer's line length, while the output is packed at 4 * i.
        const long o = static_cast<long>(y) * fb->lineLength + static_cast<long>(x) * fb->bytesPerPixel;
        uint8_t r = 0, g = 0, b = 0;
        // Pixels that would reach past the end of the buffer are not read and stay black.
        if (fb->bytesPerPixel == 4 && o + 3 < fb->size) {
            b = buffer[o];
            g = buffer[o + 1];
            r = buffer[o + 2];
        } else if (fb->bytesPerPixel == 2 && o + 1 < fb->size) {
            // Low byte first: bytes 0x00, 0xF8 give 0xF800, which is red 31 << 3 = 248. The low
            // bits stay zero, so white comes out as 248, 252, 248.
            const unsigned v = buffer[o] | buffer[o + 1] << 8;
            r = static_cast<uint8_t>((v >> 11 & 0x1F) << 3);
            g = static_cast<uint8_t>((v >> 5 & 0x3F) << 2);
            b = static_cast<uint8_t>((v & 0x1F) << 3);
        }
        out[4 * i] = r;
        out[4 * i + 1] = g;
        out[4 * i + 2] = b;
        // The fourth byte of a 32-bit screen pixel is padding stored as 0; copied as alpha it
        // would make the picture transparent.
        out[4 * i + 3] = 255;
    }
}
