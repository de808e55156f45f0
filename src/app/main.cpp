// Entry point of the station program. With no argument it starts the station; --help
// and --version answer and end, and anything else is refused before any device, file
// or remount is touched, so a typo never starts a station on the board's real paths.
#include "app/station.h"
#include "app/version.h"

#include <cstdio>
#include <cstring>

namespace {

void usage(std::FILE* to)
{
    std::fprintf(to,
                 "Usage: hfamp [--help | --version]\n"
                 "\n"
                 "The control program of the HF linear amplifier and its antenna tuner.\n"
                 "With no argument it starts the station and runs until SIGTERM, SIGINT or F12.\n"
                 "On the board it uses the real paths (/dev/fb0, /opt/set, the serial ports);\n"
                 "off the board set HFAMP_ROOT to an installation root laid out by\n"
                 "`hfamp-sim root DIR`, and every path is resolved under it.\n"
                 "\n"
                 "  --help      show this text and end\n"
                 "  --version   show the program version and end\n");
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("hfamp %s\n", kSwVersion);
        return 0;
    }
    if (argc > 1) {
        // `hfamp --help more` names the extra word, not the known one before it.
        const bool firstKnown = std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "--version") == 0;
        std::fprintf(stderr, "hfamp: unknown argument '%s'\n", argv[firstKnown ? 2 : 1]);
        usage(stderr);
        return 2;
    }
    return stationMain();
}
