// Outbound frames to the remote client. Every thread that has something for the client
// calls one of these senders on its own thread; they send only while a client is
// authorised, write complete unmasked server frames one write at a time under wsMutex,
// and never block their caller for long: a client that takes nothing for
// kWsSendBoundMs is cut off (the server's reader then ends the connection), and a
// client that vanished costs a failed write, never a signal.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

// Short frames carry at most this many data bytes; longer data goes out as several
// frames with the same tag, each one whole.
inline constexpr int kWsShortFrameMaxData = 123;
// Spectrum pieces: each "SP" frame carries 512 data bytes and is 526 bytes long.
inline constexpr int kWsSpectrumPiece = 512;
inline constexpr int kWsSpectrumFrameLen = kWsSpectrumPiece + 14;
// How long one frame may wait for room in the client's socket.
inline constexpr int kWsSendBoundMs = 200;

// "ST": the 58-byte status snapshot (supervisory loop).
void sendWebSockStatusFrame(works* w, const void* data, int length);
// "PA": one transceiver parameter message exactly as received (data link).
void sendWebSockSerParFrame(works* w, const void* data, int length);
// "CA": one CAT reply up to and including its ';' (remote CAT bridge).
void sendWebSockCatFrame(works* w, const void* data, int length);
// "SP": spectrum level bytes (dB + 192), lowest frequency first, cut into 512-byte
// pieces; the last piece is padded with zeros (data link, USB receiver).
void sendWebSockSerSpectrFrame(works* w, const void* data, int length);
// "SO": one captured chunk of audioChunkSamples stereo frames of 16-bit samples,
// interleaved left and right; Opus-coded when opusBitrate is non-zero, raw otherwise.
void sendWebSockAudioFrame(works* w, const int16_t* samples);
// `chunks` such chunks one after the other in `samples`: each its own "SO" frame, exactly
// as above, and all of them in one write, so that a capture read of several chunks
// costs the socket one write and the client one wake-up.
void sendWebSockAudioFrames(works* w, const int16_t* samples, int chunks);

// Writes all `n` bytes to a socket without SIGPIPE, waiting at most `boundMs` in all
// for room. Returns the bytes written (fewer than `n` when the time ran out), or -1
// when the socket failed before anything was written (errno tells why).
long wsSendBounded(int fd, const void* p, std::size_t n, int boundMs);

// The server side's part of a connection's end: under wsMutex, so that no sender is
// halfway through a write, clears wsAuthorized and wsTls and closes the client socket if
// one is open. Returns close's result (0 when there was nothing to close).
int wsCloseClient(works* w, int fd);
