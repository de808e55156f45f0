// The TCP server of text lines behind the ports that logging and contest programs use
// (the amplifier port, the radio port). One thread serves every client from one poll
// loop with non-blocking sockets: a client that sends slowly, sends too much or stops
// reading costs the others nothing, and the loop looks at the run flag every poll
// time-out, so shutdown never waits on a client.
#pragma once
#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

struct works;

// One connection as the service sees it.
struct LineClient {
    unsigned id = 0;         // unique among the connections of one server run
    bool loopback = true;    // the peer is on the loopback network
};

struct LineService {
    const char* name = "";   // the first word of every log line of this server
    int maxClients = 8;      // more are turned away at accept
    size_t lineMax = 1024;   // a longer line closes the connection
    size_t outMax = 64 * 1024;  // a client that stops reading is closed
    // Answers one line (without its newline) into `out`; sets `quit` when the client
    // asked to close. Returns false when the answer is not ready yet: the client's lines
    // then wait, and the same line is offered again a few milliseconds later.
    std::function<bool(const LineClient&, std::string_view line, std::string& out, bool& quit)> answer;
    // Called once for every connection that ends, whatever ended it (may be empty).
    std::function<void(const LineClient&)> closed;
};

// Opens the listening socket on an IPv4 address; `*bound` gets the port it listens on
// (the real one for port 0). -1, with a log line, when it cannot.
int lineServerListen(const LineService& svc, const std::string& bind, int port, int* bound);

// Serves clients on the listening socket while `running` is set, then closes every
// connection (each through `closed`) and the listening socket.
void lineServerRun(works* w, int listenFd, const LineService& svc);

// The installation file of such a port: "port N", "bind ADDR" and yes/no switches, one a
// line, "#" starts a comment. A line that is not understood is logged and skipped; a
// port outside 0..65535 or a bind address that is not IPv4 turns the port off with one
// line; a switch that is neither yes nor no stays no, logged with `whenBad`.
struct PortFileSwitch {
    const char* key;
    bool* value;
    const char* whenBad;
};
// Returns whether the port is on; `port` and `bind` keep their defaults unless named.
bool parsePortFile(const char* name, const char* file, std::string_view text, int& port, std::string& bind,
                   std::span<const PortFileSwitch> switches);
// The file's text, under the installation root; false when there is no such file.
bool readPortFile(const char* file, std::string& text);
