// Fuzz target: any bytes as a page picture must load or be refused, never write outside
// the background buffer.
#include "fuzz_support.h"
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "platform/root.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

// The picture sits in the scratch folder made the installation root, so its name stays
// short ("/p") and always fits backImageName.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Framebuffer* fb = fbCreate(64, 48, 32);
    static const std::string path = [] {
        setInstallRoot(fuzzScratch());
        return rootPath("/p.png");
    }();
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    works w{};
    w.ui.fb = fb;
    std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "%s", "/p");
    getPng(&w, 1);
    return 0;
}
