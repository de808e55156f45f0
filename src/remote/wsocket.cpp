// The WebSocket server thread: listening socket, opening handshake, pass phrase, and the
// inbound frame reader with its message table and remote keys.
#include "remote/wsocket.h"

#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "input/mailbox.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "remote/catbridge.h"
#include "remote/frames.h"
#include "remote/playback.h"
#include "station/banks.h"

#include <glib.h>
#include <openssl/sha.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>

works* staticworks = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// How often a wait in accept or read looks at the run flag and the time-out.
constexpr int kPollStepMs = 200;
// After an accept that failed for lack of descriptors, give the process a moment.
constexpr int kAcceptRetryMs = 100;
constexpr std::size_t kFrameBuf = 1024;
constexpr std::size_t kLineMax = 1023;   // longest handshake line taken at once
constexpr const char* kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
constexpr int kRebootDelayMs = 4000;

// The request lines the handshake waits for, each counted once; the closing empty
// line is the eighth.
constexpr const char* requestHeader[7] = {
    "GET ",
    "Host: ",
    "Sec-WebSocket-Version: ",
    "Sec-WebSocket-Protocol: ",
    "Sec-WebSocket-Key: ",
    "Connection: keep-alive, Upgrade",
    "Upgrade: websocket",
};
constexpr const char* keyHeader = "Sec-WebSocket-Key: ";
constexpr int kKeyHeaderIdx = 4;

// Why a read gave up.
enum class ReadEnd { Ok, Closed, Failed, TimedOut, Stopped };

// The client socket with a small read-ahead: the handshake is read line by line, and a
// client may send its first frame right behind the request. Every wait looks at the
// run flag, and until the pass phrase is accepted at the client's deadline too.
struct Client {
    works* w;
    int fd;
    Clock::time_point authDeadline;
    uint8_t buf[4096];
    std::size_t pos = 0, len = 0;
    int err = 0;            // errno of the failure, 0 for a close
    bool authorised = false; // the pass phrase was accepted: no deadline any more

    ReadEnd fill()
    {
        for (;;) {
            if (w->running.load() == 0)
                return ReadEnd::Stopped;
            int step = kPollStepMs;
            if (!authorised) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(authDeadline - Clock::now()).count();
                if (left <= 0)
                    return ReadEnd::TimedOut;
                if (left < step)
                    step = static_cast<int>(left);
            }
            pollfd pfd{fd, POLLIN, 0};
            int pr = ::poll(&pfd, 1, step);
            if (pr < 0 && errno != EINTR) {
                err = errno;
                return ReadEnd::Failed;
            }
            if (pr <= 0)
                continue;
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r > 0) {
                pos = 0;
                len = static_cast<std::size_t>(r);
                return ReadEnd::Ok;
            }
            if (r == 0) {
                err = 0;
                return ReadEnd::Closed;
            }
            if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            err = errno;
            return ReadEnd::Failed;
        }
    }

    // Exactly n bytes, repeating short reads.
    ReadEnd readExact(uint8_t* dst, std::size_t n)
    {
        while (n > 0) {
            if (pos == len) {
                ReadEnd e = fill();
                if (e != ReadEnd::Ok)
                    return e;
            }
            std::size_t take = len - pos < n ? len - pos : n;
            std::memcpy(dst, buf + pos, take);
            pos += take;
            dst += take;
            n -= take;
        }
        return ReadEnd::Ok;
    }

    // One line as fgets reads it: through its line feed, or kLineMax bytes of a longer one.
    ReadEnd readLine(std::string& line)
    {
        line.clear();
        while (line.size() < kLineMax) {
            if (pos == len) {
                ReadEnd e = fill();
                if (e != ReadEnd::Ok)
                    return e;
            }
            char c = static_cast<char>(buf[pos++]);
            line.push_back(c);
            if (c == '\n')
                break;
        }
        return ReadEnd::Ok;
    }
};

int errOf(const Client& c, ReadEnd e)
{
    return e == ReadEnd::Failed ? c.err : 0;
}

// A connection that ends for the station's own reasons says so once.
void logEnd(ReadEnd e)
{
    if (e == ReadEnd::TimedOut)
        logSys(LOG_ERR, "remote client sent no valid pass phrase within %d ms, closed", kWsPreAuthTimeoutMs);
}

