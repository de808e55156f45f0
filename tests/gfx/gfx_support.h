// Helpers shared by the display tests: which pixels a drawing changed, and a working
// directory held for one test.
#pragma once
#include "gfx/framebuffer.h"

#include <unistd.h>

#include <cstring>
#include <set>
#include <string>
#include <utility>

using PixelSet = std::set<std::pair<int, int>>;

// Pixels whose bytes in the work buffer differ from `before` (same size as the buffer).
inline PixelSet changedPixels(const Framebuffer* fb, const uint8_t* before)
{
    PixelSet s;
    for (int i = 0; i < fb->size; ++i)
        if (fb->work[i] != before[i]) {
            int px = i / fb->bytesPerPixel;
            s.insert({px % fb->width, px / fb->width});
        }
    return s;
}

class ChangeDir {
public:
    explicit ChangeDir(const std::string& dir)
    {
        char buf[4096];
        old_ = getcwd(buf, sizeof buf) ? buf : "/";
        if (chdir(dir.c_str()) != 0)
            old_.clear();
    }
    ~ChangeDir()
    {
        if (!old_.empty() && chdir(old_.c_str()) != 0)
            old_.clear();
    }

private:
    std::string old_;
};
