// The WebSocket server's frame reader: any bytes after a valid opening handshake (and,
// when the first input byte is odd, after the right pass phrase, so the authorised
// messages are reached too) are served to the end of the connection.
#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "remote/client.h"
#include "remote/wsocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr const char* kPass = "fuzz-pass";

struct Setup {
    std::string dir;
    ShellRecorder rec{0};   // no mount or reboot ever runs
    LogCapture log{true};
    Kovasetup setup{};
    std::mutex wsMutex;
    std::unique_ptr<works> w = std::make_unique<works>();
    int sink = -1;

    Setup()
    {
        char tmpl[] = "/tmp/hfamp-fuzz-ws-XXXXXX";
        const char* d = mkdtemp(tmpl);
        if (!d)
            std::abort();  // never fall back to the machine's own /opt/set
        dir = d;
        std::filesystem::create_directories(dir + "/opt/set");
        setInstallRoot(dir);
        w->setup = &setup;
        InitGlobalVar(w.get());
        initSetup(w.get());
        initAlarmCatalogue(w.get());
        w->remote.wsMutex = &wsMutex;
        std::snprintf(w->remote.remotePassphrase, sizeof w->remote.remotePassphrase, "%s", kPass);
        sink = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        std::freopen("/dev/null", "w", stdout);
    }
    ~Setup()
    {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::string passFrame()
{
    std::string f = "\x81";
    f += static_cast<char>(std::strlen(kPass));
    f += std::string(4, '\0');
    return f + kPass;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static Setup s;
    if (size > 60000)
        return 0;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    // The reboot key waits 4 s by design; it is covered by the unit tests.
    if (in.find("ZARVRB") != std::string_view::npos)
        return 0;

    std::string bytes = RemoteClient::request("dGhlIHNhbXBsZSBub25jZQ==");
    if (size > 0 && (data[0] & 1))
        bytes += passFrame();
    if (size > 0)
        bytes.append(in.substr(1));

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        std::abort();
    int buf = 1 << 20;
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    if (::write(sv[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
        std::abort();
    ::shutdown(sv[1], SHUT_WR);

    s.w->remote.catFD.store(-1);
    s.w->trx.serFD.store(s.sink);
    wsServeClient(s.w.get(), sv[0]);  // reads to the end of the input, then closes sv[0]
    ::close(sv[1]);
    s.log.clear();
    s.rec.clear();
    if (s.w->remote.wsAuthorized.load() != 0)
        std::abort();  // a finished connection leaves nobody authorised
    return 0;
}
