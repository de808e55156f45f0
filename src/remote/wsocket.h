// The WebSocket server: one thread that listens on "TcpPort:" and serves each connection
// on a thread of its own: its opening request (the maker's layout, a standard upgrade,
// or the remote page), the pass phrase, and for the one operator who logged in the
// messages (remote keys, data for the transceiver's ports, audio to play).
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

// Serves one accepted connection on `fd` until it ends: its request (a WebSocket
// upgrade or the remote page), the pass phrase, and once it holds the operator slot its
// frames; then closes `fd`. Each connection runs on a thread of its own; tries are
// counted by `peer` (the address; the first form asks the socket).
void wsServeClient(works* w, int fd);
void wsServeClient(works* w, int fd, const std::string& peer);

// Acts on remoteKey (the last remote key received).
void dispStat(works* w);
