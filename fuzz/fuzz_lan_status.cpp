// The network status command's output as anything might print it: the connection text
// stays a bounded single line, the update state one of its three values, and the run
// always ends not busy.
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "system/netstatus.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LogCapture quiet(true);
    static ShellRecorder shell(0);  // the status command is recorded, never run
    quiet.clear();
    shell.clear();
    std::string_view out(reinterpret_cast<const char*>(data), size);
    shell.setOutput(kStatusCommand, out);

    auto w = std::make_unique<works>();
    std::strcpy(w->id.swVersion, "01.000");
    w->id.fwVersion.set("001.000");
    ReadLANconnection(w.get());
    char text[kLanStatusLen];
    copyLanStatus(w.get(), text);
    const size_t n = strnlen(text, kLanStatusLen);
    if (n >= kLanStatusLen || std::string_view(text, n).find_first_of("\n\t") != std::string_view::npos)
        __builtin_trap();
    const int state = w->net.uiUpdateState.load();
    if (state < UPDATE_NONE || state > UPDATE_SOFTWARE_FIRMWARE || w->net.lanInfoBusy.load() != 0)
        __builtin_trap();
    // An update is only ever offered while connected.
    if (state != UPDATE_NONE && noConnection(std::string_view(text, n)))
        __builtin_trap();
    return 0;
}
