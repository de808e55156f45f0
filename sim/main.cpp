// hfamp-sim: the simulated installation root and the simulators of every outside device.
#include "sims.h"

#include <cstdio>
#include <cstring>

namespace {
// Picks one simulator by its name on the command line and hands over to it: main looks argv[1] up
// in the sims table and calls the run function of the matching row, whose result becomes the exit
// status. The help text is printed from the same table, so a new row becomes both a command and a
// help line.
struct Sim {
    const char* name;
    int (*run)(int, char**);
    const char* what;
};

const Sim sims[] = {
    {"root", simRoot, "lay out a simulated installation root: hfamp-sim root DIR"},
    {"screen", simScreen, "picture of the virtual display: hfamp-sim screen DIR OUT.png"},
    {"draw", simDraw, "one page drawn from sample values: hfamp-sim draw STATE OUT.png"},
    {"ft817", simFt817, "FT-817 transceiver on the CAT port DIR/dev/ZARV817"},
    {"trx", simTrx, "the maker's transceiver on its data link DIR/dev/ZARVSER and CAT port DIR/dev/ZARVCAT0"},
    {"amp", simAmp, "amplifier controller on DIR/dev/ttyAMA0, with its physical model"},
    {"panel", simPanel, "front-panel buttons, auxiliary controller (DIR/dev/gpiomem), service keyboard"},
    {"press", simPress, "press a front-panel button through a running panel: hfamp-sim press DIR KEY"},
    {"web", simWeb, "the station in a web browser: hfamp-sim web DIR [--port 8080] [--bind 127.0.0.1]"},
};

void usage()
{
    std::printf("usage: hfamp-sim <device> DIR [options]   (hfamp-sim <device> --help for more)\n\n");
    for (const Sim& s : sims)
        std::printf("  %-8s %s\n", s.name, s.what);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        usage();
        return argc < 2 ? 2 : 0;
    }
    // The shift by one makes the device name argv[0] of the called simulator: 'hfamp-sim panel
    // /tmp/r' reaches simPanel with argc 2 and the directory in argv[1].
    for (const Sim& s : sims)
        if (!std::strcmp(argv[1], s.name))
            return s.run(argc - 1, argv + 1);
    std::fprintf(stderr, "hfamp-sim: unknown device '%s'\n", argv[1]);
    usage();
    return 2;
}
