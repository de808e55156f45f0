// hfamp-sim root DIR: lays out a simulated installation root.
#include "sims.h"

#include <cstdio>
#include <filesystem>

int simRoot(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: hfamp-sim root DIR\n");
        return 2;
    }
    std::error_code ec;
    std::filesystem::path dir(argv[1]);
    for (const char* sub : {"opt/set", "bin", "dev", "var/log", "etc/network"})
        std::filesystem::create_directories(dir / sub, ec);
    if (simRootDisplay(dir) != 0)
        return 1;
    return ec ? 1 : 0;
}