bool handshake(Client& c)
{
    bool caught[8] = {};
    int count = 0;
    std::string key, line;
    while (count < 8) {
        ReadEnd e = c.readLine(line);
        if (e != ReadEnd::Ok) {
            if (e == ReadEnd::Closed || e == ReadEnd::Failed)
                logSys(LOG_ERR, "TCP read error %d", errOf(c, e));
            logEnd(e);
            return false;
        }
        logSys(LOG_INFO, "Received %d bytes %s", static_cast<int>(line.size()), line.c_str());
        if (line.back() != '\n')
            continue;
        bool matched = false;
        for (int i = 0; i < 7; ++i) {
            if (line.compare(0, std::strlen(requestHeader[i]), requestHeader[i]) != 0)
                continue;
            matched = true;
            if (caught[i])
                break;
            caught[i] = true;
            ++count;
            logSys(LOG_INFO, "Caught %s go to status %d/%d\n", requestHeader[i], count, 7);
            if (i == kKeyHeaderIdx) {
                key = line.substr(std::strlen(keyHeader));
                while (!key.empty() && (key.back() == '\n' || key.back() == '\r'))
                    key.pop_back();
                logSys(LOG_INFO, "Caught key %s", key.c_str());
            }
            break;
        }
        if (!matched && line.size() <= 2 && !caught[7]) {
            caught[7] = true;
            ++count;
            logSys(LOG_INFO, "status advanced %d", count);
        }
    }

    const std::string accept = "Sec-WebSocket-Accept: " + wsAcceptValue(key) + "\r\n";
    const std::string response[5] = {
        "HTTP/1.1 101 Switching Protocols\r\n",
        "Upgrade: websocket\r\n",
        "Connection: Upgrade\r\n",
        accept,
        "Sec-WebSocket-Protocol: chat\r\n\r\n",
    };
    for (const std::string& r : response) {
        long sent = wsSendBounded(c.fd, r.data(), r.size(), kWsSendBoundMs);
        int err = sent < 0 ? errno : 0;
        logSys(LOG_INFO, "sent %d bytes error %d", static_cast<int>(sent), err);
        logSys(LOG_INFO, "%s", r.c_str());
        if (sent != static_cast<long>(r.size()))
            return false;
    }
    return true;
}

// Compares the client's text with the pass phrase in a time that does not depend on
// where they differ, so the phrase cannot be guessed a character at a time.
bool passphraseMatches(const char* got, const char* want)
{
    constexpr std::size_t kSpan = 128;  // longer than any text frame payload
    std::size_t a = strnlen(got, kSpan), b = strnlen(want, kSpan);
    unsigned diff = static_cast<unsigned>(a ^ b);
    for (std::size_t i = 0; i < kSpan; ++i) {
        unsigned x = i < a ? static_cast<uint8_t>(got[i]) : 0u;
        unsigned y = i < b ? static_cast<uint8_t>(want[i]) : 0u;
        diff |= x ^ y;
    }
    return diff == 0;
}

uint32_t be16(const uint8_t* p)
{
    return (uint32_t(p[0]) << 8) | p[1];
}

