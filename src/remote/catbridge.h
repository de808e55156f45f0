// The remote CAT bridge: the transceiver's text CAT port, written with the client's
// "CA" commands (on the WebSocket thread) and read here, by the Cat thread alone, for
// the replies that go back to the client, one ";"-terminated reply per "CA" frame.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

// Longest reply collected: after this many bytes without ";" they are dropped and a
// new reply begins.
inline constexpr int kCatReplyMax = 200;
// Pause between two looks at a silent port, and so the longest wait for the run flag.
inline constexpr int kCatIdleMs = 5;
// The bridge waits this long after its start before it looks for the port.
inline constexpr int kCatStartDelayMs = 3000;

// Thread entry: finds the port (VerifyCAT), then forwards replies while the EnableCAT
// run flag is '1'. A port that does not answer, or goes away, is looked for again with a
// growing pause, its alarm listed meanwhile. Every end goes through ExitCAT.
void Cat(works* w);

// Starts the Cat thread when the EnableCAT run flag is '1' and no bridge is running
// (a bridge on its way out is waited for). Returns pthread_create's status, 0 when one
// already runs, -1 when the flag is not set.
int StartThreadCAT(works* w);

// The reply loop on the open port in catFD, until the run flag goes '0' or a read
// fails. Cat's body after the port was found; tests drive it on a pipe.
void catForwardReplies(works* w);

// Writes a command to the transceiver's CAT port, whole, one writer at a time (the
// remote client's "CA" commands, the radio port's set commands). False, with errno,
// when the port is not open (EBADF) or the write failed.
bool writeCatBridgePort(works* w, const uint8_t* data, std::size_t n);

// How a client's CAT command fared: written, dropped because no bridge has the port
// open (local mode, or the bridge still looking for its port), or failed on the open port.
enum class CatWrite { Written, NotOpen, Failed };
CatWrite writeCatBridgeCommand(works* w, const uint8_t* data, std::size_t n);

// Ends the bridge: closes the port if it is open, sets catFD to 0, remoteError to 1
// and the EnableCAT run flag to '0', and raises the remote CAT alarm.
void ExitCAT(works* w);
