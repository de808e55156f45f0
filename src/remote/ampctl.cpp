// The amplifier control port's installation file and its server thread. One thread
// serves every client from one poll loop with non-blocking sockets: a client that sends
// slowly, sends too much or stops reading costs the others nothing, and the thread looks
// at the run flag every poll time-out, so shutdown never waits on a client.
#include "remote/ampctl.h"

#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

ThreadHandle thrAmpctl;
std::atomic<int> listeningPort{0};
AmpctlConfig runConfig;  // written before the thread starts, read only by it

constexpr int kPollMs = 200;

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

struct Client {
    int fd = -1;
    bool loopback = true;
    std::string in, out;
    bool closing = false;   // close once `out` is written
};

void closeClient(Client& c)
{
    if (c.fd >= 0)
        ::close(c.fd);
    c.fd = -1;
}

void setNonBlocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

int openListener(const AmpctlConfig& cfg)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(cfg.port));
    inet_pton(AF_INET, cfg.bind.c_str(), &a.sin_addr);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logErr("ampctl: socket failed: %s\n", std::strerror(errno));
        return -1;
    }
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        logErr("ampctl: cannot listen on %s:%d: %s\n", cfg.bind.c_str(), cfg.port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    listeningPort.store(ntohs(a.sin_port));
    setNonBlocking(fd);
    return fd;
}

void acceptClients(int lfd, std::vector<Client>& clients)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                logErr("ampctl: accept: %s\n", std::strerror(errno));
            return;  // EAGAIN and transient errors: the next poll tries again
        }
        if (clients.size() >= static_cast<size_t>(kAmpctlMaxClients)) {
            logErr("ampctl: %d clients connected, one more turned away\n", kAmpctlMaxClients);
            ::close(fd);
            continue;
        }
        Client c;
        c.fd = fd;
        c.loopback = (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        clients.push_back(std::move(c));
    }
}

// Answers every complete line that has arrived; a line longer than the bound closes the
// connection, because nothing the protocol knows comes near it.
void readClient(works* w, Client& c)
{
    char buf[4096];
    // A bounded number of reads a turn, so one client that floods the port cannot keep
    // the loop from the others.
    for (int turn = 0; turn < 16 && c.out.size() <= kAmpctlOutMax; ++turn) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) {
            closeClient(c);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                closeClient(c);
            break;
        }
        c.in.append(buf, static_cast<size_t>(n));
        bool overlong = false;
        size_t pos;
        while (!c.closing && (pos = c.in.find('\n')) != std::string::npos) {
            if (pos > kAmpctlLineMax) {
                overlong = true;
                break;
            }
            std::string line = c.in.substr(0, pos);
            c.in.erase(0, pos + 1);
            bool quit = false;
            c.out += AmpctlAnswer(w, runConfig, AmpctlPeer{c.loopback}, line, &quit);
            if (quit)
                c.closing = true;
        }
        if (overlong || (!c.closing && c.in.size() > kAmpctlLineMax)) {
            logErr("ampctl: a line longer than %zu characters, connection closed\n", kAmpctlLineMax);
            closeClient(c);
            return;
        }
        if (c.closing)
            break;
    }
}

void writeClient(Client& c)
{
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            closeClient(c);
            return;
        }
        c.out.erase(0, static_cast<size_t>(n));
    }
    if (c.out.size() > kAmpctlOutMax) {
        logErr("ampctl: a client stopped reading its answers, connection closed\n");
        closeClient(c);
        return;
    }
    if (c.closing && c.out.empty())
        closeClient(c);
}

void ampctlThread(works* w)
{
    int lfd = openListener(runConfig);
    if (lfd < 0)
        return;
    logErr("ampctl: listening on %s:%d\n", runConfig.bind.c_str(), listeningPort.load());
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    while (w->running.load()) {
        fds.clear();
        fds.push_back({lfd, POLLIN, 0});
        for (const Client& c : clients)
            fds.push_back({c.fd, static_cast<short>(POLLIN | (c.out.empty() ? 0 : POLLOUT)), 0});
        if (::poll(fds.data(), fds.size(), kPollMs) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < clients.size(); ++i) {
            short ev = fds[i + 1].revents;
            Client& c = clients[i];
            if (ev & (POLLIN | POLLHUP | POLLERR))
                readClient(w, c);
            if (c.fd >= 0)
                writeClient(c);
        }
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        if (fds[0].revents & POLLIN)
            acceptClients(lfd, clients);
    }
    for (Client& c : clients)
        closeClient(c);
    ::close(lfd);
    listeningPort.store(0);
}

} // namespace

AmpctlConfig ParseAmpctlConfig(std::string_view text)
{
    AmpctlConfig cfg;
    cfg.enabled = true;
    std::istringstream in{std::string(text)};
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        size_t sp = line.find_first_of(" \t");
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : trim(line.substr(sp));
        if (key == "port") {
            char* end = nullptr;
            long p = std::strtol(value.c_str(), &end, 10);
            if (value.empty() || *end || p < 0 || p > 65535) {
                logErr("ampctl: %s line %d: port '%s' is not a port number, the port stays off\n",
                       kAmpctlConfigFile, lineNo, value.c_str());
                cfg.enabled = false;
            } else {
                cfg.port = static_cast<int>(p);
            }
        } else if (key == "bind") {
            in_addr a{};
            if (inet_pton(AF_INET, value.c_str(), &a) != 1) {
                logErr("ampctl: %s line %d: bind '%s' is not an IPv4 address, the port stays off\n",
                       kAmpctlConfigFile, lineNo, value.c_str());
                cfg.enabled = false;
            } else {
                cfg.bind = value;
            }
        } else if (key == "allow-set") {
            cfg.allowSet = value == "yes";
            if (value != "yes" && value != "no")
                logErr("ampctl: %s line %d: allow-set takes yes or no; set commands stay refused\n",
                       kAmpctlConfigFile, lineNo);
        } else {
            logErr("ampctl: %s line %d not understood, skipped\n", kAmpctlConfigFile, lineNo);
        }
    }
    return cfg;
}

AmpctlConfig ReadAmpctlConfig()
{
    std::ifstream f(rootPath(kAmpctlConfigFile));
    if (!f)
        return AmpctlConfig{};
    std::stringstream ss;
    ss << f.rdbuf();
    return ParseAmpctlConfig(ss.str());
}

void StartThreadAmpctl(works* w)
{
    StartThreadAmpctlWith(w, ReadAmpctlConfig());
}

void StartThreadAmpctlWith(works* w, const AmpctlConfig& cfg)
{
    if (!cfg.enabled || threadStarted(thrAmpctl))
        return;
    runConfig = cfg;
    if (startThread(thrAmpctl, ampctlThread, w) != 0)
        logErr("ampctl: the server thread could not be started\n");
}

void JoinThreadAmpctl()
{
    joinThread(thrAmpctl, nullptr);
}

int AmpctlListeningPort()
{
    return listeningPort.load();
}
