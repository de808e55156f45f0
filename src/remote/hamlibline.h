// The command-line grammar that Hamlib's servers share, spoken by the amplifier port and
// the radio port alike: a line names one command by its one-character short name or by
// "\long_name"; a punctuation character before it asks for the extended answer ("+"
// separates its records with newlines, any other character with itself); every result is
// an "RPRT n" line. Each port keeps its own table of commands and what they answer.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Hamlib's result codes, as the "RPRT" lines carry them.
enum HamlibResult : int {
    RPRT_OK = 0,
    RPRT_EINVAL = -1,     // invalid parameter
    RPRT_ENIMPL = -4,     // no such command
    RPRT_ETIMEOUT = -5,   // the device behind did not answer
    RPRT_ERJCTED = -9,    // the station refused it
    RPRT_ENAVAIL = -11,   // a Hamlib command the device behind does not offer
    RPRT_ESECURITY = -19, // a set command this port does not accept from this peer
};

// The values of a get command: key (shown in the extended form) and text. An empty key
// prints the value alone, as Hamlib's servers do for levels.
using HamlibValues = std::vector<std::pair<std::string, std::string>>;

// One command line taken apart; views into the line it came from.
struct HamlibLine {
    bool empty = true;         // nothing to answer (blank, or a form character alone)
    bool extended = false;
    char sep = '\n';           // between the records of the extended answer
    bool longName = false;     // named "\long_name" (else by its short name)
    std::string_view name;     // the long name without its backslash, or the short name
    std::string_view rest;     // what follows the name: the arguments
};

// Trims the line's end of line and leading blanks and reads its form and command name.
HamlibLine parseHamlibLine(std::string_view line);

// The command of `table` the line names (rows with `shortName` and `longName`); null for
// none.
template <class Command, std::size_t N>
const Command* findHamlibCommand(const Command (&table)[N], const HamlibLine& l)
{
    for (const Command& c : table)
        if (l.longName ? l.name == c.longName : (c.shortName && l.name.front() == c.shortName))
            return &c;
    return nullptr;
}

// The arguments, split at blanks.
std::vector<std::string> hamlibWords(std::string_view s);

// "RPRT n" and its newline.
std::string hamlibRprt(int result);

// The extended answer: the command echoed with its long name and arguments, the records
// of a successful command, the result last.
std::string hamlibExtendedAnswer(const char* longName, const std::vector<std::string>& args, char sep, int result,
                                 const HamlibValues& values);

// True for an IPv4 address on the loopback network (127.0.0.0/8).
bool isLoopbackAddress(const std::string& addr);
