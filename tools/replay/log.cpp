// Reading replay logs and showing bytes.
#include "log.h"

#include "platform/root.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

// Turns the escaped form back into bytes, reversing escapeBytes. On false, out holds whatever was
// decoded before the bad escape, so the caller must not use it.
bool unescape(const std::string& s, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') {
            out += s[i];
            continue;
        }
        // Steps onto the character after the backslash; a backslash that ends the text has nothing
        // to escape and is rejected.
        if (++i >= s.size())
            return false;
        switch (s[i]) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            if (i + 2 >= s.size())
                return false;
            char hex[3] = {s[i + 1], s[i + 2], 0};
            char* end = nullptr;
            long v = std::strtol(hex, &end, 16);
            // Both characters must be used up as digits: "\x0d" gives the one byte 13, while
            // "\x4g" stops after the 4 and fails. The i += 2 below lands on the last digit, and
            // the loop's own ++i moves past it.
            if (end != hex + 2)
                return false;
            out += static_cast<char>(v);
            i += 2;
            break;
        }
        default:
            return false;
        }
    }
    return true;
}

bool unhex(const std::string& s, std::string& out)
{
    out.clear();
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            ++i;
        // Trailing spaces end the text here and are not an error.
        if (i >= s.size())
            break;
        // The two digits of a byte must be adjacent, but spaces between bytes are optional: "00
        // 07" and "0007" both give two bytes, "0 7" fails.
        if (i + 1 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i])) ||
            !std::isxdigit(static_cast<unsigned char>(s[i + 1])))
            return false;
        out += static_cast<char>(std::strtol(s.substr(i, 2).c_str(), nullptr, 16));
        i += 2;
    }
    return true;
}

} // namespace

// error must not be null, since each failure path writes to it. Once the file is open, out is
// reset, so a later failure leaves it with only the lines read so far.
bool readReplayLog(const std::string& path, ReplayLog& out, std::string* error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "cannot open " + path;
        return false;
    }
    out = ReplayLog{};
    out.path = path;
    std::string line;
    int no = 0;
    while (std::getline(in, line)) {
        // Counts blank and header lines too, so lineNo and the error text match the line seen in
        // an editor.
        ++no;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == '#') {
            out.header.push_back(line);
            const std::string key = "# peer: ";
            if (line.compare(0, key.size(), key) == 0)
                out.peer = line.substr(key.size());
            continue;
        }
        ReplayLine r;
        r.lineNo = no;
        bool ok = false;
        if (line.compare(0, 3, "<h ") == 0 || line.compare(0, 3, ">h ") == 0) {
            r.dir = line[0];
            ok = unhex(line.substr(3), r.bytes);
        } else if ((line[0] == '<' || line[0] == '>') && line.size() >= 2 && line[1] == ' ') {
            r.dir = line[0];
            ok = unescape(line.substr(2), r.bytes);
        } else if (line[0] == '=' && line.size() > 2 && line[1] == ' ') {
            r.dir = '=';
            r.bytes = line.substr(2);
            ok = true;
        } else if (line[0] == '@' && line.size() > 2) {
            r.dir = '@';
            char* end = nullptr;
            r.ms = std::strtol(line.c_str() + 2, &end, 10);
            // The number must reach the end of the line: "@ 1500" gives 1500, "@ 1500ms" is
            // refused, and so is a negative time.
            ok = end && *end == '\0' && r.ms >= 0;
        }
        if (!ok) {
            *error = path + ":" + std::to_string(no) + ": not a replay line: " + line;
            return false;
        }
        out.lines.push_back(r);
    }
    // Checked only after the last line, because a header line may stand anywhere in the log.
    if (out.peer.empty()) {
        *error = path + ": the header names no peer (# peer: NAME)";
        return false;
    }
    return true;
}

std::string escapeBytes(const std::string& bytes)
{
    std::string out;
    // Unsigned matters: as a negative char, a byte such as 0xff would be widened and print as more
    // than two hex digits.
    for (unsigned char c : bytes) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\t')
            out += "\\t";
        else if (c >= 0x20 && c < 0x7f)
            out += static_cast<char>(c);
        else {
            char b[8];
            std::snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        }
    }
    return out;
}

std::string hexBytes(const std::string& bytes)
{
    std::string out;
    for (unsigned char c : bytes) {
        char b[4];
        std::snprintf(b, sizeof b, out.empty() ? "%02x" : " %02x", c);
        out += b;
    }
    return out;
}

void layReplayFiles(const ReplayLog& log)
{
    std::error_code ec;
    // Passing ec makes a directory that cannot be opened an empty loop instead of an exception.
    for (const auto& e : std::filesystem::directory_iterator(rootPath("/opt/set"), ec))
        std::filesystem::remove_all(e.path(), ec);
    for (const std::string& h : log.header) {
        const std::string key = "# file ";
        // For "# file opt/set/setup.txt: A|B|" the key takes 7 characters and the colon is at 24,
        // so the path is the 17 characters between and the text starts at 26.
        const size_t colon = h.find(": ", key.size());
        if (h.compare(0, key.size(), key) != 0 || colon == std::string::npos)
            continue;
        std::string text = h.substr(colon + 2);
        // Each bar becomes a line end, so the text cannot hold a literal bar, and its last line
        // ends in a newline only if a bar closes it.
        for (char& c : text)
            if (c == '|')
                c = '\n';
        const std::string path = rootPath("/" + h.substr(key.size(), colon - key.size()));
        std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
        if (FILE* f = std::fopen(path.c_str(), "w")) {
            std::fputs(text.c_str(), f);
            std::fclose(f);
        }
    }
}
