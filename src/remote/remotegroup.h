// The remote group: the four threads that serve a remote operator (audio playback,
// audio capture, remote CAT bridge, USB receiver spectrum), started and stopped together
// at start-up, from parameter editing and from the WebSocket side.
#pragma once

struct works;

// Clears remoteError; for cells 5, 4, 6 and 46 in this order, a cell that is '0' becomes
// '1' and its thread is started. Then writes the settings and posts 0x95.
void StartThreadCommRemote(works* w);
// Starts, in the group's order, each remote thread whose cell is '0' and sets its cell to
// '1'; a thread whose cell is still '1' is running and is left alone. `announce` writes
// the restart's "start audio ..." lines.
void startRemoteThreadsStopped(works* w, bool announce);

// Sets cells 5, 4, 6 and 46 to '0' (each of those threads watches its cell and ends by
// itself), waits 500 ms, clears alarms 9, 10, 5 and 20, writes the settings, posts 0xA5.
void ExitThreadRemote(works* w);
