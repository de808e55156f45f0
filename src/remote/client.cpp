// Client side of the remote protocol.
#include "remote/client.h"

#include "remote/frames.h"
#include "remote/wshandshake.h"

#include <glib.h>

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>

namespace {

using Clock = std::chrono::steady_clock;

// Clamped at zero because the result goes to poll as its time-out, and poll takes a negative value
// as "wait for ever".
int msLeft(Clock::time_point end)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
    return left < 0 ? 0 : static_cast<int>(left);
}

// The generator is seeded once per thread and shared with no other, so callers need no lock.
uint32_t randomWord()
{
    static thread_local std::mt19937 gen{std::random_device{}()};
    return gen();
}

} // namespace

RemoteClient::~RemoteClient()
{
    close();
}

// Setting fd_ to -1 makes a second call harmless, as when the destructor follows an explicit
// close. Bytes already received stay in in_ until adopt clears them.
void RemoteClient::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

// Only the first IPv4 address the resolver returns is tried. The new socket is handed to adopt
// after the connect succeeds, so a failed attempt leaves a connection already held as it was.
bool RemoteClient::connectTo(const std::string& host, int port, std::string& err)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
    if (rc != 0) {
        err = "cannot resolve " + host + ": " + gai_strerror(rc);
        return false;
    }
    int fd = ::socket(res->ai_family, res->ai_socktype | SOCK_CLOEXEC, res->ai_protocol);
    if (fd < 0 || ::connect(fd, res->ai_addr, res->ai_addrlen) != 0) {
        // The text is built before ::close, which could overwrite errno.
        err = "cannot connect to " + host + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        ::freeaddrinfo(res);
        return false;
    }
    ::freeaddrinfo(res);
    adopt(fd);
    return true;
}

// Takes ownership of fd: close or the destructor ends it. Leftover bytes and the closed mark
// belong to the previous connection and must not reach the parser of the new one.
void RemoteClient::adopt(int fd)
{
    close();
    fd_ = fd;
    in_.clear();
    pos_ = 0;
    closed_ = false;
}

std::string RemoteClient::request(const std::string& key)
{
    return "GET /chat HTTP/1.1\r\n"
           "Host: hfamp\r\n"
           "Upgrade: websocket\r\n"
           "Connection: keep-alive, Upgrade\r\n"
           "Sec-WebSocket-Key: " + key + "\r\n"
           "Sec-WebSocket-Protocol: chat\r\n"
           "Sec-WebSocket-Version: 13\r\n"
           "\r\n";
}

bool RemoteClient::handshake(std::string& err, int timeoutMs)
{
    uint8_t nonce[16];
    // Four 32-bit random words fill the 16 bytes of the nonce.
    for (int i = 0; i < 16; i += 4) {
        uint32_t r = randomWord();
        std::memcpy(nonce + i, &r, 4);
    }
    gchar* b64 = g_base64_encode(nonce, sizeof nonce);
    const std::string key(b64);
    g_free(b64);
    const std::string req = request(key);
    if (!sendRaw(req.data(), req.size())) {
        err = std::string("cannot send the request: ") + std::strerror(errno);
        return false;
    }
    // The answer ends with an empty line; frames may follow it at once.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string answer;
    // Taken one byte at a time so that the loop stops exactly after the empty line; frames
    // received along with the answer stay in in_ for readFrame. All the bytes share one deadline.
    while (answer.find("\r\n\r\n") == std::string::npos) {
        uint8_t c;
        if (!take(&c, 1, msLeft(end))) {
            err = closed_ ? "the station closed the connection during the handshake"
                          : "no answer to the handshake";
            return false;
        }
        answer.push_back(static_cast<char>(c));
        if (answer.size() > 4096) {
            err = "the handshake answer is too long";
            return false;
        }
    }
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (answer.rfind("HTTP/1.1 101 ", 0) != 0) {
        err = "the station refused the upgrade: " + answer.substr(0, answer.find('\r'));
        return false;
    }
    const std::string want = "Sec-WebSocket-Accept: " + wsAcceptValue(key) + "\r\n";
    if (answer.find(want) == std::string::npos) {
        err = "the station's accept value is wrong";
        return false;
    }
    return true;
}

// A short count is a failure too: part of a frame may then be on the wire.
bool RemoteClient::sendRaw(const void* data, std::size_t n)
{
    if (fd_ < 0)
        return false;
    return wsSendBounded(fd_, data, n, 5000) == static_cast<long>(n);
}

