// Reading and answering the command lines of Hamlib's protocol (see hamlibline.h).
#include "remote/hamlibline.h"

#include <arpa/inet.h>

#include <cctype>

// Takes a command line of Hamlib's protocol apart and builds the text that answers it. The parser
// strips line ends and blanks, then an optional form character, then splits name from arguments,
// returning views into the caller's buffer, which must outlive them. A line with nothing left
// keeps `empty` true, so callers test that before using `name`. `hamlibWords` splits `rest`
// further, and the answer builders end in the same RPRT line.
HamlibLine parseHamlibLine(std::string_view line)
{
    HamlibLine l;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.remove_suffix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front())))
        line.remove_prefix(1);
    if (line.empty())
        return l;
    const unsigned char c0 = static_cast<unsigned char>(line.front());
    // These three are punctuation too, but they begin a command name, so they must not be taken as
    // a separator.
    if (std::ispunct(c0) && c0 != '\\' && c0 != '?' && c0 != '_') {
        l.extended = true;
        l.sep = c0 == '+' ? '\n' : static_cast<char>(c0);
        line.remove_prefix(1);
    }
    if (line.empty())
        return l;
    l.empty = false;
    if (line.front() == '\\') {
        const std::size_t end = line.find_first_of(" \t");
        l.longName = true;
        // "\get_level SWR" has its blank at 10, so the name is the 9 characters after the
        // backslash and `rest` is " SWR".
        l.name = line.substr(1, end == std::string_view::npos ? end : end - 1);
        l.rest = end == std::string_view::npos ? std::string_view{} : line.substr(end);
    } else {
        l.name = line.substr(0, 1);
        l.rest = line.substr(1);
    }
    return l;
}

std::vector<std::string> hamlibWords(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
            ++i;
        std::size_t j = i;
        while (j < s.size() && !std::isspace(static_cast<unsigned char>(s[j])))
            ++j;
        if (j > i)
            out.emplace_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

std::string hamlibRprt(int result)
{
    return "RPRT " + std::to_string(result) + "\n";
}

std::string hamlibExtendedAnswer(const char* longName, const std::vector<std::string>& args, char sep, int result,
                                 const HamlibValues& values)
{
    std::string out = longName;
    out += ':';
    for (const std::string& a : args)
        out += " " + a;
    out += sep;
    // A failed command sends no values, only the echo and the result. With ';' a success reads
    // "get_level: SWR;1.5;RPRT 0".
    if (result == RPRT_OK)
        for (const auto& [key, value] : values)
            out += (key.empty() ? value : key + ": " + value) + sep;
    out += hamlibRprt(result);
    return out;
}

bool isLoopbackAddress(const std::string& addr)
{
    in_addr a{};
    // Host order puts the first octet in the top byte. A host name fails inet_pton and counts as
    // not loopback.
    return inet_pton(AF_INET, addr.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
}
