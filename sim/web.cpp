// hfamp-sim web ROOT: the simulated station in a web browser. One page shows the live
// display (an image stream of PNG frames read from ROOT/dev/fb0), the six front-panel
// buttons at their places under it, the service keyboard's keys, and the simulators'
// state with controls to change their frequency, inject a fault, heat the amplifier or
// load another antenna. Every action goes to a simulator's control socket as one of the
// commands below; nothing the page sends is passed on unchecked.
//
// HTTP comes from GNU libmicrohttpd: a small, long-maintained server library in Debian
// whose streaming responses make the picture stream a plain callback.
#include "sims.h"

#include "webpage.h"

#include "gfx/framebuffer.h"
#include "gfx/png.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Requests enter through handle, which answers with the fixed page, passes a checked command to a
// simulator over a short-lived Unix socket (simCommand), or encodes the framebuffer file as PNG
// (screenPng). Finished bodies go out through reply, while an endless picture stream is pulled
// piece by piece through streamRead. Each connection has its own thread, so a request that sleeps
// or waits holds up only its own client. The threads share root, which simWeb sets before the
// daemon starts, and the stopping flag, which a signal sets to end both the streams and simWeb's
// waiting loop.
const char* kHelp =
    "usage: hfamp-sim web ROOT [--port 8080] [--bind 127.0.0.1]\n"
    "\n"
    "Serves the station running in ROOT to a web browser at http://BIND:PORT/: the live\n"
    "display (ROOT/dev/fb0, about 12 pictures a second), the six buttons (a click is a\n"
    "short press, holding is a long press with the station's own repeat; they drive\n"
    "hfamp-sim panel), F10, F11, F12 and Print Screen, and the simulators' state with\n"
    "controls (frequency, fault bits, amplifier temperature, antenna load). It binds to\n"
    "the loopback address unless --bind names another.\n"
    "\n"
    "  GET  /            the page\n"
    "  GET  /screen.png  one picture of the display\n"
    "  GET  /stream      the display as multipart/x-mixed-replace PNG pictures\n"
    "  GET  /state       the simulators' state, as JSON\n"
    "  POST /panel       body 'down N', 'up N' (N 1-6), 'up all' or 'key F10|F11|F12|PRINT'\n"
    "  POST /control     body 'SIM COMMAND': amp freq HZ | amp fault HEX | amp temp C |\n"
    "                    amp load R X | amp load auto | amp drive W | trx freq HZ |\n"
    "                    trx tx on|off | ft817 freq HZ\n";

// Least time between the starts of two frames of one stream: 1000 / 80 gives at most 12.5 pictures
// a second.
constexpr int kFrameMs = 80;
std::string root;
std::atomic<bool> stopping{false};

// What the page may ask the simulators; anything else is refused with 400.
const std::regex kPanelCmd("^(down|up) [1-6]$|^up all$|^key (F10|F11|F12|PRINT)$");
// The first word names the socket, so only amp, trx and ft817 can be reached from here. Nine
// digits keep a frequency within 32 signed bits. In a load only the second number may be negative:
// "amp load 50 -12.5" passes, "amp load -50 0" does not. No alternative admits a newline, so one
// body cannot carry two commands.
const std::regex kControlCmd(
    "^amp (freq [0-9]{1,9}|fault [0-9A-Fa-f]{1,2}|temp -?[0-9]{1,3}(\\.[0-9]+)?|load [0-9]{1,5}(\\.[0-9]+)? "
    "-?[0-9]{1,5}(\\.[0-9]+)?|load auto|drive [0-9]{1,4}(\\.[0-9]+)?)$"
    "|^trx (freq [0-9]{1,9}|tx (on|off))$|^ft817 freq [0-9]{1,9}$");

