// The WebSocket server thread: the listening socket and its waiting room, the opening
// request of each connection, the pass phrase and the one operator slot, and the inbound
// frame reader with its message table and remote keys.
#include "remote/wsocket.h"

#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "input/mailbox.h"
#include "links/portretry.h"
#include "platform/clock.h"
#include "platform/eventfd.h"
#include "platform/log.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "remote/catbridge.h"
#include "remote/frames.h"
#include "remote/playback.h"
#include "remote/remotepage.h"
#include "remote/tls.h"
#include "remote/wshandshake.h"
#include "remote/wslogin.h"
#include "station/banks.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

works* staticworks = nullptr;

namespace {

using Clock = std::chrono::steady_clock;

// How long a TLS read waits for the socket to take what the TLS layer must write first.
constexpr int kTlsWriteWaitMs = 200;
// After an accept that failed for lack of descriptors, give the process a moment.
constexpr int kAcceptRetryMs = 100;
constexpr std::size_t kFrameBuf = 1024;
constexpr int kRebootDelayMs = 4000;
// A connection that has sent nothing at all by then is dropped.
constexpr int kFirstByteMs = 3000;
// Connections wait in the kernel's queue while the waiting room takes them in.
constexpr int kListenBacklog = 16;

// Close codes a standard client is told before the station hangs up.
constexpr int kCloseNormal = 1000;
constexpr int kCloseProtocol = 1002;
constexpr int kClosePolicy = 1008;
constexpr int kCloseTooBig = 1009;
constexpr int kCloseTryLater = 1013;

// Why a read gave up.
enum class ReadEnd { Ok, Closed, Failed, TimedOut, Stopped };

// Holds the connection's place in the waiting room until it logs in or ends.
struct PendingPlace {
    works* w;
    std::string addr;
    bool held = false;
    void leave()
    {
        if (held)
            wsPendingLeave(w, addr);
        held = false;
    }
    ~PendingPlace() { leave(); }
};

// One connection with a small read-ahead: the request is read as a whole, and a client
// may send its first frame right behind it. Every wait blocks on the socket and the stop
// event, and until the pass phrase is accepted ends at the connection's deadline too.
struct Client {
    works* w;
    int fd;
    std::string peer;          // the address its tries are counted by
    Clock::time_point authDeadline;
    Clock::time_point firstByteDeadline;
    uint8_t buf[4096];
    std::size_t pos = 0, len = 0;
    int err = 0;               // errno of the failure, 0 for a close
    bool sentAny = false;
    bool authorised = false;   // logged in and holding the operator slot: no deadline
    bool standard = false;     // a standard client: told why before the station hangs up
    bool examined = false;     // its first text frame was taken as the pass phrase
    PendingPlace* place = nullptr;
    SSL* tls = nullptr;        // a TLS connection: everything goes through it
    bool tlsEnded = false;     // its close alert has been sent (or tried)

    ~Client()
    {
        endTls();
        if (tls) {
            SSL_free(tls);
            ERR_clear_error();
        }
    }

    // One try at a polite TLS end (the socket is non-blocking), made while the socket is
    // still this connection's: once it is closed, its number may already belong to the
    // next client or to any file another thread opens.
    void endTls()
    {
        if (!tls || tlsEnded)
            return;
        tlsEnded = true;
        auto lock = writersLock();
        SSL_shutdown(tls);
        ERR_clear_error();
    }

    // The lock of the operator's connection, which the senders of other threads share;
    // a TLS connection is never read and written at the same time.
    std::unique_lock<std::mutex> writersLock()
    {
        if (authorised && w->remote.wsMutex)
            return std::unique_lock<std::mutex>(*w->remote.wsMutex);
        return {};
    }

    // Milliseconds to wait in one step (blocked on the socket and the stop event: until
    // the connection's deadline, or the run flag's look), or -1 once the run flag dropped
    // or the time ran out.
    int stepMs(ReadEnd& why)
    {
        if (w->running.load() == 0) {
            why = ReadEnd::Stopped;
            return -1;
        }
        int step = kStopLookMs;
        if (!authorised) {
            const Clock::time_point until = sentAny ? authDeadline : std::min(authDeadline, firstByteDeadline);
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
            if (left <= 0) {
                why = ReadEnd::TimedOut;
                return -1;
            }
            if (left < step)
                step = static_cast<int>(left);
        }
        return step;
    }

