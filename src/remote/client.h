// The client side of the remote protocol, for the command-line client, the tests and
// the benchmarks: the opening handshake as the maker's application sends it, the
// pass phrase, client messages, and the reader of the station's frames with the
// spectrum reassembly and the status snapshot's fields.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// One frame from the station: its two-character tag and the data after the tag.
struct RemoteFrame {
    std::string tag;
    std::vector<uint8_t> data;
    std::size_t wireLength = 0;  // bytes the frame took on the wire
};

class RemoteClient {
public:
    RemoteClient() = default;
    ~RemoteClient();
    RemoteClient(const RemoteClient&) = delete;
    RemoteClient& operator=(const RemoteClient&) = delete;

    // Connects to host:port (IPv4 name or address). False with `err` set on failure.
    bool connectTo(const std::string& host, int port, std::string& err);
    // Takes over a connected socket.
    void adopt(int fd);
    int fd() const { return fd_; }
    void close();

    // Sends the request (every line the station waits for) and checks the station's
    // answer and its accept value. False with `err` set.
    bool handshake(std::string& err, int timeoutMs = 5000);
    // The request lines as the maker's application sends them.
    static std::string request(const std::string& key);

    // A masked text frame (the pass phrase first). At most 125 bytes.
    bool sendText(const std::string& text);
    // A short binary message: tag and up to 123 data bytes.
    bool sendShort(const char* tag, const void* data, std::size_t n);
    // An "SO" message with k audio bytes (k at most 1,014 so the frame fits the
    // station's buffer).
    bool sendAudio(const void* data, std::size_t k);
    // Writes bytes as they are (for tests of malformed frames).
    bool sendRaw(const void* data, std::size_t n);

    // Reads one frame: 1 got one, 0 the station closed, -1 error or unreadable frame,
    // -2 nothing within the time.
    int readFrame(RemoteFrame& f, int timeoutMs);

private:
    int fill(int timeoutMs);
    bool take(uint8_t* dst, std::size_t n, int timeoutMs);
    int fd_ = -1;
    std::vector<uint8_t> in_;
    std::size_t pos_ = 0;
    bool closed_ = false;
};

inline constexpr std::size_t kClientMaxAudio = 1014;

// Reassembles the "SP" pieces of one spectrum. add() returns true when `f` completed a
// spectrum, which is then in `out`.
class SpectrumAssembler {
public:
    bool add(const RemoteFrame& f, std::vector<uint8_t>& out);

private:
    std::vector<uint8_t> buf_;
    std::vector<bool> have_;
    uint32_t total_ = 0;
};

// The fields of the 58-byte status snapshot, by name, in layout order; empty when the
// data is not a snapshot.
std::vector<std::pair<std::string, std::string>> decodeStatusSnapshot(const std::vector<uint8_t>& data);