// Sends one command line to ROOT/var/run/NAME.sock and returns the answer ("" when the
// simulator is not running).
std::string simCommand(const std::string& name, const std::string& cmd)
{
    const std::string path = root + "/var/run/" + name + ".sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // The path must leave room for its NUL, which the copy below includes; a longer ROOT gets the
    // same empty answer as a simulator that is not running.
    if (fd < 0 || path.size() >= sizeof a.sun_path) {
        if (fd >= 0)
            ::close(fd);
        return "";
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    // The limit of one second applies to each read, not to the whole exchange. A simulator that
    // accepts but stays silent makes read fail, which ends the loop below with whatever had
    // arrived by then.
    timeval tv{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return "";
    }
    const std::string line = cmd + "\n";
    std::string out;
    // MSG_NOSIGNAL turns a peer that has gone into an error return instead of a SIGPIPE. Closing
    // the write side afterwards marks the end of the command while the answer can still be read,
    // and the answer ends when the simulator closes its side.
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
        ::shutdown(fd, SHUT_WR);
        char b[1024];
        ssize_t n;
        while ((n = ::read(fd, b, sizeof b)) > 0)
            out.append(b, static_cast<size_t>(n));
    }
    ::close(fd);
    return out;
}

// libpng calls this repeatedly with pieces of the file; the vector comes from the pointer given to
// png_set_write_fn.
void pngWrite(png_structp p, png_bytep data, png_size_t n)
{
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
    out->insert(out->end(), data, data + n);
}

