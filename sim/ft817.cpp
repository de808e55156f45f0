// hfamp-sim ft817 DIR: an FT-817 transceiver on its CAT port. Five-byte command frames
// (four parameter bytes, then the opcode); "read frequency and mode" (opcode 03) is
// answered with the frequency in packed BCD (10 Hz resolution, most significant digits
// first) and the mode byte. Set frequency (01) and set mode (07) change the state without
// an answer, as the radio does. Faults for the station's tests: silence, replies cut in
// pieces, replies whose frequency bytes are not BCD, and half frames.
#include "control.h"
#include "pty.h"
#include "sims.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ModeName {
    const char* name;
    uint8_t code;
};
const ModeName kModes[] = {{"LSB", 0x00}, {"USB", 0x01}, {"CW", 0x02},  {"CWR", 0x03},
                           {"AM", 0x04},  {"WFM", 0x06}, {"FM", 0x08},  {"DIG", 0x0A},
                           {"PKT", 0x0C}};

const char* modeName(uint8_t code)
{
    for (const ModeName& m : kModes)
        if (m.code == code)
            return m.name;
    return "?";
}

bool parseMode(const std::string& s, uint8_t& code)
{
    for (const ModeName& m : kModes)
        if (strcasecmp(s.c_str(), m.name) == 0) {
            code = m.code;
            return true;
        }
    char* end = nullptr;
    unsigned long v = std::strtoul(s.c_str(), &end, 0);
    if (s.empty() || *end || v > 0xFF)
        return false;
    code = static_cast<uint8_t>(v);
    return true;
}

double nowSec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Radio {
    long frequency = 14070000;  // Hz; the radio keeps 10 Hz steps
    uint8_t mode = 0x01;        // USB
    bool silent = false;
    bool nonBcd = false;
    bool half = false;
    int pieces = 1;       // a reply is written in this many pieces ...
    int pieceGapMs = 50;  // ... this far apart
    unsigned long requests = 0;
};

uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }

void encodeFreq(long hz, uint8_t out[4])
{
    long d = hz / 10;  // eight digits of 10 Hz
    out[3] = bcd(static_cast<int>(d % 100));
    out[2] = bcd(static_cast<int>(d / 100 % 100));
    out[1] = bcd(static_cast<int>(d / 10000 % 100));
    out[0] = bcd(static_cast<int>(d / 1000000 % 100));
}

long decodeFreq(const uint8_t in[4])
{
    long d = 0;
    for (int i = 0; i < 4; ++i)
        d = d * 100 + (in[i] >> 4) * 10 + (in[i] & 0x0F);
    return d * 10;
}

struct Pending {
    double due;
    std::vector<uint8_t> bytes;
};

