// The small drawing steps the screens share: a colour, a text in a font slot, a text
// ending at a right edge, and a band of filled rows, all into the record's framebuffer.
#pragma once
#include <cstdint>

struct works;

struct Rgb {
    uint8_t r, g, b;
};

inline constexpr Rgb kOrange{250, 150, 0};

// The text with its baseline starting at (x, y).
void drawText(works* w, int slot, int x, int y, const char* s, Rgb c);
// The text with its last pixel column just left of `right`.
void drawTextRight(works* w, int slot, int right, int y, const char* s, Rgb c);
// Rows y0 to y1, each from x0 to x1, both ends included.
void fillRows(works* w, int x0, int y0, int x1, int y1, Rgb c);
