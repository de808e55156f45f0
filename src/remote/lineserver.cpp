// The line server's poll loop: accept, bounded reads and writes, answers that wait.
#include "remote/lineserver.h"

#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Serves line-based TCP clients from one thread and reads the small settings files that configure
// such ports. `lineServerListen` makes the socket that `lineServerRun` then owns and closes. Each
// pass polls, retries answers that were not ready, reads, has the service's callback answer
// complete lines into a client's `out`, and writes that out. Closing a client only marks its
// entry; the entry is removed after the pass, so indexes and references stay valid meanwhile.
constexpr int kIdlePollMs = 200;    // how often an idle server looks at the run flag
constexpr int kWaitingPollMs = 5;   // how often an answer that is not ready is asked again

// Bytes collect in `in` until a newline completes a line; answers collect in `out` until the
// socket takes them.
struct Client {
    int fd = -1;
    LineClient info;
    std::string in, out;
    bool closing = false;   // close once `out` is written
    bool waiting = false;   // the first line of `in` has no answer yet
};

void setNonBlocking(int fd)
{
    int fl = fcntl(fd, F_GETFL);
    if (fl >= 0)
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// The -1 marks the entry for removal and makes a second call harmless, so the service's `closed`
// callback runs once per client.
void closeClient(const LineService& svc, Client& c)
{
    if (c.fd < 0)
        return;
    ::close(c.fd);
    c.fd = -1;
    if (svc.closed)
        svc.closed(c.info);
}

// Appends to `clients`, which may move its entries, so it must run outside the loop that holds
// references into them.
void acceptClients(const LineService& svc, int lfd, std::vector<Client>& clients, unsigned& nextId)
{
    for (;;) {
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        // The client socket must be non-blocking: `readClient` reads on until recv has nothing
        // more, and a blocking recv there would stall every other client.
        int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE)
                logErr("%s: accept: %s\n", svc.name, std::strerror(errno));
            return;  // EAGAIN and transient errors: the next poll tries again
        }
        if (clients.size() >= static_cast<size_t>(svc.maxClients)) {
            logErr("%s: %d clients connected, one more turned away\n", svc.name, svc.maxClients);
            ::close(fd);
            // A client turned away uses up no id and gets no `closed` call, since the service
            // never saw it.
            continue;
        }
        Client c;
        c.fd = fd;
        c.info.id = nextId++;
        c.info.loopback = (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        clients.push_back(std::move(c));
    }
}

// Answers the complete lines that have arrived, in order, until one has no answer yet.
// A line longer than the bound closes the connection: nothing the protocols know comes
// near it.
void answerLines(const LineService& svc, Client& c)
{
    c.waiting = false;
    size_t pos;
    while (c.fd >= 0 && !c.closing && c.out.size() <= svc.outMax && (pos = c.in.find('\n')) != std::string::npos) {
        // The overlong line stays in `in`, where `overlong` finds it and `readClient` closes the
        // connection.
        if (pos > svc.lineMax)
            break;
        bool quit = false;
        std::string answer;
        // When this returns false the line stays at the front of `in`, so the callback is asked
        // the same line again on a later pass and must expect that.
        if (!svc.answer(c.info, std::string_view(c.in).substr(0, pos), answer, quit)) {
            c.waiting = true;
            return;
        }
        // The callback's view points into `in`, so the line may be removed only after the answer
        // is made.
        c.in.erase(0, pos + 1);
        c.out += answer;
        if (quit)
            c.closing = true;
    }
}

// Measures only the first line. With a bound of 100, 101 bytes without a newline are too long,
// while a 50-character line followed by 500 more bytes is not.
bool overlong(const LineService& svc, const Client& c)
{
    size_t pos = c.in.find('\n');
    return pos == std::string::npos ? c.in.size() > svc.lineMax : pos > svc.lineMax;
}

