// The playback side of remote audio as the WebSocket reader sees it: each "SO" chunk
// from the client is handed here, and the ring's counters start over when a client is
// authorised.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

// One client chunk: an Opus packet, or raw 16-bit stereo samples when Opus is off.
// Runs on the WebSocket thread.
void playClientChunk(works* w, const uint8_t* data, std::size_t length);

// The ring starts collecting again: playPrebuffer = -audioBufferChunks, playWrite and
// playRead 0.
void resetPlaybackCounters(works* w);
