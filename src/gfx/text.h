// TrueType lettering for the display: faces loaded once at start-up into numbered slots
// (one face at one pixel size each), UTF-8 strings blended into the work buffer.
#pragma once
#include <cstdint>

struct Framebuffer;

constexpr int kFontSlots = 20;

// Loads face 0 of the font file into the slot at the pixel size. Problems are logged
// only; a slot whose face did not load draws nothing and measures 0.
void TTFLoad(const char* fileName, int pixelSize, int slotIndex);

// Draws the UTF-8 text with its baseline starting at pixel (x, y) of the work buffer.
// Each glyph's coverage a blends every colour byte as ((255 - a) * old + a * c) / 255,
// rounded; the fourth byte of a pixel is set to 0.
// Pixels off the screen are skipped.
void putString(int slotIndex, int x, int y, const char* text, uint8_t red, uint8_t green, uint8_t blue,
               Framebuffer* fb);

// The width in pixels that putString advances over the text.
int getStringSpace(int slotIndex, const char* text);

// The pixel size a slot was loaded at (0 when empty).
int fontSizeOf(int slotIndex);

// Rendered glyphs are kept per slot, code point and sub-pixel pen phase, so a frame
// renders each glyph once instead of every pass; switching the cache off renders every
// character afresh (the pixels are the same either way).
void textCacheEnable(bool on);

// Closes every face and forgets the cache (tests and tools).
void ttfUnloadAll();
