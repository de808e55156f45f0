// hfamp-sim root DIR: lays out a simulated installation root.
#include "sims.h"
#include "standins.h"

#include <cstdio>
#include <filesystem>

int simRoot(int argc, char** argv)
{
    if (argc < 2 || argv[1][0] == '-') {
        std::fprintf(argc < 2 ? stderr : stdout,
                     "usage: hfamp-sim root DIR\n"
                     "  lays out an installation root for the station (run it with HFAMP_ROOT=DIR);\n"
                     "  safe to repeat: opt/set and etc/network/interfaces are kept.\n"
                     "  Stand-in commands log to DIR/var/log/commands.log; DIR/var/fail-NAME makes\n"
                     "  NAME fail (fail-mount-rw, fail-mount-ro for one remount), DIR/var/NAME.out\n"
                     "  replaces its answer (my_temp, my_zarv, lsusb).\n"
                     "  Sound: DIR/etc/asound.conf names the simulated card's PCMs, simcapture (plays\n"
                     "  DIR/var/audio/capture.wav in a loop) and simplayback (into\n"
                     "  DIR/var/audio/playback.wav), and simbrokenplayback (never starts);\n"
                     "  \"AudioIn: \" and \"AudioOut: \" name them.\n");
        return argc < 2 ? 2 : 0;
    }
    std::error_code ec;
    std::filesystem::path dir(argv[1]);
    if (int rc = simRootStandins(dir); rc != 0)
        return rc;
    for (const char* sub : {"opt/set", "bin", "dev", "var/log", "etc/network"})
        std::filesystem::create_directories(dir / sub, ec);
    if (simRootDisplay(dir) != 0 || simRootSound(dir) != 0)
        return 1;
    return ec ? 1 : 0;
}