// Takes at most 16 reads of 4096 bytes, 65536 in all, per turn. Lines are answered after each
// read, so a wait, a quit or a full `out` stops the reading at once.
void readClient(const LineService& svc, Client& c)
{
    char buf[4096];
    // A bounded number of reads a turn, so one client that floods the port cannot keep
    // the loop from the others; a client whose answers wait is not read further.
    for (int turn = 0; turn < 16 && !c.waiting && !c.closing && c.out.size() <= svc.outMax; ++turn) {
        ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
        if (n == 0) {
            closeClient(svc, c);
            return;
        }
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                closeClient(svc, c);
            return;
        }
        c.in.append(buf, static_cast<size_t>(n));
        answerLines(svc, c);
        // `answerLines` may have left a partial line or a line past the bound; both are judged
        // here, before more is read.
        if (c.fd >= 0 && !c.closing && overlong(svc, c)) {
            logErr("%s: a line longer than %zu characters, connection closed\n", svc.name, svc.lineMax);
            closeClient(svc, c);
            return;
        }
    }
}

// A client that waits on an answer and hangs up meanwhile is noticed here, so what it
// left behind (a transmitter it keyed) is dealt with at once.
bool hungUp(int fd)
{
    char b;
    // Peeking leaves the byte in the socket, so a command sent behind the waiting one is still
    // there for `readClient`.
    ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

// Sends as much as the socket takes now. The rest stays in `out`, which makes the next poll ask
// for POLLOUT.
void writeClient(const LineService& svc, Client& c)
{
    while (!c.out.empty()) {
        ssize_t n = ::send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            closeClient(svc, c);
            return;
        }
        c.out.erase(0, static_cast<size_t>(n));
    }
    // Checked after sending, so one answer may carry `out` past the bound as long as the socket
    // takes enough of it.
    if (c.out.size() > svc.outMax) {
        logErr("%s: a client stopped reading its answers, connection closed\n", svc.name);
        closeClient(svc, c);
        return;
    }
    // After a quit the connection stays open until the last answer has been handed to the socket.
    if (c.closing && c.out.empty())
        closeClient(svc, c);
}

std::string trim(std::string_view s)
{
    size_t b = 0, e = s.size();
    while (b < e && (s[b] == ' ' || s[b] == '\t' || s[b] == '\r'))
        ++b;
    while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
        --e;
    return std::string(s.substr(b, e - b));
}

} // namespace

// Returns false when a port or bind line was bad, and a later good line does not undo that.
// Settings that are absent or bad leave the caller's `port` and `bind` as they were; of several
// good lines the last one counts.
bool parsePortFile(const char* name, const char* file, std::string_view text, int& port, std::string& bind,
                   std::span<const PortFileSwitch> switches)
{
    bool enabled = true;
    std::istringstream in{std::string(text)};
    std::string raw;
    int lineNo = 0;
    while (std::getline(in, raw)) {
        ++lineNo;
        std::string line = trim(raw);
        if (line.empty() || line[0] == '#')
            continue;
        // A line without a blank is all key: npos makes substr take the whole line, and the value
        // is empty.
        size_t sp = line.find_first_of(" \t");
        std::string key = line.substr(0, sp);
        std::string value = sp == std::string::npos ? "" : trim(line.substr(sp));
        if (key == "port") {
            char* end = nullptr;
            long p = std::strtol(value.c_str(), &end, 10);
            // strtol reads an empty value as 0 with nothing left over, hence the separate test.
            // "80x" is refused because `end` stops at the x.
            if (value.empty() || *end || p < 0 || p > 65535) {
                logErr("%s: %s line %d: port '%s' is not a port number, the port stays off\n", name, file, lineNo,
                       value.c_str());
                enabled = false;
            } else {
                port = static_cast<int>(p);
            }
            continue;
        }
        if (key == "bind") {
            in_addr a{};
            if (inet_pton(AF_INET, value.c_str(), &a) != 1) {
                logErr("%s: %s line %d: bind '%s' is not an IPv4 address, the port stays off\n", name, file,
                       lineNo, value.c_str());
                enabled = false;
            } else {
                bind = value;
            }
            continue;
        }
        bool known = false;
        for (const PortFileSwitch& sw : switches) {
            if (key != sw.key)
                continue;
            known = true;
            *sw.value = value == "yes";
            // The switch is already set by now: whatever is not exactly "yes", "Yes" included, has
            // turned it off.
            if (value != "yes" && value != "no")
                logErr("%s: %s line %d: %s takes yes or no; %s\n", name, file, lineNo, sw.key, sw.whenBad);
        }
        if (!known)
            logErr("%s: %s line %d not understood, skipped\n", name, file, lineNo);
    }
    return enabled;
}