uint32_t be32(const uint8_t* p)
{
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Writes client data unchanged to one of the transceiver's ports. A port that is not
// open is a failed write.
bool writePort(int fd, const uint8_t* data, std::size_t n)
{
    if (fd <= 0) {
        errno = EBADF;
        return false;
    }
    return n == 0 || serialWriteAll(fd, data, n) == static_cast<long>(n);
}

void acknowledge(const char* tag)
{
    logSys(LOG_INFO, "EIK, %s", tag);
    logErr("EIK, %s\n", tag);
}

// Acts on a short binary message. Returns false when the connection must end.
bool shortMessage(works* w, const uint8_t* frame, std::size_t n)
{
    const uint8_t* data = frame + 4;
    const std::size_t dataLen = n - 2;
    const char tag[3] = {static_cast<char>(frame[2]), static_cast<char>(frame[3]), 0};
    if (std::strcmp(tag, "ST") == 0) {
        acknowledge(tag);
        std::memset(w->remote.remoteKey, 0, sizeof w->remote.remoteKey);
        std::memcpy(w->remote.remoteKey, data, dataLen);
        dispStat(w);
    } else if (std::strcmp(tag, "CA") == 0) {
        acknowledge(tag);
        if (!WriteCatBridgePort(w, data, dataLen)) {
            logSys(LOG_ERR, "TCP read Error 7a %d", errno);
            ExitCAT(w);
            return false;
        }
    } else if (std::strcmp(tag, "SC") == 0) {
        acknowledge(tag);
        if (!writePort(w->trx.serFD.load(), data, dataLen)) {
            logSys(LOG_ERR, "TCP read Error 7a %d", errno);
            return false;
        }
    } else if (std::strcmp(tag, "PA") == 0) {
        acknowledge(tag);
        logErr("S BUFFER WEB SERVER : %.*s\n", static_cast<int>(dataLen), reinterpret_cast<const char*>(data));
        if (!writePort(w->trx.serFD.load(), data, dataLen)) {
            logSys(LOG_ERR, "TCP read Error 8a %d", errno);
            return false;
        }
    } else {
        logSys(LOG_ERR, "wrong message type: %x", frame[0]);
    }
    return true;
}

// Acts on a long binary message (m payload bytes from byte 4). Returns false when the
// connection must end.
bool longMessage(works* w, const uint8_t* frame, std::size_t m)
{
    if (m >= 2 && frame[4] == 'S' && frame[5] == 'P')
        return true;
    if (m >= 2 && frame[4] == 'S' && frame[5] == 'O') {
        if (m < 6) {
            logSys(LOG_ERR, "audio message without its length, connection closed");
            return false;
        }
        std::size_t k = be32(frame + 6);
        if (k > m - 6) {
            logSys(LOG_ERR, "audio message of %zu bytes carries only %zu, connection closed", k, m - 6);
            return false;
        }
        PlayClientChunk(w, frame + 10, k);
        return true;
    }
    logSys(LOG_ERR, "wrong message type: %x", frame[0]);
    return true;
}

// The first text frame is the pass phrase; later ones ("XY" and the rest) change nothing.
// Returns false when the connection must end.
bool textMessage(works* w, Client& c, uint8_t* frame, std::size_t count)
{
    const int n = frame[1] & 0x7F;
    if (static_cast<long>(count) - 2 != n) {
        logSys(LOG_ERR, "wrong message length: is %d instead of %d", n, static_cast<int>(count) - 2);
        w->remote.wsAuthorized.store(0);
        w->remote.wsClientFD.store(0);
        return false;
    }
    for (int i = 0; i < n; ++i)
        frame[6 + i] ^= frame[2 + (i % 4)];
    const char* text = reinterpret_cast<const char*>(frame + 6);
    if (w->remote.isFirst.load() != 1)
        return true;
    w->remote.isFirst.store(2);
    if (!passphraseMatches(text, w->remote.remotePassphrase)) {
        logSys(LOG_ERR, "remote pass phrase is wrong, client rejected");
        w->remote.wsClientFD.store(0);
        return false;
    }
    logSys(LOG_INFO, "remote pass phrase matched");
    c.authorised = true;
    w->remote.wsAuthorized.store(1);
    clk::sleepFor(1);
    ResetPlaybackCounters(w);
    logSys(LOG_INFO, "Receiving data");
    return true;
}

// Reads `n` bytes of a frame. A read that ends the connection logs `first` and then
// `second`, each with the error, when the peer closed or the read failed, then how it
// ended. False when the connection ends.
bool readPart(Client& c, uint8_t* into, std::size_t n, const char* first, const char* second)
{
    const ReadEnd e = c.readExact(into, n);
    if (e == ReadEnd::Ok)
        return true;
    if (e == ReadEnd::Closed || e == ReadEnd::Failed) {
        logSys(LOG_INFO, first, errOf(c, e));
        logSys(LOG_INFO, second, errOf(c, e));
    }
    logEnd(e);
    return false;
}

// Reads one frame into `frame` (cleared first) and acts on it. Returns false when the
// connection ends.
bool serveFrame(works* w, Client& c)
{
    uint8_t frame[kFrameBuf] = {};
    if (!readPart(c, frame, 4, "TCP read Error 1a %d", "TCP read Error 2a %d"))
        return false;
    const uint8_t type = frame[0], ind = frame[1];
    std::size_t rest;           // bytes after the first four
    std::size_t count;          // bytes read after the first four, for the text length test
    const char* restErr;
    if (ind <= 125) {
        if (type == 0x81) {
            rest = std::size_t(ind) + 2;
        } else {
            if (ind < 2) {
                logSys(LOG_ERR, "frame of %d bytes is too short for a message, connection closed", ind);
                return false;
            }
            rest = std::size_t(ind) - 2;
        }
        restErr = "TCP read Error 3a %d";
    } else if (ind == 126) {
        rest = be16(frame + 2);
        restErr = "TCP read Error 4a %d";
    } else {
        if (!readPart(c, frame + 4, 2, "TCP read Error 1a %d", "TCP read Error 6a %d"))
            return false;
        uint32_t cnt = be32(frame + 2);
        if (cnt < 2 || cnt > kFrameBuf - 4) {
            logSys(LOG_ERR, "frame of %u bytes does not fit the %zu-byte buffer, connection closed", cnt, kFrameBuf);
            return false;
        }
        rest = cnt - 2;
        restErr = "TCP read Error 5a %d";
    }
    const std::size_t head = ind > 126 ? 6 : 4;
    if (head + rest > kFrameBuf) {
        logSys(LOG_ERR, "frame of %zu bytes does not fit the %zu-byte buffer, connection closed", head + rest, kFrameBuf);
        return false;
    }
    if (!readPart(c, frame + head, rest, restErr, "TCP read Error 6a %d"))
        return false;
    count = head - 4 + rest;

    if (type == 0x81)
        return textMessage(w, c, frame, count);
    if (type == 0x82) {
        if (!c.authorised)
            return true;
        if (ind <= 125)
            return shortMessage(w, frame, ind);
        if (ind == 126)
            return longMessage(w, frame, rest);
    }
    logSys(LOG_ERR, "wrong message type: %x", type);
    return true;
}

// Accept failures that belong to one client (or to a passing shortage), not to the
// listening socket.
bool acceptErrorIsTransient(int err)
{
    switch (err) {
    case EBADF:
    case EINVAL:
    case ENOTSOCK:
    case EOPNOTSUPP:
    case EFAULT:
        return false;
    default:
        return true;
    }
}

// Waits for a client; -1 when the run flag dropped or the listening socket failed
// (`fatal` set), -2 for a failure of that one client.
int acceptClient(works* w, int ls, bool& fatal)
{
    fatal = false;
    for (;;) {
        if (w->running.load() == 0) {
            fatal = true;
            return -1;
        }
        pollfd pfd{ls, POLLIN, 0};
        int pr = ::poll(&pfd, 1, kPollStepMs);
        if (pr < 0 && errno != EINTR) {
            logSys(LOG_ERR, "Accept-ing error %d", errno);
            fatal = true;
            return -1;
        }
        if (pr <= 0)
            continue;
        sockaddr_in peer{};
        socklen_t plen = sizeof peer;
        int fd = ::accept4(ls, reinterpret_cast<sockaddr*>(&peer), &plen, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            int err = errno;
            if (err == EAGAIN || err == EWOULDBLOCK)
                continue;
            logSys(LOG_ERR, "Accept-ing error %d", err);
            if (!acceptErrorIsTransient(err)) {
                fatal = true;
                return -1;
            }
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                sleepWhileRunning(w, clk::stationMs(kAcceptRetryMs));
            return -2;
        }
        char addr[INET_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof addr)) {
            logSys(LOG_ERR, "inet_ntoa error %d", errno);
            ::close(fd);
            return -2;
        }
        logSys(LOG_INFO, "Connected by %s", addr);
        return fd;
    }
}

