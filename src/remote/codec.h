// The Opus coder pair of remote audio (48000 Hz, stereo).
#pragma once

struct works;

// Only when opusBitrate is above 0: the encoder at audioSampleRate with that bit rate,
// and the decoder. A failure is logged ("failed to create an encoder: %s", "failed to
// set bitrate: %s", "failed to create decoder: %s") and switches coding off
// (opusBitrate 0); whatever was made stays in opusEncoder / opusDecoder.
void createOpusCoders(works* w);

// Frees whichever of the two exists.
void destroyOpusCoders(works* w);
