// The simulators' control channel: standard input and a UNIX socket of command lines.
#include "control.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

// The signal handler does nothing but set this flag, which a handler may do at any moment; the
// stopping itself is left to code that checks it.
volatile std::sig_atomic_t simStopRequested = 0;

namespace {
void onStop(int) { simStopRequested = 1; }

// Returns a non-blocking listening socket, or -1 with nothing left open.
int listenOn(const std::string& path)
{
    sockaddr_un a{};
    // The path must leave room for its closing NUL, which the copy below includes.
    if (path.size() >= sizeof a.sun_path)
        return -1;
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0)
        return -1;
    a.sun_family = AF_UNIX;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    ::unlink(path.c_str());
    // The unlink before this removes a socket file left by an earlier run; bind would otherwise
    // fail because the name exists.
    if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 4) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}
} // namespace

void simCatchStop()
{
    // No SA_RESTART flag is set, so a blocking poll is interrupted and its loop gets to see the
    // stop request.
    struct sigaction sa{};
    sa.sa_handler = onStop;
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // Writing to a client that has gone then returns an error instead of killing the process.
    std::signal(SIGPIPE, SIG_IGN);
}

// Directory "/tmp/a" and name "amp" give "/tmp/a/var/run/amp.sock".
std::string simControlPath(const std::string& dir, const char* name)
{
    return dir + "/var/run/" + name + ".sock";
}

// Sends one command line, then shuts down its sending side. serve() answers the line, reads the
// end of input and closes, which ends the read loop here. The result is 0 once the exchange is
// over, whatever the reply says.
int simControlSend(const char* who, const std::string& path, const std::string& cmd)
{
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (s < 0 || path.size() >= sizeof a.sun_path) {
        std::fprintf(stderr, "%s: bad socket path %s\n", who, path.c_str());
        return 1;
    }
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::fprintf(stderr, "%s: no simulator at %s: %s\n", who, path.c_str(), std::strerror(errno));
        ::close(s);
        return 1;
    }
    const std::string line = cmd + "\n";
    if (::write(s, line.data(), line.size()) < 0) {
        ::close(s);
        return 1;
    }
    ::shutdown(s, SHUT_WR);
    char buf[1024];
    ssize_t n;
    while ((n = ::read(s, buf, sizeof buf)) > 0)
        std::fwrite(buf, 1, static_cast<std::size_t>(n), stdout);
    ::close(s);
    return 0;
}

// Failing to listen is not fatal: listen_ stays -1 and commands still come from standard input.
void SimControl::open(const char* who, const std::string& path)
{
    path_ = path;
    listen_ = listenOn(path);
    if (listen_ < 0)
        std::fprintf(stderr, "%s: no control socket at %s (standard input only)\n", who, path.c_str());
}

// The order is a contract with serve(): standard input, listener, then clients in the order of
// clients_. A closed source is entered as -1, which poll ignores, so the positions never shift.
void SimControl::addPollFds(std::vector<pollfd>& fds) const
{
    fds.push_back({stdinOpen_ ? 0 : -1, POLLIN, 0});
    fds.push_back({listen_, POLLIN, 0});
    for (const Client& c : clients_)
        fds.push_back({c.fd, POLLIN, 0});
}

// The index first is where addPollFds() began adding. Its entries must be the last in fds, and
// clients_ must not change between the two calls.
void SimControl::serve(const std::vector<pollfd>& fds, std::size_t first, const Handler& command)
{
    if (fds[first].revents & (POLLIN | POLLHUP)) {
        char buf[256];
        const ssize_t n = ::read(0, buf, sizeof buf);
        if (n <= 0) {
            stdinOpen_ = false;  // no terminal (make run): the socket remains
        } else {
            stdinBuf_.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            // A read may hold several lines or part of one; an unfinished line stays in the buffer
            // for the next round.
            while ((nl = stdinBuf_.find('\n')) != std::string::npos) {
                std::fputs(command(stdinBuf_.substr(0, nl)).c_str(), stdout);
                stdinBuf_.erase(0, nl + 1);
            }
            std::fflush(stdout);
        }
    }
    if (listen_ >= 0 && (fds[first + 1].revents & POLLIN)) {
        const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (c >= 0)
            clients_.push_back({c, {}});
    }
    // Only the clients that were polled: one accepted just now waits for the next round.
    for (std::size_t i = first + 2; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        // With first = 3, entry 5 belongs to client 0.
        Client& c = clients_[i - first - 2];
        char buf[256];
        const ssize_t n = ::read(c.fd, buf, sizeof buf);
        if (n > 0)
            c.in.append(buf, static_cast<std::size_t>(n));
        std::size_t nl;
        while ((nl = c.in.find('\n')) != std::string::npos) {
            const std::string reply = command(c.in.substr(0, nl));
            std::fputs(reply.c_str(), stdout);
            if (::write(c.fd, reply.data(), reply.size()) < 0) {
                // a client gone before its answer: nothing more to tell it
            }
            c.in.erase(0, nl + 1);
        }
        // Checked after the complete lines are answered, so a client that sends and hangs up still
        // gets its replies. What counts towards the 4096 bytes is only an unfinished line.
        if (n <= 0 || c.in.size() > 4096) {
            ::close(c.fd);
            // Marks the client for removal after the loop; erasing it here would shift the later
            // clients away from their poll entries.
            c.fd = -1;
        }
    }
    std::erase_if(clients_, [](const Client& c) { return c.fd < 0; });
    std::fflush(stdout);
}

// Can be called twice. The socket file is removed only if this object was listening on it.
void SimControl::close()
{
    for (const Client& c : clients_)
        ::close(c.fd);
    clients_.clear();
    if (listen_ >= 0) {
        ::close(listen_);
        ::unlink(path_.c_str());
        listen_ = -1;
    }
}

// Option "--freq" with value "7100000" runs the command "freq 7100000". The option needs at least
// its two leading characters, and value must not be null. Only a reply that begins with "error"
// counts as failure.
bool simOptionAsCommand(const SimControl::Handler& command, const std::string& option, const char* value)
{
    const std::string r = command(option.substr(2) + " " + value);
    if (r.rfind("error", 0) != 0)
        return true;
    std::fputs(r.c_str(), stderr);
    return false;
}
