// The amplifier control port for logging and contest programs: Hamlib's network
// amplifier protocol (the text lines that Hamlib's ampctld speaks, and that its "NET
// ampctl" model sends), served on a TCP port named by the installation file
// /etc/hfamp/ampctl. The station keeps its own settings file unchanged; no file, no port.
//
// Clients read the operating frequency, SWR, the powers, the alarm texts and whether the
// amplifier is in standby; with `allow-set yes` they may also switch it between standby
// and operate, which goes to the amplifier only as the station's own command codes.
#pragma once
#include <string>
#include <string_view>

struct works;

inline constexpr const char* kAmpctlConfigFile = "/etc/hfamp/ampctl";
inline constexpr int kAmpctlDefaultPort = 4531;        // ampctld's own default
inline constexpr int kAmpctlMaxClients = 8;            // more are turned away at accept
inline constexpr size_t kAmpctlLineMax = 1024;         // a longer line closes the connection
inline constexpr size_t kAmpctlOutMax = 64 * 1024;     // a client that stops reading is closed

struct AmpctlConfig {
    bool enabled = false;        // the file is there and names a usable port
    int port = kAmpctlDefaultPort;
    std::string bind = "127.0.0.1";
    bool allowSet = false;
};

// Reads the installation file (under the installation root). A missing file gives a
// disabled port; a line that is not understood is logged and skipped; a port outside
// 0..65535 or a bind address that is not an IPv4 address disables the port with one line.
AmpctlConfig readAmpctlConfig();
// The same from a text (tests).
AmpctlConfig parseAmpctlConfig(std::string_view text);

// Who sent a line: set commands need `allowSet`, and from a peer off the loopback network
// also a `bind` address that is not a loopback one.
struct AmpctlPeer {
    bool loopback = true;
};

// Answers one command line (without its newline) the way ampctld does, in the default or
// the extended response form. *quit is set when the client asked to close.
std::string ampctlAnswer(works* w, const AmpctlConfig& cfg, const AmpctlPeer& peer,
                         std::string_view line, bool* quit);

// Starts the server thread when the installation file enables it; logs the address it
// listens on ("ampctl: listening on ADDR:PORT"). Its end is joined by joinThreadAmpctl,
// which shutdown calls before it joins the amplifier link.
void startThreadAmpctl(works* w);
// The same with a configuration at hand (tests).
void startThreadAmpctlWith(works* w, const AmpctlConfig& cfg);
void joinThreadAmpctl();
// The port the server listens on (the real one when the file asked for port 0), 0 when
// none. Tests use it.
int ampctlListeningPort();
