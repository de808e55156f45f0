// Fuzz target: any bytes as text decode without reading past the end, always advance,
// and draw without writing outside the work buffer.
#include "fuzz_support.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "gfx/utf8.h"
#include "platform/log.h"
#include "platform/root.h"

#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Framebuffer* fb = [] {
        setInstallRoot("");
            TTFLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 20, 8);
        return fbCreate(120, 40, 32);
    }();
    const char* text = reinterpret_cast<const char*>(data);
    size_t pos = 0;
    int valid;
    uint32_t cp;
    while (pos < size) {
        size_t before = pos;
        if (utf8_get_next_char(text, size, &pos, &valid, &cp) != 1 || pos <= before || pos > size ||
            pos - before > 4 || (valid && cp > 0x10FFFF) || (!valid && cp != 0))
            std::abort();
    }
    // The first bytes choose where the text lands, so it also runs off every edge.
    std::string s(text, size);
    int x = size > 0 ? static_cast<int8_t>(data[0]) * 2 : 0;
    int y = size > 1 ? static_cast<int8_t>(data[1]) : 20;
    putString(8, x, y, s.c_str(), 255, 255, 255, fb);
    getStringSpace(8, s.c_str());
    return 0;
}