int openListener(works* w)
{
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ls < 0) {
        logSys(LOG_ERR, "Socket open error %d", errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(w->cfg.tcpPort.load()));
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        logSys(LOG_ERR, "Binding error %d", errno);
        ::close(ls);
        return -1;
    }
    if (::listen(ls, 1) != 0) {
        logSys(LOG_ERR, "Listening error %d", errno);
        ::close(ls);
        return -1;
    }
    sockaddr_in bound{};
    socklen_t blen = sizeof bound;
    if (::getsockname(ls, reinterpret_cast<sockaddr*>(&bound), &blen) == 0)
        w->remote.wsListenPort.store(ntohs(bound.sin_port));
    logSys(LOG_INFO, "Listening on port %d", w->remote.wsListenPort.load());
    return ls;
}

// Remote keys: the first entry whose text begins remoteKey acts.
struct RemoteKey {
    const char* text;
    void (*act)(works* w, const char* key);
};

void nextBank(works* w, const char*)
{
    logErr("ChangeBanco\n");
    ChangeBanco(w);
}

void raiseFftDivide(works* w)
{
    if (w->cfg.fftDivide.load() <= 1)
        w->cfg.fftDivide.store(2);
}

void spectrumFromDataLink(works* w, const char*)
{
    setSetupCell(w->setup, CELL_FFTSRC, '0');
}

