// Settings files as anything might leave them: any bytes are read as setup.txt, written
// back, and read once more. Every value must stay inside its cells, and what the station
// writes must read back to the very same file.
#include "fuzz_support.h"
#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "platform/shell.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace {
const std::string& fuzzRoot()
{
    static const std::string root = [] {
        std::filesystem::create_directories(fuzzScratch() + "/opt/set");
        setInstallRoot(fuzzScratch());
        return fuzzScratch();
    }();
    return root;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static ShellRecorder shell(0);  // the remount commands are recorded, never run
    shell.clear();
    const std::string path = fuzzRoot() + "/opt/set/setup.txt";
    if (!replaceFileAtomic(path, std::string_view(reinterpret_cast<const char*>(data), size)))
        return 0;

    auto w = std::make_unique<works>();
    auto block = std::make_unique<Kovasetup>();
    w->setup = block.get();
    readSetup(w.get());
    writeSetup(w.get());
    std::string first;
    if (!readWholeFile(path, first))
        __builtin_trap();

    readSetup(w.get());
    writeSetup(w.get());
    std::string second;
    if (!readWholeFile(path, second) || second != first)
        __builtin_trap();
    return 0;
}
