// Strict UTF-8 decoding and the number of bytes each malformed sequence costs.
#include "gfx/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {
// The result of one decoding step; bytes is how far the position moved, for malformed input too.
struct Char {
    int valid;
    uint32_t codePoint;
    size_t bytes;
    bool operator==(const Char&) const = default;
};

std::vector<Char> decode(const std::string& s)
{
    std::vector<Char> out;
    size_t pos = 0;
    // Neither start value is a result the table expects, so outputs left unset by the first call
    // would show up as a mismatch.
    int valid = -1;
    uint32_t cp = 0xDEAD;
    // Ends only when the decoder returns -1, so each other call has to move pos forward or the
    // loop would never finish.
    for (;;) {
        size_t before = pos;
        if (utf8_get_next_char(s.data(), s.size(), &pos, &valid, &cp) == -1)
            break;
        out.push_back({valid, cp, pos - before});
    }
    return out;
}
} // namespace

TEST(Utf8, WellFormedAndMalformedSequences)
{
    // A malformed sequence yields code point 0 and costs the bytes accepted before the bad one. E2
    // 82 Z costs two, then Z decodes by itself. In E0 9F 80 the second byte is already out of
    // range for that lead, so the lead costs one byte and each leftover continuation byte another.
    struct Case {
        std::string text;
        std::vector<Char> want;
    } cases[] = {
        {"", {}},
        {"A", {{1, 'A', 1}}},
        {"\xC3\xA8", {{1, 0xE8, 2}}},
        {"\xC3", {{0, 0, 1}}},                                  // cut off by the end
        {"\xE2\x82Z", {{0, 0, 2}, {1, 'Z', 1}}},                // bad third byte
        {"\xE2\x82", {{0, 0, 2}}},                              // missing third byte
        {"\xE2\x82\xAC", {{1, 0x20AC, 3}}},
        {"\xE0\xA0\x80", {{1, 0x800, 3}}},
        {"\xE0\x9F\x80", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},    // overlong
        {"\xED\x9F\xBF", {{1, 0xD7FF, 3}}},
        {"\xED\xA0\x80", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},    // surrogate
        {"\xEF\xBF\xBF", {{1, 0xFFFF, 3}}},
        {"\xF0\x90\x80\x80", {{1, 0x10000, 4}}},
        {"\xF0\x8F\xBF\xBF", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
        {"\xF4\x8F\xBF\xBF", {{1, 0x10FFFF, 4}}},
        {"\xF4\x90\x80\x80", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
        {"\xF1\x80Q", {{0, 0, 2}, {1, 'Q', 1}}},                // four-byte, bad third
        {"\xF1\x80\x80Q", {{0, 0, 3}, {1, 'Q', 1}}},            // four-byte, bad fourth
        {"\xF1\x80\x80", {{0, 0, 3}}},                          // four-byte, missing fourth
        {"\xC2Z", {{0, 0, 1}, {1, 'Z', 1}}},                    // bad second byte
        {"\x80\xBF\xC0\xC1\xF5\xFF", {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {0, 0, 1}}},
        {std::string("a\0b", 3), {{1, 'a', 1}, {1, 0, 1}, {1, 'b', 1}}},
    };
    // PrintToString escapes unprintable bytes, which keeps a failing case readable.
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text), c.want) << testing::PrintToString(c.text);
}

TEST(Utf8, PastTheEndReturnsMinusOneAndLeavesTheOutputs)
{
    const char* s = "xy";
    // Beyond the length of 2, not just at it; the empty string in the table covers a position
    // equal to the length. The odd values below make any write to the outputs visible.
    size_t pos = 5;
    int valid = 7;
    uint32_t cp = 9;
    EXPECT_EQ(utf8_get_next_char(s, 2, &pos, &valid, &cp), -1);
    EXPECT_EQ(pos, 5u);
    EXPECT_EQ(valid, 7);
    EXPECT_EQ(cp, 9u);
}
