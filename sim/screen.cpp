// hfamp-sim screen DIR OUT.png: a picture of what the station shows on its virtual
// display (DIR/dev/fb0, geometry from DIR/dev/fb0.mode or 800 x 480 x 32).
#include "sims.h"

#include "gfx/framebuffer.h"
#include "gfx/png.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int simScreen(int argc, char** argv)
{
    // --help answers 0: the root's fbgrab stand-in asks it to know the screenshot works.
    const bool help = argc >= 2 && !std::strcmp(argv[1], "--help");
    if (argc < 3 || help) {
        std::fprintf(help ? stdout : stderr,
                     "usage: hfamp-sim screen DIR OUT.png\n"
                     "  writes the picture on the virtual display DIR/dev/fb0 to OUT.png\n");
        return help ? 0 : 2;
    }
    const std::string dev = std::string(argv[1]) + "/dev/fb0";
    int width = 800, height = 480, bits = 32;
    if (std::ifstream mode(dev + ".mode"); mode && !(mode >> width >> height >> bits)) {
        std::fprintf(stderr, "hfamp-sim screen: %s.mode is not \"WIDTH HEIGHT BITS\"\n", dev.c_str());
        return 1;
    }
    Framebuffer* fb = fbCreate(width, height, bits);
    if (!fb) {
        std::fprintf(stderr, "hfamp-sim screen: unsupported display %dx%d at %d bits\n", width, height, bits);
        return 1;
    }
    std::ifstream in(dev, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "hfamp-sim screen: no display at %s\n", dev.c_str());
        fbFree(fb);
        return 1;
    }
    // A device file shorter than one screen (the station not yet started) reads as black.
    in.read(reinterpret_cast<char*>(fb->screen), fb->size);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    fbBufferToRGBA(fb, fb->screen, rgba.data());
    fbFree(fb);
    std::string error;
    if (writePngRGBA(argv[2], width, height, rgba.data(), &error) != 0) {
        std::fprintf(stderr, "hfamp-sim screen: cannot write %s: %s\n", argv[2], error.c_str());
        return 1;
    }
    return 0;
}
