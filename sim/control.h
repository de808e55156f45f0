// The control channel of the device simulators: one command per line on standard input
// or on a UNIX socket under the simulated root, each answered where it came from and
// echoed on standard output; `--send` is the client side. Also the stop flag that
// SIGTERM, SIGINT and a "quit" command set.
#pragma once
#include <poll.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

extern volatile std::sig_atomic_t simStopRequested;

// SIGTERM and SIGINT set simStopRequested; SIGPIPE is ignored (a control client may be gone
// before its answer is written).
void simCatchStop();

// DIR/var/run/NAME.sock, where the simulator NAME listens.
std::string simControlPath(const std::string& dir, const char* name);

// Sends one command line to the simulator listening at `path` and copies its answer to
// standard output. 0 once sent, 1 (with a message on stderr naming `who`) when it cannot be.
int simControlSend(const char* who, const std::string& path, const std::string& cmd);

class SimControl {
public:
    using Handler = std::function<std::string(const std::string&)>;

    SimControl() = default;
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;
    ~SimControl() { close(); }

    // Listens at `path`; without it standard input is the only channel, and stderr says so.
    void open(const char* who, const std::string& path);
    // Appends standard input, the listening socket and every client to `fds`.
    void addPollFds(std::vector<pollfd>& fds) const;
    // After poll: `fds[first]` on are the entries addPollFds appended. Reads what came,
    // answers every whole line through `command` and flushes standard output.
    void serve(const std::vector<pollfd>& fds, std::size_t first, const Handler& command);
    // Closes the clients and the socket and removes its path.
    void close();

private:
    struct Client {
        int fd;
        std::string in;
    };
    std::string path_;
    int listen_ = -1;
    bool stdinOpen_ = true;
    std::string stdinBuf_;
    std::vector<Client> clients_;
};

// A start option that does what a control command does: "--freq 7074000" runs the
// command "freq 7074000". False, with the command's answer on standard error, when the
// command refuses the value.
bool simOptionAsCommand(const SimControl::Handler& command, const std::string& option, const char* value);
