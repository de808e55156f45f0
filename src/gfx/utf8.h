// Strict UTF-8 decoding, one character at a time, for the text on the display.
#pragma once
#include <cstddef>
#include <cstdint>

// Decodes the character at byte offset *position of text[0 .. length). Returns -1 when
// *position >= length; otherwise 1, with *valid 1 and *codePoint the character, or, for a
// sequence that is not well-formed UTF-8, *valid 0 and *codePoint 0. *position moves past
// the bytes used: a whole character, or the longest prefix that was still well formed
// (at least one byte).
int utf8_get_next_char(const char* text, size_t length, size_t* position, int* valid, uint32_t* codePoint);
