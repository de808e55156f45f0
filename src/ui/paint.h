// The small drawing steps the screens share: a colour, a text in a font slot, a text
// ending at a right edge, a band of filled rows, and the layout of texts that must stay
// whole inside a box or a band of the screen, all into the record's framebuffer.
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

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

// One line of text placed on the screen: its slot, the start of its baseline, its text.
struct TextLine {
    int slot = 0;
    int x = 0;
    int y = 0;
    std::string text;
};

// The text as the display shows it: control characters are no letters (a name file's
// line feed, the bytes of a blank controller memory page): a tab becomes a blank, the
// others are left out.
std::string displayText(std::string_view s);

// The text in lines no wider than `width` pixels in the slot: broken after a separator
// (", " keeps each "name: value" item whole), at blanks inside a piece wider than a line,
// and inside a word only where the word alone is wider. Blanks at a break are dropped.
std::vector<std::string> wrapText(int slot, std::string_view text, int width, std::string_view separator = " ");

// Pixels a line of the slot takes above its baseline and below it, and the baseline
// pitch of its lines.
int textAscent(int slot);
int textDescent(int slot);
int linePitch(int slot);

// The text in the band x left..right, y top..bottom: in the first slot of `slots`
// (largest first) whose lines all fit, the first baseline as high as the band allows.
// When none fits, the last slot's lines that fit, the last one ending in "...".
std::vector<TextLine> fitBlock(std::string_view text, int left, int right, int top, int bottom,
                               std::initializer_list<int> slots);

// One line inside a box from x0 to x1 on baseline y: at textX when it fits there, moved
// left as far as it must, and in the next smaller slot of `slots` when the box is
// narrower than the text.
TextLine fitInBox(std::string_view text, int x0, int x1, int textX, int y, std::initializer_list<int> slots);

void drawLines(works* w, const std::vector<TextLine>& lines, Rgb c);

// Alarm boxes above the buttons, rightmost first: the first alarm shown goes right.
struct AlarmBox {
    int x0, x1;
};
inline constexpr AlarmBox kAlarmBoxes[6] = {{665, 795}, {532, 662}, {399, 529}, {266, 396}, {133, 263}, {5, 130}};
inline constexpr int kAlarmRowTop = 370;
// Where the leftmost of the alarm boxes begins with `listed` alarms active (800 with none).
int alarmBoxesLeft(int listed);

// A notice over the status strip's place (a link failure, a firmware request: the strip
// is not drawn meanwhile), between the meters and the alarm boxes, in as many lines as
// it needs.
std::vector<TextLine> statusBandLines(std::string_view text);
