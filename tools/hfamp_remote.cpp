// hfamp-remote: a command-line client of the station's remote protocol, for people at a
// terminal and for tests. It connects, sends the pass phrase, prints one line per frame
// the station sends, and turns lines on standard input into client messages.
#include "core/settings.h"
#include "platform/root.h"
#include "remote/client.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultPort = 6666;
// The station drops a client with a wrong pass phrase at once; a connection still open
// after this long was accepted.
constexpr int kRefusalWindowMs = 1000;
// Raw audio goes out in chunks of 240 stereo frames (5 ms at 48 kHz), at that pace.
constexpr std::size_t kAudioChunkBytes = 960;
constexpr int kAudioChunkMs = 5;

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: hfamp-remote HOST[:PORT] [--pass-file FILE]\n"
                 "Connects to the station's remote server (port %d by default), sends the pass\n"
                 "phrase (the first line of FILE, or of the installation's %s), then prints one\n"
                 "line per frame received and reads commands from standard input:\n"
                 "  key NAME     a remote key (\"ST\" message), e.g. key ZARVBANK\n"
                 "  cat TEXT     CAT data for the transceiver (\"CA\")\n"
                 "  sc HEX       data for the transceiver's data link (\"SC\")\n"
                 "  pa HEX       data for the transceiver's data link (\"PA\")\n"
                 "  audio FILE   raw 16-bit stereo 48 kHz samples to play (\"SO\")\n"
                 "  wait MS      print what arrives for MS milliseconds before the next command\n"
                 "  quit         close the connection (so does the end of standard input)\n"
                 "Exit status: 0 after a clean close, 2 when the pass phrase is refused, 1 on\n"
                 "other failures.\n",
                 kDefaultPort, kRemotePassFile);
}

int fail(const std::string& msg)
{
    std::fprintf(stderr, "hfamp-remote: %s\n", msg.c_str());
    return 1;
}

bool readPassphrase(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    if (!in || !std::getline(in, out))
        return false;
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return !out.empty();
}