bool RemoteClient::sendText(const std::string& text)
{
    // 125 is the largest length the one-byte field can hold; 126 and 127 announce the longer
    // forms.
    if (text.size() > 125)
        return false;
    std::vector<uint8_t> f(6 + text.size());
    f[0] = 0x81;
    f[1] = static_cast<uint8_t>(text.size());
    uint32_t mask = randomWord();
    std::memcpy(&f[2], &mask, 4);
    for (std::size_t i = 0; i < text.size(); ++i)
        f[6 + i] = static_cast<uint8_t>(text[i]) ^ f[2 + i % 4];
    return sendRaw(f.data(), f.size());
}

bool RemoteClient::sendShort(const char* tag, const void* data, std::size_t n)
{
    if (n > static_cast<std::size_t>(kWsShortFrameMaxData))
        return false;
    std::vector<uint8_t> f(4 + n);
    f[0] = 0x82;
    // The two tag letters count as payload: 3 data bytes give length 5 and a frame of 7 bytes.
    f[1] = static_cast<uint8_t>(n + 2);
    f[2] = static_cast<uint8_t>(tag[0]);
    f[3] = static_cast<uint8_t>(tag[1]);
    if (n)
        std::memcpy(&f[4], data, n);
    return sendRaw(f.data(), f.size());
}

// Uses the 16-bit length form whatever the size, so the header is a fixed 10 bytes. With k = 480,
// m is 486 (bytes 01 E6), the four bytes after the tag hold 480 (00 00 01 E0), and 490 bytes are
// sent.
bool RemoteClient::sendAudio(const void* data, std::size_t k)
{
    if (k > kClientMaxAudio)
        return false;
    std::vector<uint8_t> f(10 + k);
    const std::size_t m = k + 6;
    f[0] = 0x82;
    f[1] = 126;
    f[2] = static_cast<uint8_t>(m >> 8);
    f[3] = static_cast<uint8_t>(m);
    f[4] = 'S';
    f[5] = 'O';
    for (int i = 0; i < 4; ++i)
        f[6 + i] = static_cast<uint8_t>(k >> (24 - 8 * i));
    if (k)
        std::memcpy(&f[10], data, k);
    return sendRaw(f.data(), f.size());
}

// Waits for one batch of bytes and appends it to in_. Returns 1 when bytes came, 0 when the
// connection is closed or absent, -1 on an error, and -2 when nothing came yet or a signal
// interrupted the wait.
int RemoteClient::fill(int timeoutMs)
{
    if (closed_ || fd_ < 0)
        return 0;
    pollfd pfd{fd_, POLLIN, 0};
    int pr = ::poll(&pfd, 1, timeoutMs);
    if (pr < 0)
        return errno == EINTR ? -2 : -1;
    if (pr == 0)
        return -2;
    uint8_t buf[65536];
    ssize_t r = ::recv(fd_, buf, sizeof buf, 0);
    if (r == 0) {
        closed_ = true;
        return 0;
    }
    if (r < 0)
        return (errno == EINTR || errno == EAGAIN) ? -2 : -1;
    // Consumed bytes are dropped here, which moves the rest: a pointer into in_ does not survive a
    // call to fill.
    if (pos_ > 0) {
        in_.erase(in_.begin(), in_.begin() + static_cast<long>(pos_));
        pos_ = 0;
    }
    in_.insert(in_.end(), buf, buf + r);
    return 1;
}

// Copies exactly n bytes or consumes none; what did arrive stays buffered for the next call.
bool RemoteClient::take(uint8_t* dst, std::size_t n, int timeoutMs)
{
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (in_.size() - pos_ < n) {
        int r = fill(msLeft(end));
        // -2 with time left is an interrupted or spurious wake-up, so the loop tries again.
        if (r == 0 || r == -1 || (r == -2 && msLeft(end) == 0))
            return false;
    }
    std::memcpy(dst, in_.data() + pos_, n);
    pos_ += n;
    return true;
}