    // The first byte, left in the socket: a TLS handshake or a plain request.
    ReadEnd peekFirst(uint8_t& b)
    {
        for (;;) {
            ReadEnd why = ReadEnd::Ok;
            const int step = stepMs(why);
            if (step < 0)
                return why;
            pollfd pfd{fd, POLLIN, 0};
            int pr = pollWhileRunning(w, &pfd, 1, step);
            if (pr <= 0)
                continue;
            ssize_t r = ::recv(fd, &b, 1, MSG_PEEK);
            if (r == 1)
                return ReadEnd::Ok;
            if (r == 0)
                return ReadEnd::Closed;
            if (errno != EINTR && errno != EAGAIN) {
                err = errno;
                return ReadEnd::Failed;
            }
        }
    }

    // The server's side of the TLS handshake, within the log-in time.
    ReadEnd acceptTls(SSL_CTX* ctx)
    {
        tls = SSL_new(ctx);
        if (!tls || SSL_set_fd(tls, fd) != 1)
            return ReadEnd::Failed;
        for (;;) {
            const int r = SSL_accept(tls);
            if (r == 1)
                return ReadEnd::Ok;
            const int e = SSL_get_error(tls, r);
            if (e != SSL_ERROR_WANT_READ && e != SSL_ERROR_WANT_WRITE) {
                err = EPROTO;
                return ReadEnd::Failed;
            }
            ReadEnd why = ReadEnd::Ok;
            const int step = stepMs(why);
            if (step < 0)
                return why;
            pollfd pfd{fd, static_cast<short>(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
            pollWhileRunning(w, &pfd, 1, step);
        }
    }

    // One read through the TLS connection: >0 bytes, 0 nothing yet, -1 the end (`end`).
    long tlsRead(ReadEnd& end)
    {
        int r, e;
        {
            auto lock = writersLock();
            r = SSL_read(tls, buf, sizeof buf);
            e = r > 0 ? SSL_ERROR_NONE : SSL_get_error(tls, r);
        }
        if (r > 0)
            return r;
        if (e == SSL_ERROR_WANT_READ)
            return 0;
        if (e == SSL_ERROR_WANT_WRITE) {
            pollfd pfd{fd, POLLOUT, 0};
            pollWhileRunning(w, &pfd, 1, kTlsWriteWaitMs);
            return 0;
        }
        ERR_clear_error();
        if (e == SSL_ERROR_ZERO_RETURN || (e == SSL_ERROR_SYSCALL && errno == 0)) {
            err = 0;
            end = ReadEnd::Closed;
        } else {
            err = e == SSL_ERROR_SYSCALL ? errno : EPROTO;
            end = ReadEnd::Failed;
        }
        return -1;
    }

    ReadEnd fill()
    {
        for (;;) {
            ReadEnd why = ReadEnd::Ok;
            const int step = stepMs(why);
            if (step < 0)
                return why;
            // What the TLS layer has decrypted already is not in the socket any more.
            if (!tls || SSL_pending(tls) == 0) {
                pollfd pfd{fd, POLLIN, 0};
                int pr = pollWhileRunning(w, &pfd, 1, step);
                if (pr < 0 && errno != EINTR) {
                    err = errno;
                    return ReadEnd::Failed;
                }
                if (pr <= 0)
                    continue;
            }
            if (tls) {
                ReadEnd end = ReadEnd::Ok;
                const long got = tlsRead(end);
                if (got < 0)
                    return end;
                if (got == 0)
                    continue;
                pos = 0;
                len = static_cast<std::size_t>(got);
                sentAny = true;
                return ReadEnd::Ok;
            }
            ssize_t r = ::recv(fd, buf, sizeof buf, 0);
            if (r > 0) {
                pos = 0;
                len = static_cast<std::size_t>(r);
                sentAny = true;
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

    // Writes on this connection. The operator's connection is shared with the senders of
    // every other thread, so its writes take their lock.
    long sendSome(const void* p, std::size_t n)
    {
        auto lock = writersLock();
        return tls ? tlsSendBounded(tls, fd, p, n, kWsSendBoundMs) : wsSendBounded(fd, p, n, kWsSendBoundMs);
    }
    bool send(const void* p, std::size_t n) { return sendSome(p, n) == static_cast<long>(n); }
};

int errOf(const Client& c, ReadEnd e)
{
    return e == ReadEnd::Failed ? c.err : 0;
}

// A failure of the remote server is said on the system log and on standard error, so a
// station run by hand or by its service manager shows it either way.
void logFailure(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void logFailure(const char* fmt, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    logSys(LOG_ERR, "%s", text);
    logErr("%s\n", text);
}

// A connection that ends for the station's own reasons says so once.
void logEnd(const Client& c, ReadEnd e)
{
    if (e != ReadEnd::TimedOut)
        return;
    if (!c.sentAny)
        logSys(LOG_ERR, "remote connection from %s sent nothing within %d ms, closed", c.peer.c_str(), kFirstByteMs);
    else
        logSys(LOG_ERR, "remote client sent no valid pass phrase within %d ms, closed",
               c.w->remote.preAuthTimeoutMs.load());
}

// A standard client hears why the station hangs up; the maker's application is simply
// closed on, as it always was.
void sendClose(Client& c, int code, const char* reason)
{
    if (!c.standard)
        return;
    uint8_t f[2 + 2 + 123];
    const std::size_t rn = std::min<std::size_t>(std::strlen(reason), 123);
    f[0] = 0x88;
    f[1] = static_cast<uint8_t>(2 + rn);
    f[2] = static_cast<uint8_t>(code >> 8);
    f[3] = static_cast<uint8_t>(code);
    std::memcpy(f + 4, reason, rn);
    c.send(f, 4 + rn);
}

// Reads the request's head: through its empty line, within the size and time bounds.
// Returns the head; `status` is 0, or the HTTP status to refuse with.
std::string readHead(Client& c, int& status, ReadEnd& end)
{
    std::string text;
    status = 0;
    end = ReadEnd::Ok;
    for (;;) {
        const std::size_t e = wsHeadEnd(text);
        if (e != std::string::npos) {
            // What follows the head is the client's first frame: leave it to the reader.
            const std::size_t extra = text.size() - e;
            c.pos = c.len - extra;
            text.resize(e);
            return text;
        }
        if (text.size() > kWsRequestMax) {
            status = 431;
            return text;
        }
        if (c.pos == c.len) {
            end = c.fill();
            if (end != ReadEnd::Ok) {
                if (end == ReadEnd::TimedOut && c.sentAny)
                    status = 408;
                return text;
            }
        }
        text.append(reinterpret_cast<const char*>(c.buf + c.pos), c.len - c.pos);
        c.pos = c.len;
    }
}

// The station's log of a request, line by line, as it has always kept it.
void logRequestLines(const std::string& head)
{
    std::size_t at = 0;
    while (at < head.size()) {
        std::size_t nl = head.find('\n', at);
        std::size_t n = (nl == std::string::npos ? head.size() : nl + 1) - at;
        logSys(LOG_INFO, "Received %d bytes %.*s", static_cast<int>(n), static_cast<int>(std::min<std::size_t>(n, 1023)),
               head.c_str() + at);
        at += n;
    }
}

bool refuseRequest(Client& c, int status, const std::string& reason)
{
    logFailure("remote connection from %s refused: %d %s", c.peer.c_str(), status, reason.c_str());
    const std::string a = wsHttpAnswer(status, "text/plain; charset=utf-8", reason + "\n");
    c.send(a.data(), a.size());
    return false;
}

// Reads the opening request and answers it. True when the connection now carries
// frames; a page request is served and ends the connection.
bool handshake(Client& c)
{
    int status;
    ReadEnd end;
    const std::string head = readHead(c, status, end);
    if (status == 0 && end != ReadEnd::Ok) {
        if (end == ReadEnd::Closed || end == ReadEnd::Failed)
            logSys(LOG_ERR, "TCP read error %d", errOf(c, end));
        logEnd(c, end);
        return false;
    }
    if (status != 0) {
        logEnd(c, end);
        return refuseRequest(c, status, status == 408 ? "the request took too long" : "the request is too long");
    }
    logRequestLines(head);
    const WsRequest r = wsParseRequest(head);
    switch (r.kind) {
    case WsRequestKind::Maker:
        logSys(LOG_INFO, "Caught key %s", r.key.c_str());
        for (int i = 0; i < kWsMakerAnswerLines; ++i) {
            const std::string line = wsMakerAnswerLine(i, r.key);
            long sent = c.sendSome(line.data(), line.size());
            int err = sent < 0 ? errno : 0;
            logSys(LOG_INFO, "sent %d bytes error %d", static_cast<int>(sent), err);
            logSys(LOG_INFO, "%s", line.c_str());
            if (sent != static_cast<long>(line.size()))
                return false;
        }
        return true;
    case WsRequestKind::Upgrade: {
        logSys(LOG_INFO, "Caught key %s", r.key.c_str());
        const std::string a = wsUpgradeAnswer(r);
        c.standard = true;
        return c.send(a.data(), a.size());
    }
    case WsRequestKind::Page: {
        const std::string a = wsHttpAnswer(200, "text/html; charset=utf-8", remotePageHtml(c.w));
        c.send(a.data(), a.size());
        logSys(LOG_INFO, "remote page served to %s", c.peer.c_str());
        return false;
    }
    case WsRequestKind::Refused:
        break;
    }
    return refuseRequest(c, r.status, r.reason);
}

// A connection that opens with a TLS handshake gets one when the installation has TLS;
// any other first byte is a plain request (the maker's application, or a page asked
// for over http://). False when the connection ends here.
bool startTls(Client& c)
{
    uint8_t first = 0;
    ReadEnd e = c.peekFirst(first);
    if (e != ReadEnd::Ok) {
        logEnd(c, e);
        return false;
    }
    c.sentAny = true;  // it has said something: the first-byte limit is met
    if (first != kTlsHandshakeByte)
        return true;
    SSL_CTX* ctx = c.w->remote.tlsContext.load();
    if (!ctx) {
        logFailure("remote connection from %s refused: it opens with TLS, and this station has no %s",
                   c.peer.c_str(), kRemoteTlsFile);
        return false;
    }
    e = c.acceptTls(ctx);
    if (e != ReadEnd::Ok) {
        logEnd(c, e);
        if (e == ReadEnd::Failed)
            logFailure("remote connection from %s refused: its TLS handshake failed", c.peer.c_str());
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

uint64_t be64(const uint8_t* p)
{
    return (uint64_t(be32(p)) << 32) | be32(p + 4);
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

// ---- The client's binary messages: one row per tag, one function per message. ----

// The frame forms the maker's application sends a message in; a standard (masked)
// client may send any message in any form.
enum Form : unsigned { kShortForm = 1, kLongForm = 2 };

// `data` is the payload after the two-character tag. False when the connection must end.
using MessageFn = bool (*)(works* w, const uint8_t* data, std::size_t n);

struct Message {
    const char* tag;
    unsigned forms;
    MessageFn act;
};

bool remoteKeyMessage(works* w, const uint8_t* data, std::size_t n)
{
    acknowledge("ST");
    std::memset(w->remote.remoteKey, 0, sizeof w->remote.remoteKey);
    std::memcpy(w->remote.remoteKey, data, std::min(n, sizeof w->remote.remoteKey - 1));
    dispStat(w);
    return true;
}

// Client data for a port that is not open is dropped, with one line per connection and
// port (system log and standard error): the operator stays connected, and the station
// makes up no reply for the radio.
enum DroppedPort : int { kDroppedCat = 1, kDroppedDataLink = 2 };

void noteDropped(works* w, int port, const char* line)
{
    if (!(w->remote.droppedNoted.fetch_or(port) & port)) {
        logSys(LOG_INFO, "%s", line);
        logErr("%s\n", line);
    }
}

bool catMessage(works* w, const uint8_t* data, std::size_t n)
{
    acknowledge("CA");
    switch (writeCatBridgeCommand(w, data, n)) {
    case CatWrite::Written:
        return true;
    case CatWrite::NotOpen:
        noteDropped(w, kDroppedCat,
                    "remote CAT data dropped: the transceiver's CAT port is not open (the CAT bridge runs in "
                    "remote mode only)");
        return true;
    case CatWrite::Failed:
        break;
    }
    logSys(LOG_ERR, "TCP read Error 7a %d", errno);
    ExitCAT(w);
    return false;
}

// Data for the transceiver's serial data link, which is open in its use mode only.
bool dataLinkWrite(works* w, const uint8_t* data, std::size_t n, bool parameters)
{
    const int fd = w->trx.serFD.load();
    if (fd <= 0) {
        noteDropped(w, kDroppedDataLink,
                    "remote data-link data dropped: the transceiver's data link is not open (it runs in the "
                    "transceiver's use mode only)");
        return true;
    }
    if (!writePort(fd, data, n)) {
        if (parameters)
            logSys(LOG_ERR, "TCP read Error 8a %d", errno);
        else
            logSys(LOG_ERR, "TCP read Error 7a %d", errno);
        return false;
    }
    return true;
}

bool dataLinkMessage(works* w, const uint8_t* data, std::size_t n)
{
    acknowledge("SC");
    return dataLinkWrite(w, data, n, false);
}

bool parameterMessage(works* w, const uint8_t* data, std::size_t n)
{
    acknowledge("PA");
    logErr("S BUFFER WEB SERVER : %.*s\n", static_cast<int>(n), reinterpret_cast<const char*>(data));
    return dataLinkWrite(w, data, n, true);
}

bool spectrumMessage(works*, const uint8_t*, std::size_t)
{
    return true;  // the station's own plot: nothing to do with one from a client
}

bool audioMessage(works* w, const uint8_t* data, std::size_t n)
{
    if (n < 4) {
        logSys(LOG_ERR, "audio message without its length, connection closed");
        return false;
    }
    std::size_t k = be32(data);
    if (k > n - 4) {
        logSys(LOG_ERR, "audio message of %zu bytes carries only %zu, connection closed", k, n - 4);
        return false;
    }
    playClientChunk(w, data + 4, k);
    return true;
}

constexpr Message kMessages[] = {
    {"ST", kShortForm, remoteKeyMessage},
    {"CA", kShortForm, catMessage},
    {"SC", kShortForm, dataLinkMessage},
    {"PA", kShortForm, parameterMessage},
    {"SP", kLongForm, spectrumMessage},
    {"SO", kLongForm, audioMessage},
};

// Acts on one binary payload (tag first) that came in `form`. A message that matches no
// row is logged with the frame's first byte and skipped.
bool binaryMessage(works* w, uint8_t type, unsigned form, const uint8_t* payload, std::size_t n)
{
    if (n >= 2) {
        for (const Message& m : kMessages) {
            if (payload[0] != m.tag[0] || payload[1] != m.tag[1] || !(m.forms & form))
                continue;
            return m.act(w, payload + 2, n - 2);
        }
    }
    logSys(LOG_ERR, "wrong message type: %x", type);
    return true;
}

// ---- Logging in. ----

// Takes the operator slot for a connection whose pass phrase was accepted. False when
// another operator holds it.
bool takeOperatorSlot(Client& c)
{
    works* w = c.w;
    int free = 0;
    if (!w->remote.operatorSlot.compare_exchange_strong(free, 1))
        return false;
    if (c.place)
        c.place->leave();
    w->remote.playStarted.store(0);
    w->remote.droppedNoted.store(0);
    w->remote.wsStandardClient.store(c.standard ? 1 : 0);
    w->remote.wsTls.store(c.tls);
    w->remote.wsClientFD.store(c.fd);
    w->remote.isFirst.store(2);
    c.authorised = true;
    return true;
}

// The first text frame is the pass phrase; later ones ("XY" and the rest) change nothing.
// Returns false when the connection must end.
bool passPhrase(Client& c, const char* text)
{
    works* w = c.w;
    if (c.examined)
        return true;
    c.examined = true;
    bool firstRefusal = false;
    const int waitMs = wsLoginWaitMs(w, c.peer, Clock::now(), &firstRefusal);
    if (waitMs > 0) {
        if (firstRefusal)
            logFailure("remote pass phrase from %s not examined: too many wrong ones, next try in %d ms",
                       c.peer.c_str(), waitMs);
        char reason[64];
        std::snprintf(reason, sizeof reason, "too many wrong pass phrases, wait %d s", (waitMs + 999) / 1000);
        sendClose(c, kCloseTryLater, reason);
        return false;
    }
    if (!passphraseMatches(text, w->remote.remotePassphrase)) {
        wsLoginFailed(w, c.peer, Clock::now());
        logFailure("remote pass phrase is wrong, client %s rejected", c.peer.c_str());
        sendClose(c, kClosePolicy, "wrong pass phrase");
        return false;
    }
    wsLoginSucceeded(w, c.peer);
    logSys(LOG_INFO, "remote pass phrase matched");
    if (!takeOperatorSlot(c)) {
        logFailure("remote client %s logged in while an operator is connected: told the station is busy",
                   c.peer.c_str());
        sendClose(c, kCloseTryLater, "the station is busy: another operator is connected");
        return false;
    }
    w->remote.wsAuthorized.store(1);
    clk::sleepFor(1);
    resetPlaybackCounters(w);
    logSys(LOG_INFO, "Receiving data");
    return true;
}

// ---- Frames. ----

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
    logEnd(c, e);
    return false;
}

// The maker's text frame as it always was read: the payload's length test, then the
// payload unmasked with the four bytes after the length indicator.
bool makerTextFrame(Client& c, uint8_t* frame, std::size_t count)
{
    const int n = frame[1] & 0x7F;
    if (static_cast<long>(count) - 2 != n) {
        logSys(LOG_ERR, "wrong message length: is %d instead of %d", n, static_cast<int>(count) - 2);
        return false;
    }
    for (int i = 0; i < n; ++i)
        frame[6 + i] ^= frame[2 + (i % 4)];
    return passPhrase(c, reinterpret_cast<const char*>(frame + 6));
}

// A frame with the mask bit set, as every standard client sends: the 7-bit, 16-bit or
// 64-bit length, the key, the masked payload. The first four bytes are in `frame`.
bool maskedFrame(Client& c, uint8_t* frame)
{
    const uint8_t b0 = frame[0];
    const unsigned opcode = b0 & 0x0F;
    std::size_t head = 2;
    uint64_t len = frame[1] & 0x7F;
    if (len == 126) {
        len = be16(frame + 2);
        head = 4;
    } else if (len == 127) {
        if (!readPart(c, frame + 4, 6, "TCP read Error 1a %d", "TCP read Error 6a %d"))
            return false;
        len = be64(frame + 2);
        head = 10;
    }
    if (len > kFrameBuf - head - 4) {
        logSys(LOG_ERR, "frame of %llu bytes does not fit the %zu-byte buffer, connection closed",
               static_cast<unsigned long long>(len), kFrameBuf);
        sendClose(c, kCloseTooBig, "frame too long");
        return false;
    }
    const std::size_t have = head == 10 ? 10 : 4;
    const std::size_t total = head + 4 + static_cast<std::size_t>(len);
    if (!readPart(c, frame + have, total - have, "TCP read Error 3a %d", "TCP read Error 6a %d"))
        return false;
    const uint8_t* key = frame + head;
    uint8_t* payload = frame + head + 4;
    for (std::size_t i = 0; i < len; ++i)
        payload[i] ^= key[i % 4];
    const std::size_t n = static_cast<std::size_t>(len);

    if ((b0 & 0x70) || !(b0 & 0x80) || opcode == 0x0 || (opcode >= 0x3 && opcode <= 0x7) || opcode > 0xA) {
        logSys(LOG_ERR, "frame of type %x is not taken here, connection closed", b0);
        sendClose(c, kCloseProtocol, "fragmented or unknown frame");
        return false;
    }
    switch (opcode) {
    case 0x1:
        payload[n] = 0;  // the buffer was cleared: the text ends here
        return passPhrase(c, reinterpret_cast<const char*>(payload));
    case 0x2:
        if (!c.authorised)
            return true;
        return binaryMessage(c.w, b0, kShortForm | kLongForm, payload, n);
    case 0x8: {
        // Answer with the client's own code, then hang up.
        uint8_t f[4] = {0x88, 0, 0, 0};
        std::size_t fn = 2;
        if (n >= 2) {
            f[1] = 2;
            f[2] = payload[0];
            f[3] = payload[1];
            fn = 4;
        }
        c.send(f, fn);
        logSys(LOG_INFO, "remote client closed the connection");
        return false;
    }
    case 0x9: {
        if (n > 125) {
            sendClose(c, kCloseProtocol, "control frame too long");
            return false;
        }
        uint8_t f[2 + 125];
        f[0] = 0x8A;
        f[1] = static_cast<uint8_t>(n);
        std::memcpy(f + 2, payload, n);
        return c.send(f, 2 + n);
    }
    default:
        return true;  // a pong: nothing asked for it
    }
}

// Reads one frame into `frame` (cleared first) and acts on it. Returns false when the
// connection ends.
bool serveFrame(Client& c)
{
    uint8_t frame[kFrameBuf] = {};
    if (!readPart(c, frame, 4, "TCP read Error 1a %d", "TCP read Error 2a %d"))
        return false;
    const uint8_t type = frame[0], ind = frame[1];
    // Every standard client masks what it sends; the maker's application never sets
    // the mask bit.
    if (ind & 0x80) {
        c.standard = true;
        return maskedFrame(c, frame);
    }

    std::size_t rest;           // bytes after the first four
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
        // 127: the maker's count form, a 32-bit count of the bytes after it.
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
    const std::size_t count = head - 4 + rest;

    if (type == 0x81)
        return makerTextFrame(c, frame, count);
    if (type == 0x82) {
        if (!c.authorised)
            return true;
        if (ind <= 125)
            return binaryMessage(c.w, type, kShortForm, frame + 2, ind);
        if (ind == 126)
            return binaryMessage(c.w, type, kLongForm, frame + 4, rest);
    }
    logSys(LOG_ERR, "wrong message type: %x", type);
    return true;
}

// The peer's address as its tries are counted: the dotted IPv4 address, or "local" for
// a socket of this machine's own (a test's socket pair).
std::string peerName(int fd)
{
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0 && ss.ss_family == AF_INET) {
        char addr[INET_ADDRSTRLEN];
        if (::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, addr, sizeof addr))
            return addr;
    }
    return "local";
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
// (`fatal` set), -2 for a failure of that one client. Blocked on the listening socket, the
// stop and `ended` (raised as a connection's thread ends); `reap` runs at every wake-up.
template <class Reap>
int acceptClient(works* w, int ls, const EventFd& ended, bool& fatal, std::string& addr, Reap reap)
{
    fatal = false;
    for (;;) {
        ended.clear();
        reap();
        if (w->running.load() == 0) {
            fatal = true;
            return -1;
        }
        pollfd pfd[2] = {{ls, POLLIN, 0}, {ended.fd(), POLLIN, 0}};
        int pr = pollWhileRunning(w, pfd, 2);
        if (pr < 0 && errno != EINTR) {
            logFailure("Accept-ing error %d", errno);
            fatal = true;
            return -1;
        }
        if (pr <= 0 || pfd[0].revents == 0)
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
                logErr("Accept-ing error %d\n", err);
                fatal = true;
                return -1;
            }
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                sleepWhileRunning(w, clk::stationMs(kAcceptRetryMs));
            return -2;
        }
        char text[INET_ADDRSTRLEN];
        if (!::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text)) {
            logSys(LOG_ERR, "inet_ntoa error %d", errno);
            ::close(fd);
            return -2;
        }
        addr = text;
        logSys(LOG_INFO, "Connected by %s", text);
        return fd;
    }
}

// Opens the listening socket. A port another program holds sets `inUse` and is reported
// only when `reportInUse` is set, so a port waited for is reported once; any other failure
// is reported every time.
int openListener(works* w, bool& inUse, bool reportInUse)
{
    inUse = false;
    int ls = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (ls < 0) {
        logFailure("Socket open error %d", errno);
        return -1;
    }
    int one = 1;
    ::setsockopt(ls, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    const int port = w->cfg.tcpPort.load();
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(ls, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        const int err = errno;
        inUse = err == EADDRINUSE;
        if (inUse && reportInUse)
            logFailure("Binding error %d: remote port %d: address in use, trying again until it is free", err, port);
        else if (!inUse)
            logFailure("Binding error %d: remote port %d: %s", err, port, std::strerror(err));
        ::close(ls);
        return -1;
    }
    if (::listen(ls, kListenBacklog) != 0) {
        logFailure("Listening error %d", errno);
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

// The connections being served, each on a thread of its own; finished ones are joined
// at the next step of the accept loop, the rest when the server ends.
struct Served {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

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

// "ZARVKEY", the button 1..6, and "L" for a long press: the front panel's own buttons,
// pressed from afar and dispatched by the front-panel thread as if pressed there.
void pressPanelButton(works* w, const char* key)
{
    const char b = key[7];
    if (b < '1' || b > '6')
        return;
    w->input.remoteButton.store((b - '0') | (key[8] == 'L' ? kRemoteButtonLong : 0));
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
    {"ZARVKEY", pressPanelButton},
};

} // namespace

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
    wsServeClient(w, fd, peerName(fd));
}

void wsServeClient(works* w, int fd, const std::string& peer)
{
    const auto now = Clock::now();
    auto c = std::make_unique<Client>(Client{w, fd, peer, now + std::chrono::milliseconds(w->remote.preAuthTimeoutMs.load()),
                                             now + std::chrono::milliseconds(kFirstByteMs)});
    PendingPlace place{w, peer};
    place.held = wsPendingEnter(w, peer);
    if (!place.held) {
        logFailure("remote connection from %s refused: too many connections wait to log in", peer.c_str());
        const std::string a = wsHttpAnswer(503, "text/plain; charset=utf-8", "too many connections wait to log in\n");
        c->send(a.data(), a.size());
    } else if (startTls(*c) && handshake(*c)) {
        c->place = &place;
        while (serveFrame(*c)) {
        }
    }
    const bool wasOperator = c->authorised;
    // Out of the waiting room before the peer can see the end of the connection, so a
    // client that reconnects at once finds its place free.
    place.leave();
    if (!wasOperator) {
        c.reset();
        ::close(fd);
        return;
    }
    logSys(LOG_INFO, "TCP exiting");
    c->endTls();
    // The socket is closed under the writers' lock, so no sender writes to its number
    // (or its TLS connection) once it may belong to something else.
    if (wsCloseClient(w, fd) != 0)
        logSys(LOG_ERR, "TCP close Error");
    c.reset();
    w->remote.wsClientFD.store(0);
    w->remote.isFirst.store(0);
    w->remote.operatorSlot.store(0);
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
    // Said before the port opens, so whoever sees the port open has been told.
    if (w->remote.factoryPassphrase.load())
        logFailure("remote pass phrase: no %s, the factory pass phrase applies; anyone who knows it can operate "
                   "this station from afar: write your own there (install -m 600)",
                   kRemotePassFile);
    bool inUse = false;
    int ls = openListener(w, inUse, true);
    if (ls < 0 && inUse) {
        // Another program holds the port, perhaps only for a moment (a station that has just
        // ended, a test): the bind is tried again with a growing pause until the port is free,
        // the station stops, or the port fails in some other way.
        bool otherFailure = false;
        ls = retryPortOpen(
            [&] {
                bool busy = false;
                const int fd = openListener(w, busy, false);
                otherFailure = fd < 0 && !busy;
                return fd;
            },
            [&] { return !otherFailure && w->running.load() != 0; },
            [w](int ms) { sleepWhileRunning(w, ms); });
    }
    if (ls < 0)
        return;
    std::string why;
    SSL_CTX* tls = remoteTlsContext(why);
    if (tls)
        logSys(LOG_INFO, "Listening with TLS as well, from %s", kRemoteTlsFile);
    else if (!why.empty())
        logFailure("remote TLS is off: %s", why.c_str());
    w->remote.tlsContext.store(tls);
    w->remote.wsAuthorized.store(0);
    w->remote.playStarted.store(0);
    std::list<Served> served;
    EventFd ended;
    auto reap = [&served] {
        for (auto it = served.begin(); it != served.end();) {
            if (it->done->load()) {
                it->t.join();
                it = served.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (;;) {
        bool fatal = false;
        std::string addr;
        int fd = acceptClient(w, ls, ended, fatal, addr, reap);
        if (fatal)
            break;
        if (fd < 0)
            continue;
        Served s;
        auto done = s.done;
        try {
            s.t = std::thread([w, fd, addr, done, &ended] {
                pthread_setname_np(pthread_self(), "ws-client");
                wsServeClient(w, fd, addr);
                done->store(true);
                ended.raise();
            });
        } catch (const std::system_error& e) {
            logFailure("remote connection from %s dropped: no thread to serve it (%s)", addr.c_str(), e.what());
            ::close(fd);
            continue;
        }
        served.push_back(std::move(s));
    }
    ::close(ls);
    for (Served& s : served)
        s.t.join();
    w->remote.tlsContext.store(nullptr);
    remoteTlsFree(tls);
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