// The display as a PNG in memory: black while the station has not opened it yet.
std::vector<uint8_t> screenPng()
{
    const std::string dev = root + "/dev/fb0";
    int width = 800, height = 480, bits = 32;
    // A failed extraction can leave a zero or only some of the values replaced, so all three go
    // back to the defaults together. A missing mode file leaves them untouched.
    if (std::ifstream mode(dev + ".mode"); mode && !(mode >> width >> height >> bits))
        width = 800, height = 480, bits = 32;
    std::vector<uint8_t> out;
    Framebuffer* fb = fbCreate(width, height, bits);
    if (!fb)
        return out;
    if (std::ifstream in(dev, std::ios::binary); in)
        in.read(reinterpret_cast<char*>(fb->screen), fb->size);
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    fbBufferToRGBA(fb, fb->screen, rgba.data());
    fbFree(fb);

    png_structp p = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = p ? png_create_info_struct(p) : nullptr;
    // libpng reports errors by jumping back to this setjmp, so a failure in any later png call
    // ends here with an empty result. The test of info comes first because png_jmpbuf needs a
    // valid p.
    if (!info || setjmp(png_jmpbuf(p))) {
        png_destroy_write_struct(&p, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(p, &out, pngWrite, nullptr);
    // Speed over size: the pictures go over the loopback.
    png_set_compression_level(p, 1);
    png_set_IHDR(p, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(p, info);
    // Rows are packed at four bytes a pixel: at a width of 800, row 2 starts at byte 6400.
    for (int y = 0; y < height; ++y)
        png_write_row(p, rgba.data() + static_cast<size_t>(y) * width * 4);
    png_write_end(p, nullptr);
    png_destroy_write_struct(&p, &info);
    return out;
}

// Quotes a simulator's answer as one JSON string. Newlines survive as \n so that the page can show
// several lines; other control characters, such as tab, become spaces.
std::string jsonString(const std::string& s)
{
    std::string o = "\"";
    // Unsigned, so that bytes from 0x80 up are not negative and do not fall into the control
    // character case.
    for (unsigned char c : s) {
        if (c == '"' || c == '\\')
            o += '\\', o += static_cast<char>(c);
        else if (c == '\n')
            o += "\\n";
        else if (c < 0x20)
            o += ' ';
        else
            o += static_cast<char>(c);
    }
    return o + "\"";
}

// Asks the four simulators one after the other, so silent ones add up their timeouts. The keys are
// also the ids of the page's elements, and an empty string is what the page shows as not running.
std::string stateJson()
{
    return "{\"amp\":" + jsonString(simCommand("amp", "state")) +
           ",\"trx\":" + jsonString(simCommand("trx", "status")) +
           ",\"ft817\":" + jsonString(simCommand("ft817", "status")) +
           ",\"panel\":" + jsonString(simCommand("panel", "status")) + "}";
}

MHD_Result reply(MHD_Connection* c, unsigned status, const std::string& body, const char* type)
{
    // The library must copy the body: it is sent after this function returns, when the caller's
    // string may be gone.
    MHD_Response* r = MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()),
                                                      MHD_RESPMEM_MUST_COPY);
    MHD_add_response_header(r, "Content-Type", type);
    MHD_add_response_header(r, "Cache-Control", "no-store");
    MHD_Result ret = MHD_queue_response(c, status, r);
    // Gives up only our own reference; the queued response lives on until it has been sent.
    MHD_destroy_response(r);
    return ret;
}

// The picture stream: one multipart part per frame, each a whole PNG.
struct Stream {
    std::string pending;
    size_t off = 0;
    std::chrono::steady_clock::time_point next = std::chrono::steady_clock::now();
};

// Hands out at most max bytes a call, so one picture may take several calls; a new one is made
// only when the last is used up. With max 1000 and a part of 2500 bytes, the calls return 1000,
// 1000 and 500.
ssize_t streamRead(void* cls, uint64_t, char* buf, size_t max)
{
    auto* s = static_cast<Stream*>(cls);
    if (stopping.load())
        return MHD_CONTENT_READER_END_OF_STREAM;
    if (s->off >= s->pending.size()) {
        std::this_thread::sleep_until(s->next);
        // Set before the picture is made, so encoding time counts towards the 80 ms. If encoding
        // and sending take longer, the next sleep returns at once, and missed frames are not made
        // up.
        s->next = std::chrono::steady_clock::now() + std::chrono::milliseconds(kFrameMs);
        std::vector<uint8_t> png = screenPng();
        // The "--frame" line must match the boundary named in the response header in handle.
        s->pending = "--frame\r\nContent-Type: image/png\r\nContent-Length: " + std::to_string(png.size()) +
                     "\r\n\r\n" + std::string(png.begin(), png.end()) + "\r\n";
        s->off = 0;
    }
    const size_t n = std::min(max, s->pending.size() - s->off);
    std::memcpy(buf, s->pending.data() + s->off, n);
    s->off += n;
    return static_cast<ssize_t>(n);
}

void streamFree(void* cls)
{
    delete static_cast<Stream*>(cls);
}

// Collects a POST body (small: one command line) across the calls libmicrohttpd makes.
struct Body {
    std::string text;
    bool tooLong = false;
};

// The library calls this several times for a POST: first with the headers, then for each piece of
// the body, and last with a size of zero, when the command is run. A GET is answered on its first
// call and keeps no state.
MHD_Result handle(void*, MHD_Connection* c, const char* url, const char* method, const char*,
                  const char* upload, size_t* uploadSize, void** state)
{
    const std::string m = method, u = url;
    if (m == "POST") {
        if (!*state) {
            *state = new Body;
            return MHD_YES;
        }
        auto* body = static_cast<Body*>(*state);
        if (*uploadSize) {
            // The limit covers all pieces together: 200 bytes held and 100 more make 300, which
            // sets tooLong. The flag stays set, and the command then counts as empty, which
            // neither pattern accepts, so the answer is 400.
            if (body->text.size() + *uploadSize > 256)
                body->tooLong = true;
            else
                body->text.append(upload, *uploadSize);
            *uploadSize = 0;
            return MHD_YES;
        }
        std::string cmd = body->tooLong ? "" : body->text;
        // Lets a body with a final newline match the patterns.
        while (!cmd.empty() && std::isspace(static_cast<unsigned char>(cmd.back())))
            cmd.pop_back();
        if (u == "/panel" && std::regex_match(cmd, kPanelCmd))
            return reply(c, 200, simCommand("panel", cmd), "text/plain");
        if (u == "/control" && std::regex_match(cmd, kControlCmd)) {
            // The pattern guarantees a space: "amp freq 14200000" goes to socket amp as "freq
            // 14200000".
            const size_t sp = cmd.find(' ');
            return reply(c, 200, simCommand(cmd.substr(0, sp), cmd.substr(sp + 1)), "text/plain");
        }
        return reply(c, 400, "refused\n", "text/plain");
    }
    if (m != "GET")
        return reply(c, 405, "GET or POST\n", "text/plain");
    if (u == "/")
        return reply(c, 200, kWebPage, "text/html; charset=utf-8");
    if (u == "/screen.png") {
        std::vector<uint8_t> png = screenPng();
        return reply(c, 200, std::string(png.begin(), png.end()), "image/png");
    }
    if (u == "/state")
        return reply(c, 200, stateJson(), "application/json");
    if (u == "/stream") {
        MHD_Response* r = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 256 * 1024, streamRead, new Stream,
                                                            streamFree);
        MHD_add_response_header(r, "Content-Type", "multipart/x-mixed-replace; boundary=frame");
        MHD_add_response_header(r, "Cache-Control", "no-store");
        MHD_Result ret = MHD_queue_response(c, 200, r);
        MHD_destroy_response(r);
        return ret;
    }
    return reply(c, 404, "not here\n", "text/plain");
}