// False means the file could not be opened, and `text` is untouched; an empty file gives true and
// an empty text.
bool readPortFile(const char* file, std::string& text)
{
    std::ifstream f(rootPath(file));
    if (!f)
        return false;
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
    return true;
}

int lineServerListen(const LineService& svc, const std::string& bind, int port, int* bound)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, bind.c_str(), &a.sin_addr);
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        logErr("%s: socket failed: %s\n", svc.name, std::strerror(errno));
        return -1;
    }
    int one = 1;
    // Lets a restarted server bind again while connections of the previous run linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 8) != 0) {
        logErr("%s: cannot listen on %s:%d: %s\n", svc.name, bind.c_str(), port, std::strerror(errno));
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    // With port 0 the system picks a free port, so the real number is read back for `bound`.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    *bound = ntohs(a.sin_port);
    // `acceptClients` loops until accept fails, which on a blocking socket would hang the server
    // once the queue is empty.
    setNonBlocking(fd);
    return fd;
}

void lineServerRun(works* w, int lfd, const LineService& svc)
{
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    unsigned nextId = 1;
    while (w->running.load()) {
        bool anyWaiting = false;
        fds.clear();
        // The listener is entry 0, so `clients[i]` belongs to `fds[i + 1]`; the pairing holds
        // because `clients` keeps its size until the pass over it ends.
        fds.push_back({lfd, POLLIN, 0});
        for (const Client& c : clients) {
            anyWaiting = anyWaiting || c.waiting;
            // A client whose answer waits is not read, but its hang-up still shows.
            short ev = c.waiting ? 0 : POLLIN;
            fds.push_back({c.fd, static_cast<short>(ev | (c.out.empty() ? 0 : POLLOUT)), 0});
        }
        // No socket event tells that a late answer is ready, so one waiting client shortens the
        // timeout from 200 to 5 ms. After EINTR the pass goes on with the zero `revents` set
        // above.
        if (::poll(fds.data(), fds.size(), anyWaiting ? kWaitingPollMs : kIdlePollMs) < 0 && errno != EINTR)
            break;
        for (size_t i = 0; i < clients.size(); ++i) {
            short ev = fds[i + 1].revents;
            Client& c = clients[i];
            if (c.waiting) {
                if (hungUp(c.fd))
                    closeClient(svc, c);
                else
                    answerLines(svc, c);
            }
            if (c.fd >= 0 && !c.waiting && (ev & (POLLIN | POLLHUP | POLLERR)))
                readClient(svc, c);
            // Tried without looking for POLLOUT, so an answer made in this pass leaves in this
            // pass.
            if (c.fd >= 0)
                writeClient(svc, c);
        }
        // Removal waits until here because the loop above goes by index; new clients are added
        // only afterwards.
        std::erase_if(clients, [](const Client& c) { return c.fd < 0; });
        if (fds[0].revents & POLLIN)
            acceptClients(svc, lfd, clients, nextId);
    }
    // When the run flag drops, the service still gets its `closed` call for each client left, so
    // it can release what they held.
    for (Client& c : clients)
        closeClient(svc, c);
    ::close(lfd);
}