// Returns 1 with a frame, 0 when the connection ended, -1 on an error or a malformed header, -2 on
// time-out. Frames already buffered are delivered without touching the socket. A malformed header
// is not consumed, so later calls fail on it again.
int RemoteClient::readFrame(RemoteFrame& f, int timeoutMs)
{
    // A frame is only taken once it is whole, so a time-out never leaves half a frame read.
    const auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const std::size_t have = in_.size() - pos_;
        const uint8_t* p = in_.data() + pos_;
        if (have >= 2) {
            // Accepts only unfragmented binary frames. The upper bound on the second byte refuses
            // both the 64-bit length form (127) and masked frames, whose top bit is set.
            if (p[0] != 0x82 || p[1] > 126)
                return -1;
            std::size_t head = p[1] == 126 ? 4 : 2;
            if (have >= head) {
                std::size_t len = p[1] == 126 ? (std::size_t(p[2]) << 8 | p[3]) : p[1];
                // The payload must at least hold the two-letter tag.
                if (len < 2)
                    return -1;
                if (have >= head + len) {
                    f.tag.assign(reinterpret_cast<const char*>(p + head), 2);
                    f.data.assign(p + head + 2, p + head + len);
                    f.wireLength = head + len;
                    pos_ += head + len;
                    return 1;
                }
            }
        }
        int r = fill(msLeft(end));
        if (r == 0)
            return 0;
        if (r == -1)
            return -1;
        if (r == -2 && msLeft(end) == 0)
            return -2;
    }
}

// Rebuilds a spectrum from "SP" pieces, each starting with the total size and its own offset, both
// big-endian. Returns true, and writes out, only for the piece that completes the set. Repeated
// pieces just overwrite their place.
bool SpectrumAssembler::add(const RemoteFrame& f, std::vector<uint8_t>& out)
{
    if (f.tag != "SP" || f.data.size() != static_cast<std::size_t>(8 + kWsSpectrumPiece))
        return false;
    const uint8_t* d = f.data.data();
    uint32_t total = (uint32_t(d[0]) << 24) | (uint32_t(d[1]) << 16) | (uint32_t(d[2]) << 8) | d[3];
    uint32_t off = (uint32_t(d[4]) << 24) | (uint32_t(d[5]) << 16) | (uint32_t(d[6]) << 8) | d[7];
    // The cap of 1 MiB bounds the allocation below, and an offset on a piece boundary lets off /
    // kWsSpectrumPiece serve as the index into have_.
    if (total == 0 || total > (1u << 20) || off >= total || off % kWsSpectrumPiece)
        return false;
    // Offset 0 starts a new spectrum even at an unchanged size, so pieces of an unfinished one are
    // never mixed in.
    if (total != total_ || off == 0) {
        total_ = total;
        buf_.assign(total, 0);
        have_.assign((total + kWsSpectrumPiece - 1) / kWsSpectrumPiece, false);
    }
    // Every piece has the same size on the wire; of the last one only the bytes up to total are
    // copied.
    std::size_t n = total - off < uint32_t(kWsSpectrumPiece) ? total - off : kWsSpectrumPiece;
    std::memcpy(buf_.data() + off, d + 8, n);
    have_[off / kWsSpectrumPiece] = true;
    for (bool h : have_)
        if (!h)
            return false;
    out = buf_;
    have_.assign(have_.size(), false);
    return true;
}

// Cuts the fixed-width snapshot into name and text pairs, in table order and with any padding
// kept. A snapshot that is not 58 bytes long gives an empty list.
std::vector<std::pair<std::string, std::string>> decodeStatusSnapshot(const std::vector<uint8_t>& data)
{
    struct Field {
        const char* name;
        std::size_t at, width;
    };
    static const Field fields[] = {
        {"band", 0, 4},   {"mode", 4, 1},   {"att", 5, 1},     {"ant", 6, 1},     {"standby", 7, 1},
        {"tuner", 8, 1},  {"tuning", 9, 1}, {"swr", 10, 6},    {"fwd", 16, 6},    {"in", 22, 6},
        {"temp", 28, 4},  {"volt", 32, 4},  {"current", 36, 4}, {"bank", 40, 2},  {"alarm", 42, 1},
        {"version", 43, 14},
    };
    std::vector<std::pair<std::string, std::string>> out;
    if (data.size() != 58)
        return out;
    const std::string s(data.begin(), data.end());
    for (const Field& f : fields) {
        std::string v = s.substr(f.at, f.width);
        // The alarm cell is a raw byte one above the number reported: byte value 5 gives "4",
        // while the character '0' gives "none".
        if (f.at == 42)
            v = v[0] == '0' ? "none" : std::to_string(static_cast<uint8_t>(v[0]) - 1);
        out.emplace_back(f.name, v);
    }
    return out;
}