// Runs when a request ends, also when the client breaks off during its upload, so the Body is
// freed here and not in handle. For a GET the pointer is null and the delete does nothing.
void completed(void*, MHD_Connection*, void** state, MHD_RequestTerminationCode)
{
    delete static_cast<Body*>(*state);
    *state = nullptr;
}

// Runs in signal context, so it only sets the flag; simWeb notices it within about 100 ms.
void onStop(int)
{
    stopping.store(true);
}

} // namespace

// Returns 0 after help or a normal stop, 1 when the port cannot be opened and 2 for wrong usage.
int simWeb(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kHelp, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kHelp, stderr);
        return 2;
    }
    root = argv[1];
    int port = 8080;
    std::string bind = "127.0.0.1";
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) {
            port = std::atoi(argv[++i]);
        } else if (a == "--bind" && i + 1 < argc) {
            bind = argv[++i];
        } else {
            std::fprintf(stderr, "web: unknown option %s\n%s", a.c_str(), kHelp);
            return 2;
        }
    }
    // Checked before the cast to 16 bits, which would turn 70000 into 4464.
    if (port < 0 || port > 65535) {
        std::fprintf(stderr, "web: --port takes 0..65535\n");
        return 2;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, bind.c_str(), &addr.sin_addr) != 1) {
        std::fprintf(stderr, "web: --bind takes an IPv4 address\n");
        return 2;
    }
    // A browser that leaves in the middle of a stream must not end the whole process.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGTERM, onStop);
    std::signal(SIGINT, onStop);
    // The address option overrides the port argument of 0, and a connection timeout of 0 means
    // none.
    MHD_Daemon* d = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION |
                                         MHD_USE_ERROR_LOG,
                                     0, nullptr, nullptr, handle, nullptr, MHD_OPTION_SOCK_ADDR, &addr,
                                     MHD_OPTION_NOTIFY_COMPLETED, completed, nullptr,
                                     MHD_OPTION_CONNECTION_TIMEOUT, 0u, MHD_OPTION_END);
    if (!d) {
        std::fprintf(stderr, "web: cannot listen on %s:%d\n", bind.c_str(), port);
        return 1;
    }
    // With --port 0 the system picks a free port, so the daemon is asked for the real one.
    const MHD_DaemonInfo* info = MHD_get_daemon_info(d, MHD_DAEMON_INFO_BIND_PORT);
    std::printf("web: the station in %s at http://%s:%u/\n", root.c_str(), bind.c_str(),
                info ? info->port : static_cast<unsigned>(port));
    // Output to a pipe or file is buffered, and the line would otherwise stay unseen while the
    // server runs.
    std::fflush(stdout);
    while (!stopping.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The flag is already set here, so open streams end at their next read and their threads can
    // be joined.
    MHD_stop_daemon(d);
    return 0;
}