std::string hex(const uint8_t* p, std::size_t n)
{
    std::string s;
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

const char* kHelp =
    "usage: hfamp-sim ft817 DIR [--freq HZ] [--mode NAME]\n"
    "       hfamp-sim ft817 DIR --send 'COMMAND'   (to a running simulator)\n"
    "\n"
    "An FT-817 on its CAT port: a pseudo-terminal linked at DIR/dev/ZARV817 that answers\n"
    "the read-frequency-and-mode request 00 00 00 00 03 with the frequency in BCD and the\n"
    "mode byte, and obeys set frequency (opcode 01) and set mode (opcode 07).\n"
    "\n"
    "Control: one command per line on standard input, or on the UNIX socket\n"
    "DIR/var/run/ft817.sock (hfamp-sim ft817 DIR --send 'freq 7000000' sends one):\n"
    "  freq HZ          set the frequency (kept in 10 Hz steps)\n"
    "  mode NAME|CODE   LSB USB CW CWR AM WFM FM DIG PKT, or a byte value\n"
    "  silent on|off    stop / resume answering\n"
    "  pieces N [MS]    write every reply in N pieces MS milliseconds apart (N 1: whole)\n"
    "  nonbcd on|off    answer with a frequency byte that is not BCD\n"
    "  half on|off      answer with only the first half of the frame\n"
    "  status           print the state and the number of requests seen\n"
    "  quit             end the simulator\n"
    "Every frame received and every reply written is logged on standard output.\n";

class Ft817 {
public:
    Radio radio;
    SimPty pty;
    std::vector<uint8_t> rx;
    double rxLast = 0;
    std::vector<Pending> out;

    void frame(const uint8_t f[5])
    {
        std::printf("%.3f rx %s\n", nowSec(), hex(f, 5).c_str());
        switch (f[4]) {
        case 0x03: {
            ++radio.requests;
            if (radio.silent)
                return;
            std::vector<uint8_t> reply(5);
            encodeFreq(radio.frequency, reply.data());
            reply[4] = radio.mode;
            if (radio.nonBcd)
                reply[3] = static_cast<uint8_t>((reply[3] & 0xF0) | 0x0A);
            if (radio.half)
                reply.resize(2);
            schedule(reply);
            break;
        }
        case 0x01:
            radio.frequency = decodeFreq(f);
            std::printf("frequency %ld\n", radio.frequency);
            break;
        case 0x07:
            radio.mode = f[0];
            std::printf("mode %s\n", modeName(radio.mode));
            break;
        default:
            break;  // other commands change nothing here and have no answer
        }
        std::fflush(stdout);
    }

    void schedule(const std::vector<uint8_t>& reply)
    {
        int n = radio.pieces < 1 ? 1 : radio.pieces;
        if (n > static_cast<int>(reply.size()))
            n = static_cast<int>(reply.size());
        double t = nowSec();
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
            std::size_t len = (reply.size() - at) / static_cast<std::size_t>(n - i);
            out.push_back({t, std::vector<uint8_t>(reply.begin() + at, reply.begin() + at + len)});
            at += len;
            t += radio.pieceGapMs / 1000.0;
        }
    }

    void flushDue()
    {
        double t = nowSec();
        while (!out.empty() && out.front().due <= t) {
            auto& b = out.front().bytes;
            ssize_t n = ::write(pty.master, b.data(), b.size());
            if (n > 0)
                std::printf("%.3f tx %s\n", t, hex(b.data(), static_cast<std::size_t>(n)).c_str());
            out.erase(out.begin());
        }
        std::fflush(stdout);
    }

    void readPort()
    {
        uint8_t buf[256];
        ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n <= 0)
            return;
        double t = nowSec();
        // The radio counts bytes in fives; a frame left unfinished for a while is stale.
        if (!rx.empty() && t - rxLast > 0.2)
            rx.clear();
        rxLast = t;
        for (ssize_t i = 0; i < n; ++i) {
            rx.push_back(buf[i]);
            if (rx.size() == 5) {
                frame(rx.data());
                rx.clear();
            }
        }
    }

    // One control command; the answer goes back to where it came from.
    std::string command(const std::string& line)
    {
        char word[32] = {0}, a1[64] = {0}, a2[64] = {0};
        int k = std::sscanf(line.c_str(), "%31s %63s %63s", word, a1, a2);
        if (k < 1)
            return "";
        std::string w = word, x = a1;
        auto onOff = [&](bool& flag) {
            if (x != "on" && x != "off")
                return std::string("error: say on or off\n");
            flag = x == "on";
            return w + " " + x + "\n";
        };
        if (w == "freq" && k >= 2) {
            char* end = nullptr;
            long hz = std::strtol(a1, &end, 10);
            if (*end || hz < 0 || hz > 999999990)
                return "error: frequency in Hz, 0 to 999999990\n";
            radio.frequency = hz / 10 * 10;
            return "freq " + std::to_string(radio.frequency) + "\n";
        }
        if (w == "mode" && k >= 2) {
            uint8_t code = 0;
            if (!parseMode(x, code))
                return "error: unknown mode\n";
            radio.mode = code;
            return std::string("mode ") + modeName(code) + "\n";
        }
        if (w == "silent" && k >= 2)
            return onOff(radio.silent);
        if (w == "nonbcd" && k >= 2)
            return onOff(radio.nonBcd);
        if (w == "half" && k >= 2)
            return onOff(radio.half);
        if (w == "pieces" && k >= 2) {
            int n = std::atoi(a1);
            if (n < 1 || n > 5)
                return "error: 1 to 5 pieces\n";
            radio.pieces = n;
            if (k >= 3)
                radio.pieceGapMs = std::atoi(a2) < 0 ? 0 : std::atoi(a2);
            return "pieces " + std::to_string(n) + " " + std::to_string(radio.pieceGapMs) + "\n";
        }
        if (w == "status") {
            char b[200];
            std::snprintf(b, sizeof b, "freq %ld mode %s silent %s nonbcd %s half %s pieces %d %d requests %lu\n",
                          radio.frequency, modeName(radio.mode), radio.silent ? "on" : "off",
                          radio.nonBcd ? "on" : "off", radio.half ? "on" : "off", radio.pieces,
                          radio.pieceGapMs, radio.requests);
            return b;
        }
        if (w == "quit") {
            simStopRequested = 1;
            return "bye\n";
        }
        return "error: unknown command (see hfamp-sim ft817 --help)\n";
    }
};

} // namespace

int simFt817(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string dir = argv[1];
    Ft817 sim;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--send" && i + 1 < argc)
            return simControlSend("ft817", simControlPath(dir, "ft817"), argv[i + 1]);
        if ((a == "--freq" || a == "--mode") && i + 1 < argc) {
            std::string r = sim.command(a.substr(2) + " " + argv[++i]);
            if (r.rfind("error", 0) == 0) {
                std::fputs(r.c_str(), stderr);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "ft817: unknown option %s\n%s", a.c_str(), kHelp);
        return 2;
    }

    std::error_code ec;
    std::filesystem::create_directories(dir + "/dev", ec);
    std::filesystem::create_directories(dir + "/var/run", ec);
    if (!simPtyOpen(sim.pty, dir + "/dev/ZARV817"))
        return 1;
    int fl = ::fcntl(sim.pty.master, F_GETFL);
    ::fcntl(sim.pty.master, F_SETFL, fl | O_NONBLOCK);
    const std::string ctlPath = simControlPath(dir, "ft817");
    SimControl control;
    control.open("ft817", ctlPath);
    simCatchStop();

    std::printf("ft817: %s -> %s, %ld Hz %s; control on stdin or %s\n", sim.pty.linkPath.c_str(),
                sim.pty.slaveName.c_str(), sim.radio.frequency, modeName(sim.radio.mode),
                ctlPath.c_str());
    std::fflush(stdout);

    while (!simStopRequested) {
        std::vector<pollfd> fds;
        fds.push_back({sim.pty.master, POLLIN, 0});
        control.addPollFds(fds);
        int timeout = 200;
        if (!sim.out.empty()) {
            double wait = sim.out.front().due - nowSec();
            timeout = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR)
            break;
        sim.flushDue();
        if (r <= 0)
            continue;
        if (fds[0].revents & POLLIN)
            sim.readPort();
        control.serve(fds, 1, [&](const std::string& line) { return sim.command(line); });
    }
    control.close();
    simPtyClose(sim.pty);
    return 0;
}
