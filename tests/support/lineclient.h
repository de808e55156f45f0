// A client of the station's text-line ports (the amplifier port, the radio port) and of
// Hamlib's own servers beside them: connect on the loopback address, ask a line, compare
// the shape of two answers.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>

// A connected socket to the loopback address's `port`, -1 when nothing listens there.
inline int connectTo(int port)
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Reads into `out` until `done(out)`, the peer closes, or 5 s pass.
template <class Done>
void readUntil(int fd, std::string& out, Done done)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done(out) && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char b[4096];
        const ssize_t n = ::recv(fd, b, sizeof b, 0);
        if (n <= 0)
            break;
        out.append(b, static_cast<size_t>(n));
    }
}

// Sends one line and collects the answer until it holds `lines` newlines (or the peer
// closed, or 5 s passed).
inline std::string ask(int fd, const std::string& line, int lines = 1)
{
    const std::string s = line + "\n";
    if (::send(fd, s.data(), s.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(s.size()))
        return "<send failed>";
    std::string out;
    readUntil(fd, out, [lines](const std::string& o) { return std::count(o.begin(), o.end(), '\n') >= lines; });
    return out;
}

// The same until the answer ends with `last`.
inline std::string askUntil(int fd, const std::string& line, const std::string& last)
{
    std::string out = ask(fd, line);
    readUntil(fd, out, [&last](const std::string& o) {
        return o.size() >= last.size() && o.compare(o.size() - last.size(), last.size(), last) == 0;
    });
    return out;
}

// A free port on the loopback address, for a Hamlib server of the test's own.
inline int freePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// What an answer looks like without its values: each record's key, "V" for a bare value.
inline std::string shapeOf(const std::string& answer)
{
    std::istringstream in(answer);
    std::string line, out;
    while (std::getline(in, line)) {
        if (line.rfind("RPRT ", 0) == 0)
            out += line;
        else if (size_t c = line.find(':'); c != std::string::npos)
            out += line.substr(0, c + 1);
        else
            out += "V";
        out += "|";
    }
    return out;
}
