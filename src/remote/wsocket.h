// The WebSocket server: one thread that listens on "TcpPort:", serves one remote client
// at a time, answers its opening handshake, checks the pass phrase and acts on the
// client's messages (remote keys, data for the transceiver's ports, audio to play).
// Everything the station sends back goes through the senders of remote/frames.h.
#pragma once
#include <cstddef>
#include <string>

struct works;

// The record, for code that has no record argument; set when the server thread starts.
extern works* staticworks;

// Starts the server thread when the "WebSocket: " cell is '1' and it is not running
// already. Returns pthread_create's status (0 also when nothing was started).
int StartThreadSoket(works* w);

// Thread entry: listen, then accept and serve clients until `running` drops.
void Wsocket(works* w);

// Serves one accepted client on `fd` until its connection ends: handshake, pass phrase,
// frames; then closes `fd`. Runs on the server thread.
void wsServeClient(works* w, int fd);

// Acts on remoteKey (the last remote key received).
void dispStat(works* w);

// The handshake's accept value for a client key: Base64 of the SHA-1 digest of the key
// followed by the protocol's fixed GUID.
std::string wsAcceptValue(const std::string& key);