void spectrumFromReceiver2048(works* w, const char*)
{
    setSetupCell(w->setup, CELL_FFTSRC, '1');
    setSetupCell(w->setup, CELL_1600, '0');
    raiseFftDivide(w);
}

void spectrumFromReceiver4096(works* w, const char*)
{
    setSetupCell(w->setup, CELL_FFTSRC, '1');
    setSetupCell(w->setup, CELL_1600, '1');
    raiseFftDivide(w);
}

// "ZARVFD" and a decimal number.
void setFftDivide(works* w, const char* key)
{
    const char* digits = key + 6;
    if (*digits < '0' || *digits > '9')
        return;
    long v = std::strtol(digits, nullptr, 10);
    w->cfg.fftDivide.store(v > INT_MAX ? INT_MAX : static_cast<int>(v));
}

void rebootStation(works* w, const char*)
{
    postAuxCmd(w, AUX_PANEL_UP);
    sleepWhileRunning(w, clk::stationMs(kRebootDelayMs));
    shellRun("reboot");
}

constexpr RemoteKey kRemoteKeys[] = {
    {"ZARVBANK", nextBank},
    {"ZARVPA1", nextBank},
    {"ZARVTU2", nullptr},
    {"ZARVFT00", spectrumFromDataLink},
    {"ZARVFT01", spectrumFromReceiver2048},
    {"ZARVFT02", spectrumFromReceiver4096},
    {"ZARVFD", setFftDivide},
    {"ZARVRB", rebootStation},
};

} // namespace

std::string wsAcceptValue(const std::string& key)
{
    const std::string text = key + kAcceptGuid;
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    gchar* b64 = g_base64_encode(digest, sizeof digest);
    std::string out(b64);
    g_free(b64);
    return out;
}

void dispStat(works* w)
{
    const char* key = w->remote.remoteKey;
    logErr("BUFFER Wsocket : %s\n", key);
    for (const RemoteKey& k : kRemoteKeys) {
        if (std::strncmp(key, k.text, std::strlen(k.text)) != 0)
            continue;
        if (k.act)
            k.act(w, key);
        return;
    }
}

void wsServeClient(works* w, int fd)
{
    auto c = std::make_unique<Client>(
        Client{w, fd, Clock::now() + std::chrono::milliseconds(w->remote.preAuthTimeoutMs.load())});
    w->remote.isFirst.store(0);
    if (handshake(*c)) {
        w->remote.wsClientFD.store(fd);
        w->remote.isFirst.store(1);
        while (serveFrame(w, *c)) {
        }
    }
    c.reset();
    logSys(LOG_INFO, "TCP exiting");
    // The socket is closed under the writers' lock, so no sender writes to its number
    // once it may belong to something else.
    if (wsCloseClient(w, fd) != 0)
        logSys(LOG_ERR, "TCP close Error");
    w->remote.wsClientFD.store(0);
    logSys(LOG_INFO, "TCP closed");
}

void Wsocket(works* w)
{
    staticworks = w;
    logSys(LOG_INFO, "Wsocket on port %d mode %c", w->cfg.tcpPort.load(), setupCell(w->setup, CELL_WEBSOCKET));
    std::printf("wsocket\n");
    std::fflush(stdout);
    if (!sleepWhileRunning(w, clk::stationMs(2000)))
        return;
    int ls = openListener(w);
    if (ls < 0)
        return;
    for (;;) {
        w->remote.wsAuthorized.store(0);
        w->remote.playStarted.store(0);
        bool fatal = false;
        int fd = acceptClient(w, ls, fatal);
        if (fatal)
            break;
        if (fd < 0)
            continue;
        wsServeClient(w, fd);
    }
    ::close(ls);
}

int StartThreadSoket(works* w)
{
    if (setupCell(w->setup, CELL_WEBSOCKET) != '1')
        return 0;
    if (threadAlive(thrWsock))
        return 0;
    // A server that ended by itself (its socket could not be opened) is collected first.
    joinThread(thrWsock, nullptr);
    logErr(">>>>>>>>>> SOCKET SERVER start\n");
    return startThread(thrWsock, Wsocket, w);
}
