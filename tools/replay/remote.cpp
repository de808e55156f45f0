// A remote client's session: the client's bytes (its opening request, the pass phrase and
// its messages) go to the station's own connection handling on one end of a socket pair,
// as the server thread hands an accepted connection over. The dump lists the client's
// frames, what the station logged while it served them, what it sent back on the
// connection (its answer to the request, its frames) and the amplifier commands that the
// remote keys queued. Status and spectrum frames that the station's other threads send
// during a live session are not part of a replay.
#include "log.h"

#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/works.h"
#include "linear/commands.h"
#include "platform/log.h"
#include "remote/wsocket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <memory>

namespace {

// The frames of a WebSocket byte stream after its opening request: "opcode, length, the
// payload's start". `masked` streams (a client's) are unmasked first.
std::vector<std::string> frames(const std::string& s, size_t at)
{
    std::vector<std::string> out;
    auto u = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
    while (at + 2 <= s.size()) {
        const int op = u(at) & 0x0F;
        const bool mask = u(at + 1) & 0x80;
        uint64_t len = u(at + 1) & 0x7F;
        size_t h = 2;
        if (len == 126 && at + 4 <= s.size()) {
            len = (u(at + 2) << 8) | u(at + 3);
            h = 4;
        } else if (len == 127 && at + 10 <= s.size()) {
            len = 0;
            for (int i = 0; i < 8; ++i)
                len = (len << 8) | u(at + 2 + i);
            h = 10;
        }
        std::string key;
        if (mask) {
            key = s.substr(at + h, 4);
            h += 4;
        }
        if (at + h + len > s.size()) {
            out.push_back("frame cut short: opcode " + std::to_string(op) + ", " + std::to_string(len) + " bytes announced");
            break;
        }
        std::string p = s.substr(at + h, static_cast<size_t>(len));
        if (mask && key.size() == 4)
            for (size_t i = 0; i < p.size(); ++i)
                p[i] = static_cast<char>(p[i] ^ key[i % 4]);
        const char* kind = op == 1 ? "text" : op == 2 ? "binary" : op == 8 ? "close" : op == 9 ? "ping" : op == 10 ? "pong" : "opcode";
        std::string line = std::string(kind) + (mask ? " (masked)" : "") + " " + std::to_string(len) + " bytes";
        if (!p.empty())
            line += ": " + escapeBytes(p.substr(0, 24)) + (p.size() > 24 ? "..." : "");
        out.push_back(line);
        at += h + static_cast<size_t>(len);
    }
    return out;
}

// The opening request or answer (up to its blank line) as its lines, and where it ends.
size_t request(const std::string& s, std::vector<std::string>& lines)
{
    const size_t end = s.find("\r\n\r\n");
    const size_t stop = end == std::string::npos ? s.size() : end;
    size_t at = 0;
    while (at < stop) {
        size_t nl = s.find("\r\n", at);
        if (nl == std::string::npos || nl > stop)
            nl = stop;
        lines.push_back(escapeBytes(s.substr(at, nl - at)));
        at = nl + 2;
    }
    return end == std::string::npos ? s.size() : end + 4;
}

} // namespace

std::vector<std::string> replayRemote(const ReplayLog& log)
{
    std::vector<std::string> out;
    layReplayFiles(log);
    static Kovasetup setup{};
    auto w = std::make_unique<works>();
    w->setup = &setup;
    initSetup(w.get());
    initAlarmCatalogue(w.get());
    w->alarm.alarmsMuted.store(0);
    w->running.store(1);

    std::string client;
    for (const ReplayLine& l : log.lines)
        if (l.dir == '<')
            client += l.bytes;
    // The client's bytes as it sent them, one line a write: the station's log below says
    // how it read them (the maker's application frames its messages its own way).
    for (const ReplayLine& l : log.lines)
        if (l.dir == '<')
            out.push_back("< " + std::to_string(l.bytes.size()) + " bytes: " + escapeBytes(l.bytes.substr(0, 48)) +
                          (l.bytes.size() > 48 ? "..." : ""));

    int sv[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
        return {"error: no socket pair"};
    // The client's bytes all wait in the socket before the station reads the first: no
    // thread of the replay's own (the board's emulator runs none here), so the buffer is
    // made to hold them, and what the station answers is read once it is done.
    const int room = static_cast<int>(client.size()) + 65536;
    ::setsockopt(sv[0], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(sv[1], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    ::setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
    ::setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
    for (size_t at = 0; at < client.size();) {
        const ssize_t n = ::write(sv[0], client.data() + at, client.size() - at);
        if (n <= 0)
            return {"error: the client's bytes did not fit the socket"};
        at += static_cast<size_t>(n);
    }
    ::shutdown(sv[0], SHUT_WR);
    logSilence(false);
    LogCapture cap;
    const int wrBefore = w->link.cmdQueueWr.load();
    wsServeClient(w.get(), sv[1], "127.0.0.1");  // closes its end
    std::string station;
    char b[4096];
    ssize_t n;
    while ((n = ::read(sv[0], b, sizeof b)) > 0)
        station.append(b, static_cast<size_t>(n));
    ::close(sv[0]);
    logSilence(true);

    for (const auto& e : cap.entries()) {
        std::string t = e.text;
        while (!t.empty() && (t.back() == '\n' || t.back() == ' '))
            t.pop_back();
        out.push_back(std::string(e.syslog ? "  syslog: " : "  stderr: ") + escapeBytes(t));
    }
    std::vector<std::string> ans;
    const size_t sbody = request(station, ans);
    for (const std::string& r : ans)
        out.push_back("> " + r);
    for (const std::string& f : frames(station, sbody))
        out.push_back("> " + f);
    std::string queued;
    for (int i = wrBefore; i != w->link.cmdQueueWr.load(); i = (i + 1) % kCmdQueueSlots) {
        const LinCommand* c = linCommandFor(w->link.cmdQueue[i].load());
        queued += (queued.empty() ? "" : " ") + (c ? std::string(c->format).substr(0, std::string(c->format).find_first_of("%;"))
                                                   : std::to_string(w->link.cmdQueue[i].load()));
    }
    out.push_back("queued for the amplifier: [" + queued + "]");
    return out;
}
