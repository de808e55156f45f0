// Outbound frames: the five senders and the one bounded write they share.
#include "remote/frames.h"

#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"
#include "remote/tls.h"

#include <opus/opus.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The pause before each lock lets a sender that waits get in between two frames of
// another (a spectrum sequence in particular).
void pauseBeforeLock()
{
    std::this_thread::sleep_for(std::chrono::microseconds(10));
}

// Holds wsMutex for one write. A record without a mutex cannot lock: the frame is
// dropped with the station's message.
class WriterLock {
public:
    explicit WriterLock(works* w) : m_(w->remote.wsMutex)
    {
        if (!m_)
            logSys(LOG_ERR, "mutex cannot be locked");
        else
            m_->lock();
    }
    ~WriterLock()
    {
        if (m_)
            m_->unlock();
    }
    bool locked() const { return m_ != nullptr; }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    std::mutex* m_;
};

// The client socket while a client is authorised, else -1. Checked again under the
// lock: the server closes the socket under the same lock, so a descriptor number that
// was just closed (and may already be reused) is never written to.
int authorisedClient(works* w)
{
    if (w->remote.wsAuthorized.load() == 0)
        return -1;
    int fd = w->remote.wsClientFD.load();
    return fd > 0 ? fd : -1;
}

// Writes the whole frame with wsMutex held, within kWsSendBoundMs. A client that takes
// nothing for that long is stalled, and a frame cut halfway would leave the stream
// unreadable, so the connection is shut down and the server's reader ends it.
// Returns the bytes written, or -1.
long writeFrameLocked(works* w, int fd, const uint8_t* p, std::size_t n)
{
    ssl_st* tls = w->remote.wsTls.load();
    long done = tls ? tlsSendBounded(tls, fd, p, n, kWsSendBoundMs) : wsSendBounded(fd, p, n, kWsSendBoundMs);
    if (done >= 0 && static_cast<std::size_t>(done) < n) {
        w->remote.wsAuthorized.store(0);
        ::shutdown(fd, SHUT_RDWR);
        logSys(LOG_ERR, "remote client takes no data: frame dropped, connection closed");
        return done > 0 ? done : -1;
    }
    return done;
}

// One frame: pause, lock, write, unlock. Returns the write's result (-1 when nothing
// could be written, also when the client is no longer authorised). A sender whose calls
// come far apart (the audio batches) has nothing to let in between and skips the pause.
long sendOneFrame(works* w, const uint8_t* frame, std::size_t n, bool pause = true)
{
    if (pause)
        pauseBeforeLock();
    WriterLock lock(w);
    if (!lock.locked())
        return -1;
    int fd = authorisedClient(w);
    if (fd < 0)
        return -1;
    return writeFrameLocked(w, fd, frame, n);
}

void putBE16(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}

void putBE32(uint8_t* p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Short frames: 0x82, payload length, tag, data. The length is seven bits, so data of
// more than kWsShortFrameMaxData bytes goes out in several frames, each one whole.
void sendShortFrames(works* w, const char* tag, const void* data, int length)
{
    if (!w || w->remote.wsAuthorized.load() == 0 || length < 0 || (length > 0 && !data))
        return;
    const auto* src = static_cast<const uint8_t*>(data);
    int off = 0;
    do {
        int piece = length - off;
        if (piece > kWsShortFrameMaxData)
            piece = kWsShortFrameMaxData;
        uint8_t frame[4 + kWsShortFrameMaxData];
        frame[0] = 0x82;
        frame[1] = static_cast<uint8_t>(piece + 2);
        frame[2] = static_cast<uint8_t>(tag[0]);
        frame[3] = static_cast<uint8_t>(tag[1]);
        if (piece > 0)
            std::memcpy(frame + 4, src + off, static_cast<std::size_t>(piece));
        if (sendOneFrame(w, frame, static_cast<std::size_t>(4 + piece)) < 0)
            return;
        off += piece;
    } while (off < length);
}

} // namespace

void sendWebSockStatusFrame(works* w, const void* data, int length)
{
    sendShortFrames(w, "ST", data, length);
}

void sendWebSockSerParFrame(works* w, const void* data, int length)
{
    sendShortFrames(w, "PA", data, length);
}

void sendWebSockCatFrame(works* w, const void* data, int length)
{
    sendShortFrames(w, "CA", data, length);
}

