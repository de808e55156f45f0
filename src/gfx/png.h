// Page pictures: PNG files loaded into the framebuffer's background buffer, and the
// writer that tools use to turn pixels into PNG files.
#pragma once
#include <cstdint>
#include <string>

struct works;
struct Framebuffer;

// Loads backImageName + ".png" (relative to the working directory) into the background
// buffer, top-left aligned; screen pixels outside the picture keep what they had. The
// picture must be 8-bit RGBA no larger than the screen, on a 32-bit screen; anything
// else is logged and leaves the background as it was. A name that fills backImageName
// (at most 30 characters fit) may have been cut and is refused. Returns 0 when loaded,
// -1 if not.
int getPng(works* w, int target);

// Writes width x height RGBA pixels (4 bytes each, rows top to bottom) as an 8-bit RGBA
// PNG. Returns 0 on success, -1 (with `error` set) on failure.
int writePngRGBA(const std::string& path, int width, int height, const uint8_t* rgba, std::string* error = nullptr);

// The picture in one of a framebuffer's buffers as RGBA (alpha 255), whatever its pixel
// format (4 and 2 bytes are decoded; 1 and 3 give black). `out` gets width*height*4 bytes.
void fbBufferToRGBA(const Framebuffer* fb, const uint8_t* buffer, uint8_t* out);
