// Strict UTF-8 decoding: overlong forms, surrogates and values past U+10FFFF are refused
// at the byte where they first become impossible.
#include "gfx/utf8.h"

namespace {
bool continuation(unsigned char b)
{
    return b >= 0x80 && b <= 0xBF;
}
} // namespace

int utf8_get_next_char(const char* text, size_t length, size_t* position, int* valid, uint32_t* codePoint)
{
    size_t p = *position;
    if (p >= length)
        return -1;
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    const unsigned char lead = s[p];
    auto invalid = [&](size_t used) {
        *valid = 0;
        *codePoint = 0;
        *position = p + used;
        return 1;
    };
    if (lead < 0x80) {
        *valid = 1;
        *codePoint = lead;
        *position = p + 1;
        return 1;
    }
    int extra;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    uint32_t cp;
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0)
            lo = 0xA0;
        else if (lead == 0xED)
            hi = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
        if (lead == 0xF0)
            lo = 0x90;
        else if (lead == 0xF4)
            hi = 0x8F;
    } else {
        return invalid(1);
    }
    // Second byte: its own range; a bad or missing one costs the lead byte only.
    if (p + 1 >= length || s[p + 1] < lo || s[p + 1] > hi)
        return invalid(1);
    cp = cp << 6 | (s[p + 1] & 0x3F);
    for (int i = 2; i <= extra; ++i) {
        if (p + i >= length || !continuation(s[p + i]))
            return invalid(static_cast<size_t>(i));
        cp = cp << 6 | (s[p + i] & 0x3F);
    }
    *valid = 1;
    *codePoint = cp;
    *position = p + 1 + extra;
    return 1;
}