void sendWebSockSerSpectrFrame(works* w, const void* data, int length)
{
    if (!w || w->remote.wsAuthorized.load() == 0 || length <= 0 || !data)
        return;
    const auto* src = static_cast<const uint8_t*>(data);
    uint8_t frame[kWsSpectrumFrameLen];
    frame[0] = 0x82;
    frame[1] = 126;
    putBE16(frame + 2, kWsSpectrumFrameLen - 4);
    frame[4] = 'S';
    frame[5] = 'P';
    putBE32(frame + 6, static_cast<uint32_t>(length));
    for (int off = 0; off < length; off += kWsSpectrumPiece) {
        int piece = length - off < kWsSpectrumPiece ? length - off : kWsSpectrumPiece;
        putBE32(frame + 10, static_cast<uint32_t>(off));
        std::memcpy(frame + 14, src + off, static_cast<std::size_t>(piece));
        std::memset(frame + 14 + piece, 0, static_cast<std::size_t>(kWsSpectrumPiece - piece));
        if (sendOneFrame(w, frame, sizeof frame) < 0)
            return;
    }
}

void sendWebSockAudioFrame(works* w, const int16_t* samples)
{
    sendWebSockAudioFrames(w, samples, 1);
}

void sendWebSockAudioFrames(works* w, const int16_t* samples, int chunks)
{
    if (!w || w->remote.wsAuthorized.load() == 0 || !samples || chunks <= 0)
        return;
    const int frames = w->remote.audioChunkSamples.load();
    // n + 6 travels in 16 bits.
    const int maxData = frames * 4;
    if (frames <= 0 || maxData + 6 > 0xFFFF)
        return;
    const bool opus = w->cfg.opusBitrate.load() != 0;
    // The maker's application reads audio in the 16-bit length form only; a standard
    // client (a browser) refuses a length that is not in its shortest form, which a short
    // Opus packet needs.
    const bool standard = w->remote.wsStandardClient.load() != 0;
    // Every frame of the batch is coded at its place in one buffer, so that the batch
    // leaves in one write: a frame's 16-bit length form is 10 bytes before its data, the
    // short form 8, and a short frame is moved down by the two bytes it does not use.
    thread_local std::vector<uint8_t> batch;
    batch.resize(static_cast<std::size_t>(chunks) * (static_cast<std::size_t>(maxData) + 10));
    std::size_t len = 0;
    for (int c = 0; c < chunks; ++c) {
        const int16_t* chunk = samples + static_cast<std::size_t>(c) * frames * 2;
        uint8_t* at = batch.data() + len;
        int n;
        if (opus) {
            OpusEncoder* enc = w->remote.opusEncoder;
            n = enc ? opus_encode(enc, chunk, frames, at + 10, maxData) : OPUS_INVALID_STATE;
            if (n < 0) {
                logErr("encode failed: %s\n", opus_strerror(n));
                continue;
            }
        } else {
            n = maxData;
            std::memcpy(at + 10, chunk, static_cast<std::size_t>(n));
        }
        if (n == 0)
            continue;
        const bool shortForm = standard && n + 6 <= 125;
        uint8_t head[10];
        head[0] = 0x82;
        std::size_t headLen;
        if (shortForm) {
            head[1] = static_cast<uint8_t>(n + 6);
            headLen = 8;
        } else {
            head[1] = 126;
            putBE16(head + 2, static_cast<uint32_t>(n + 6));
            headLen = 10;
        }
        uint8_t* tag = head + headLen - 6;
        tag[0] = 'S';
        tag[1] = 'O';
        putBE32(tag + 2, static_cast<uint32_t>(n));
        if (shortForm)
            std::memmove(at + 8, at + 10, static_cast<std::size_t>(n));
        std::memcpy(at, head, headLen);
        len += headLen + static_cast<std::size_t>(n);
    }
    if (len == 0)
        return;
    long rc = sendOneFrame(w, batch.data(), len, chunks == 1);
    if (rc != static_cast<long>(len))
        logSys(LOG_ERR, "rc(%d) != length+10(%d)", static_cast<int>(rc), static_cast<int>(len));
}

long wsSendBounded(int fd, const void* data, std::size_t n, int boundMs)
{
    const auto* p = static_cast<const uint8_t*>(data);
    const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
    std::size_t done = 0;
    while (done < n) {
        ssize_t r = ::send(fd, p + done, n - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (r > 0) {
            done += static_cast<std::size_t>(r);
            continue;
        }
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                break;
            pollfd pfd{fd, POLLOUT, 0};
            ::poll(&pfd, 1, static_cast<int>(left));
            continue;
        }
        return done > 0 ? static_cast<long>(done) : -1;
    }
    return static_cast<long>(done);
}

int wsCloseClient(works* w, int fd)
{
    std::unique_lock<std::mutex> lock;
    if (w->remote.wsMutex)
        lock = std::unique_lock<std::mutex>(*w->remote.wsMutex);
    w->remote.wsAuthorized.store(0);
    // The TLS connection is the reader's to free, once no sender can reach it.
    w->remote.wsTls.store(nullptr);
    return fd > 0 ? ::close(fd) : 0;
}
