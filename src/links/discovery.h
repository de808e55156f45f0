// Discovery of what remote operation needs: the transceiver on the USB bus, its CAT port
// (a USB serial device named /dev/ZARVCAT* by the device rules; which one answers is
// found by asking) and the USB sound device 0d8c:01af. Under an installation root the
// ports are looked for inside the root and lsusb is the root's stand-in.
//
// Callers: the parameter editing's switch to remote operation (Find_Remote_Settings),
// the remote CAT bridge at its start (VerifyCAT), the audio threads (VerifyAudioVEK).
#pragma once

struct works;

inline constexpr const char* kCatPortPattern = "/dev/ZARVCAT*";
inline constexpr const char* kAudioVekId = "0d8c:01af";

// Asks every /dev/ZARVCAT* port, last name first, for the transceiver's identification
// ("DT;", answer beginning "DT001"). Returns 0 with the port left open in
// w->remote.catFD
// (115200 8N1 raw, reads return what came within 1 s), -1 when no port answers. A port it
// does not keep is closed with its terminal settings as they were. The descriptor it
// replaces in catFD is closed, so call it only where no bridge uses that port. Without
// `report` only a port found is logged: a bridge that looks again and again for a port
// that went away says so once, itself.
int VerifyCAT(works* w, bool report = true);

// 0 everything present, 1 the transceiver is not on the USB bus (or the USB library
// fails), 2 no CAT port answers, 3 no sound device. Runs VerifyCAT.
int Find_Remote_Settings(works* w);

// The number of sound devices 0d8c:01af on the bus (0 also when the check fails). The
// answer is kept for one second: the audio threads ask every 10 ms, and each real check
// starts three processes.
int VerifyAudioVEK(works* w);

// Makes the next VerifyAudioVEK look at the bus again (a caller that knows it changed).
void verifyAudioVEKForget();

// The number of USB devices of vendor 0d8c, each listed on standard error.
int Get_AudioVEK(works* w);
