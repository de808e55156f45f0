// Tuner memory files: every input is parsed line by line and also loaded as a whole file
// into a table, which must never be written out of bounds nor hold a setting the tuner
// relays cannot take.
#include "fuzz_support.h"
#include "atu/memory.h"
#include "atu/tuneword.h"
#include "core/works.h"
#include "platform/root.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {

struct Setup {
    std::unique_ptr<works> w = std::make_unique<works>();
    std::string file;
    Setup()
    {
        std::filesystem::create_directories(fuzzScratch() + "/opt/set");
        setInstallRoot(fuzzScratch());
        file = rootPath(atuFileName(0, 0));
        // The loader reports every bad index on standard output too; keep the run quiet.
        if (!std::freopen("/dev/null", "w", stdout))
            std::abort();
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup s;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        int idx = -1;
        TuneSlot slot{};
        if (parseAtuLine(line, &idx, &slot) == ATU_LINE_SLOT &&
            (idx < 0 || idx >= kTuneMemSlots ||
             (slot.valid && (slot.L < 0 || slot.L > kTuneStepMax || slot.C < 0 || slot.C > kTuneStepMax ||
                             slot.mode < TUNE_MODE_CL || slot.mode > TUNE_MODE_BYPASS))))
            std::abort();
        if (nl == std::string_view::npos)
            break;
        pos = nl + 1;
    }
    if (std::FILE* f = std::fopen(s.file.c_str(), "wb")) {
        if (size > 0)
            std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    LoadTabAtu(s.w.get(), 0, 0);
    return 0;
}
