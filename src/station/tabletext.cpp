// Line splitting and number reading for the station's table files.
#include "station/tabletext.h"

#include <cstdlib>
#include <cstring>

// Turns the raw text of a table file into clean lines, then takes numbers off a line from left to
// right. tableLines copies each line into its own string, so the result outlives the text passed
// in. NumCursor walks such a line, and each read starts where the one before it stopped.
std::vector<std::string> tableLines(std::string_view text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        size_t nul = line.find('\0');
        // A line cut here skips the carriage return test, so one standing just before the NUL
        // stays.
        if (nul != std::string_view::npos)
            line = line.substr(0, nul);
        else if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        lines.emplace_back(line);
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
    }
    return lines;
}

uint32_t numCursor::nextUnsigned()
{
    char* end = nullptr;
    unsigned long v = std::strtoul(p_, &end, 0);
    p_ = end;
    return static_cast<uint32_t>(v);
}

int32_t numCursor::nextDecimal()
{
    char* end = nullptr;
    long v = std::strtol(p_, &end, 10);
    p_ = end;
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

float numCursor::nextFloat()
{
    char* end = nullptr;
    float v = std::strtof(p_, &end);
    p_ = end;
    return v;
}