bool parseHex(const std::string& text, std::vector<uint8_t>& out)
{
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits.push_back(c);
    if (digits.empty() || digits.size() % 2 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

void printFrame(const RemoteFrame& f, SpectrumAssembler& sp)
{
    std::string line = f.tag + " " + std::to_string(f.data.size());
    if (f.tag == "ST") {
        for (const auto& [name, value] : decodeStatusSnapshot(f.data))
            line += " " + name + "=" + value;
    } else if (f.tag == "SP") {
        std::vector<uint8_t> whole;
        if (sp.add(f, whole)) {
            auto [lo, hi] = std::minmax_element(whole.begin(), whole.end());
            line += " spectrum=" + std::to_string(whole.size()) + " min=" + std::to_string(*lo) +
                    " max=" + std::to_string(*hi);
        }
    } else if (f.tag == "CA") {
        line += " ";
        for (uint8_t c : f.data)
            line += std::isprint(c) ? static_cast<char>(c) : '.';
    }
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Prints what arrives for `ms`. False when the connection ended meanwhile (`status`
// then holds the exit status).
bool listen(RemoteClient& c, SpectrumAssembler& sp, int ms, int& status)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    RemoteFrame f;
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            return true;
        int r = c.readFrame(f, left);
        if (r == 1)
            printFrame(f, sp);
        if (r == 0) {
            std::fprintf(stderr, "hfamp-remote: the station closed the connection\n");
            status = 0;
            return false;
        }
        if (r == -1) {
            status = fail("unreadable data from the station");
            return false;
        }
    }
}

// One command line. Returns false for quit (or when a wait saw the connection end).
bool command(RemoteClient& c, SpectrumAssembler& sp, const std::string& line, int& status)
{
    const std::size_t gap = line.find(' ');
    const std::string verb = line.substr(0, gap);
    const std::string arg = gap == std::string::npos ? "" : line.substr(gap + 1);
    std::vector<uint8_t> bytes;
    status = 0;
    if (verb == "quit")
        return false;
    if (verb == "wait") {
        int ms = std::atoi(arg.c_str());
        if (ms <= 0) {
            std::fprintf(stderr, "hfamp-remote: wait needs a time in milliseconds\n");
            return true;
        }
        return listen(c, sp, ms, status);
    }
    if (verb.empty())
        return true;
    if (verb == "key" || verb == "cat") {
        if (arg.empty() || arg.size() > 123)
            std::fprintf(stderr, "hfamp-remote: %s needs a text of 1 to 123 characters\n", verb.c_str());
        else
            c.sendShort(verb == "key" ? "ST" : "CA", arg.data(), arg.size());
    } else if (verb == "sc" || verb == "pa") {
        if (!parseHex(arg, bytes) || bytes.size() > 123)
            std::fprintf(stderr, "hfamp-remote: %s needs 1 to 123 bytes in hexadecimal\n", verb.c_str());
        else
            c.sendShort(verb == "sc" ? "SC" : "PA", bytes.data(), bytes.size());
    } else if (verb == "audio") {
        std::ifstream in(arg, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "hfamp-remote: cannot read %s\n", arg.c_str());
            return true;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        for (std::size_t off = 0; off < bytes.size(); off += kAudioChunkBytes) {
            std::size_t n = std::min(kAudioChunkBytes, bytes.size() - off);
            if (!c.sendAudio(bytes.data() + off, n))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kAudioChunkMs));
        }
    } else {
        std::fprintf(stderr, "hfamp-remote: unknown command: %s\n", verb.c_str());
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::string target, passFile;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (a == "--pass-file" && i + 1 < argc)
            passFile = argv[++i];
        else if (target.empty() && a[0] != '-')
            target = a;
        else {
            usage(stderr);
            return 1;
        }
    }
    if (target.empty()) {
        usage(stderr);
        return 1;
    }
    std::string host = target;
    int port = kDefaultPort;
    if (std::size_t colon = target.rfind(':'); colon != std::string::npos) {
        host = target.substr(0, colon);
        try {
            port = std::stoi(target.substr(colon + 1));
        } catch (...) {
            port = -1;
        }
        if (port <= 0 || port > 65535)
            return fail("bad port in " + target);
    }

    std::string pass;
    const std::string passPath = passFile.empty() ? rootPath(kRemotePassFile) : passFile;
    if (!readPassphrase(passPath, pass))
        return fail("no pass phrase: cannot read " + passPath + " (give --pass-file FILE)");
    if (pass.size() > 125)
        return fail("the pass phrase in " + passPath + " is too long");

    RemoteClient c;
    std::string err;
    if (!c.connectTo(host, port, err) || !c.handshake(err))
        return fail(err);
    if (!c.sendText(pass))
        return fail("cannot send the pass phrase");

    // Accepted unless the station drops the connection at once.
    SpectrumAssembler sp;
    RemoteFrame f;
    const auto window = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusalWindowMs);
    bool any = false;
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        window - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        int r = c.readFrame(f, left);
        if (r == 1) {
            any = true;
            printFrame(f, sp);
        } else if (r == 0) {
            if (any)
                break;
            std::fprintf(stderr, "hfamp-remote: the station refused the pass phrase\n");
            return 2;
        } else if (r == -1) {
            return fail("unreadable data from the station");
        }
    }

    std::string pending;
    for (;;) {
        pollfd pfd[2] = {{c.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        if (::poll(pfd, 2, -1) < 0)
            continue;
        if (pfd[0].revents) {
            int r;
            while ((r = c.readFrame(f, 0)) == 1)
                printFrame(f, sp);
            if (r == 0) {
                std::fprintf(stderr, "hfamp-remote: the station closed the connection\n");
                return 0;
            }
            if (r == -1)
                return fail("unreadable data from the station");
        }
        if (pfd[1].revents) {
            char buf[4096];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            if (n <= 0)
                return 0;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                int status = 0;
                if (!command(c, sp, line, status))
                    return status;
            }
        }
    }
}
