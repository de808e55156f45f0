// Fuzz target: any bytes as a page picture must load or be refused, never write outside
// the background buffer.
#include "core/works.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "platform/log.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Framebuffer* fb = fbCreate(64, 48, 32);
    static std::string base = [] {
        char tmpl[] = "/tmp/hfamp-fuzz-png-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d)
            return std::string("/tmp/hfamp-fuzz-png-picture");
        static std::string dir = d;
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        });
        return dir + "/picture";
    }();
    FILE* f = std::fopen((base + ".png").c_str(), "wb");
    if (!f)
        return 0;
    if (size)
        std::fwrite(data, 1, size, f);
    std::fclose(f);
    works w{};
    w.ui.fb = fb;
    std::snprintf(w.ui.backImageName, sizeof w.ui.backImageName, "%s", base.c_str());
    LogCapture quiet;
    getPng(&w, 1);
    return 0;
}
