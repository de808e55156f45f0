// Reading the station's plain-text tables: the lines as every table reader sees them,
// and numbers taken one after another from where the previous one ended, the way the
// files have always been read (C number syntax, a failed number reads as 0 and leaves
// the position where it was).
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The lines of a file's text: each without one trailing line feed and then one trailing
// carriage return, cut at a NUL byte. A final piece without a line feed is a line too; an
// empty text has no lines.
std::vector<std::string> tableLines(std::string_view text);

// Reads numbers from a NUL-terminated line; never reads past its end.
class numCursor {
public:
    explicit numCursor(const char* p) : p_(p) {}
    // Unsigned in any C base (0x hexadecimal, leading 0 octal), kept to its low 32 bits.
    uint32_t nextUnsigned();
    // Decimal integer, kept to its low 32 bits.
    int32_t nextDecimal();
    float nextFloat();
    const char* position() const { return p_; }

private:
    const char* p_;
};
