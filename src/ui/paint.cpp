// The screens' shared drawing steps, over the framebuffer's lines and the lettering.
#include "ui/paint.h"

#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/text.h"
#include "gfx/utf8.h"

#include <algorithm>

namespace {
// Margin kept between a box's edge and its text.
constexpr int kBoxMargin = 3;

int widthOf(int slot, const std::string& s)
{
    return getStringSpace(slot, s.c_str());
}

// Byte length of the longest run of whole characters of `word` that fits in `width`
// (at least one character, so that every line holds something).
std::size_t fittingPrefix(int slot, const std::string& word, int width)
{
    std::size_t pos = 0, fits = 0;
    int valid;
    uint32_t cp;
    while (utf8_get_next_char(word.c_str(), word.size(), &pos, &valid, &cp) != -1) {
        if (fits > 0 && widthOf(slot, word.substr(0, pos)) > width)
            break;
        fits = pos;
    }
    return fits;
}
} // namespace

void drawText(works* w, int slot, int x, int y, const char* s, Rgb c)
{
    putString(slot, x, y, s, c.r, c.g, c.b, w->ui.fb);
}

void drawTextRight(works* w, int slot, int right, int y, const char* s, Rgb c)
{
    drawText(w, slot, right - getStringSpace(slot, s), y, s, c);
}

void fillRows(works* w, int x0, int y0, int x1, int y1, Rgb c)
{
    for (int y = y0; y <= y1; ++y)
        DrawHorizontalLine(x0, y, x1, c.r, c.g, c.b, w->ui.fb);
}

std::string displayText(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\t')
            out += ' ';
        else if (c >= 0x20 && c != 0x7F)
            out += ch;
    }
    return out;
}

std::vector<std::string> wrapText(int slot, std::string_view text, int width, std::string_view separator)
{
    // The pieces between separators, each keeping the separator's mark (a comma).
    std::string_view mark = separator;
    while (!mark.empty() && mark.back() == ' ')
        mark.remove_suffix(1);
    std::vector<std::string> units;
    for (std::size_t i = 0; i < text.size();) {
        std::size_t end = separator.empty() ? std::string_view::npos : text.find(separator, i);
        const bool last = end == std::string_view::npos;
        std::string unit(text.substr(i, last ? std::string_view::npos : end - i));
        if (!last)
            unit += mark;
        // Blanks around a break are not drawn.
        const std::size_t a = unit.find_first_not_of(' '), b = unit.find_last_not_of(' ');
        if (a != std::string::npos)
            units.push_back(unit.substr(a, b - a + 1));
        i = last ? text.size() : end + separator.size();
    }
    std::vector<std::string> lines;
    std::string line;
    for (std::string& unit : units) {
        const std::string joined = line.empty() ? unit : line + " " + unit;
        if (widthOf(slot, joined) <= width) {
            line = joined;
            continue;
        }
        if (!line.empty())
            lines.push_back(line);
        line.clear();
        if (widthOf(slot, unit) <= width) {
            line = unit;
            continue;
        }
        std::vector<std::string> pieces;
        if (separator != " ") {
            pieces = wrapText(slot, unit, width, " ");
        } else {
            // A word wider than a whole line goes in pieces.
            while (widthOf(slot, unit) > width) {
                const std::size_t n = fittingPrefix(slot, unit, width);
                pieces.push_back(unit.substr(0, n));
                unit.erase(0, n);
            }
            if (!unit.empty())
                pieces.push_back(unit);
        }
        if (pieces.empty())
            continue;
        line = pieces.back();
        pieces.pop_back();
        lines.insert(lines.end(), pieces.begin(), pieces.end());
    }
    if (!line.empty())
        lines.push_back(line);
    return lines;
}

// DejaVu Sans: the tall letters reach 0.76 of the pixel size above the baseline,
// descenders 0.24 below it.
int textAscent(int slot)
{
    return (fontSizeOf(slot) * 76 + 99) / 100;
}

int textDescent(int slot)
{
    return (fontSizeOf(slot) * 24 + 99) / 100;
}

int linePitch(int slot)
{
    return textAscent(slot) + textDescent(slot) + 1;
}

std::vector<TextLine> fitBlock(std::string_view text, int left, int right, int top, int bottom,
                               std::initializer_list<int> slots)
{
    std::vector<TextLine> out;
    int last = slots.size() ? *(slots.end() - 1) : 0;
    for (int slot : slots) {
        const std::vector<std::string> lines = wrapText(slot, text, right - left);
        const int n = static_cast<int>(lines.size());
        const int height = textAscent(slot) + (n - 1) * linePitch(slot) + textDescent(slot);
        if (height > bottom - top + 1 && slot != last)
            continue;
        const int room = (bottom - top + 1 - textAscent(slot) - textDescent(slot)) / linePitch(slot) + 1;
        for (int k = 0; k < n && k < std::max(room, 1); ++k)
            out.push_back({slot, left, top + textAscent(slot) + k * linePitch(slot), lines[k]});
        if (n > room && !out.empty()) {
            // Not even the smallest letters hold it all: say that something is missing.
            std::string& tail = out.back().text;
            while (!tail.empty() && widthOf(slot, tail + "...") > right - left) {
                std::size_t cut = tail.size() - 1;
                while (cut > 0 && (static_cast<unsigned char>(tail[cut]) & 0xC0) == 0x80)
                    --cut;
                tail.erase(cut);
            }
            tail += "...";
        }
        break;
    }
    return out;
}

TextLine fitInBox(std::string_view text, int x0, int x1, int textX, int y, std::initializer_list<int> slots)
{
    const std::string s(text);
    const int room = x1 - x0 - 2 * kBoxMargin;
    int slot = slots.size() ? *(slots.end() - 1) : 0;
    for (int candidate : slots)
        if (widthOf(candidate, s) <= room) {
            slot = candidate;
            break;
        }
    const int width = widthOf(slot, s);
    const int x = std::max(x0 + kBoxMargin, std::min(textX, x1 - kBoxMargin - width));
    return {slot, x, y, s};
}

int alarmBoxesLeft(int listed)
{
    if (listed <= 0)
        return 800;
    return kAlarmBoxes[std::min<int>(listed, std::size(kAlarmBoxes)) - 1].x0;
}

std::vector<TextLine> statusBandLines(std::string_view text)
{
    // Font slots 8, 10 and 6: DejaVu Sans at 20, 18 and 14 pixels.
    return fitBlock(text, 10, 790, 280, kAlarmRowTop - 4, {8, 10, 6});
}

void drawLines(works* w, const std::vector<TextLine>& lines, Rgb c)
{
    for (const TextLine& l : lines)
        drawText(w, l.slot, l.x, l.y, l.text.c_str(), c);
}
