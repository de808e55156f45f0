// The radio control port for logging and digital-mode programs: Hamlib's network rig
// protocol (the text lines that Hamlib's rigctld speaks, and that its "NET rigctl" model
// sends), served on a TCP port named by the installation file /etc/hfamp/rigctl. The
// station already owns the transceiver's port; a program that opened it as well would
// break the station's own polling, so programs reach the radio through the station.
//
// Readings come from what the station knows (the frequency, the FT-817's mode, S-meter,
// VFO, split and transmit state, the maker's transceiver's parameter block). Set
// commands, with `allow-set yes`, go through the station's own link to the radio; the
// transmitter is keyed only with `allow-ptt yes`, never while the amplifier is held in
// standby by an alarm or a tune runs, and released when the client that keyed it leaves.
#pragma once
#include "platform/clock.h"

#include <cstdint>
#include <string>
#include <string_view>

struct works;

inline constexpr const char* kRigctlConfigFile = "/etc/hfamp/rigctl";
inline constexpr int kRigctlDefaultPort = 4532;     // rigctld's own default
inline constexpr int kRigctlMaxClients = 8;
inline constexpr size_t kRigctlLineMax = 1024;
inline constexpr size_t kRigctlOutMax = 64 * 1024;
inline constexpr int kRigctlSetWaitMs = 3000;       // a set command the radio leaves unanswered

struct RigctlConfig {
    bool enabled = false;        // the file is there and names a usable port
    int port = kRigctlDefaultPort;
    std::string bind = "127.0.0.1";
    bool allowSet = false;
    bool allowPtt = false;
};

// Reads the installation file (under the installation root), like the amplifier port's.
RigctlConfig readRigctlConfig();
RigctlConfig parseRigctlConfig(std::string_view text);

// Who sent a line: set commands need the file's permission, and from a peer off the
// loopback network also a `bind` address that is not a loopback one.
struct RigctlPeer {
    bool loopback = true;
};

// One client's state between its lines.
struct RigctlSession {
    uint32_t ticket = 0;         // a set command handed to the radio link, not answered yet
    clk::TimePoint posted{};     // when it was handed over
    bool keyed = false;          // this client keyed the transmitter
};

// Answers one command line (without its newline) the way rigctld does, in the default or
// the extended response form, into `out`. Returns false while the answer waits on the
// radio (a set command handed to the link): ask again with the same line.
bool rigctlAnswer(works* w, const RigctlConfig& cfg, const RigctlPeer& peer, RigctlSession& s,
                  std::string_view line, std::string& out, bool* quit);
// The client is gone: a transmitter it keyed is released.
void rigctlClientGone(works* w, RigctlSession& s);

// Starts the server thread when the installation file enables it; logs the address it
// listens on ("rigctl: listening on ADDR:PORT"). Shutdown joins it with joinThreadRigctl
// before the links end.
void startThreadRigctl(works* w);
void startThreadRigctlWith(works* w, const RigctlConfig& cfg);
void joinThreadRigctl();
// The port it listens on (the real one when the file asked for port 0), 0 when none.
int rigctlListeningPort();
