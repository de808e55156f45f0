// Network configuration files as anything might leave them: any bytes are read as
// /etc/network/interfaces, rewritten the way a save writes them, and read again. The
// texts stay inside their buffers, a rewrite keeps every line, reading the rewritten
// file gives the same addresses, and rewriting it again changes nothing.
#include "platform/log.h"
#include "platform/root.h"
#include "system/network.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {
const std::string& fuzzRoot()
{
    static const std::string root = [] {
        char tmpl[] = "/tmp/hfamp-fuzz-lan-XXXXXX";
        std::string r = mkdtemp(tmpl) ? tmpl : "/tmp/hfamp-fuzz-lan";
        std::filesystem::create_directories(r + "/etc/network");
        setInstallRoot(r);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(installRoot(), ec);
        });
        return r;
    }();
    return root;
}

struct Addresses {
    unsigned char v[4][4];
    unsigned char gatewayNone, dnsNone;
    bool operator==(const Addresses&) const = default;
};

Addresses current()
{
    Addresses a{};
    std::memcpy(a.v[0], IP_v, 4);
    std::memcpy(a.v[1], NetMask_v, 4);
    std::memcpy(a.v[2], Gateway_v, 4);
    std::memcpy(a.v[3], DNS_v, 4);
    a.gatewayNone = Gateway_none;
    a.dnsNone = DNS_none;
    return a;
}

size_t lines(std::string_view t)
{
    size_t n = 0;
    for (char c : t)
        n += c == '\n';
    return n + (!t.empty() && t.back() != '\n');
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static LogCapture quiet(true);
    quiet.clear();
    std::string_view text(reinterpret_cast<const char*>(data), size);
    {
        // A plain write: the atomic replace's fsync would slow every run a hundredfold.
        std::ofstream out(fuzzRoot() + "/etc/network/interfaces", std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush())
            return 0;
    }
    if (ReadLanParam() != 0)
        __builtin_trap();
    for (const char* t : {IP, NetMask, Gateway, DNS, MAC})
        if (strnlen(t, kAddrTextLen) >= kAddrTextLen)
            __builtin_trap();
    // Unset numbers are taken as they were read, so the round trip compares like with like.
    const Addresses read = current();
    const std::string rewritten = rewriteLanText(text);
    if (lines(rewritten) != lines(text))
        __builtin_trap();
    parseLanText(rewritten);
    if (!(current() == read))
        __builtin_trap();
    if (rewriteLanText(rewritten) != rewritten)
        __builtin_trap();
    return 0;
}
