// Remote audio on the station's USB sound device: th_leggi captures and MyCallback
// sends each chunk to the client as an "SO" frame; th_scrivi sets the playback device
// up and MyRecCallback plays the ring of client chunks (playback.h) one 1-ms period at
// a time. The two callbacks run from the sound device's handler (platform/pcm.h).
#pragma once
#include <cstdint>

struct works;

inline constexpr int kAudioRate = 48000;
inline constexpr int kPeriodFrames = 48;              // one playback period, 1 ms
inline constexpr int kPlayRingChunks = 200;
inline constexpr int kCaptureChunkMaxFrames = 5120;   // the capture handler's chunk buffer
inline constexpr int kDefaultChunkSamples = 240;      // "ChunkTime:" 5 ms
// The capture device wakes the handler about every 20 ms, not for every chunk: each
// wake-up reads and sends whole chunks (one write for all of them).
inline constexpr int kCaptureReadFrames = 960;

// Whole chunks per capture period: as many as kCaptureReadFrames holds, at most a quarter
// of the buffering time's chunks and what the capture buffer takes, at least one.
int captureReadChunks(const works* w);

// Spreads `frames` mono samples at the start of `samples` to stereo in place: every
// sample becomes both the left and the right sample of its frame.
void spreadMonoToStereo(int16_t* samples, int frames);

// True when `samples` frames make a chunk the station can stream: an Opus frame length
// when Opus is on, and no longer than the capture buffer.
bool chunkSamplesValid(int samples, bool opus);

// Refuses a chunk length that cannot be streamed (log line, the 240-frame default and
// the buffering that goes with it). Runs before either audio thread starts.
void checkChunkTime(works* w);

// Thread entries and their starters (each starts only when its run flag is '1' and its
// thread is not already running; a thread on its way out is waited for).
void th_leggi(works* w);
void th_scrivi(works* w);
int StartThreadAudioRead(works* w);
int StartThreadAudioWrite(works* w);

// The device handlers.
void MyCallback(works* w);
void MyRecCallback(works* w);

// The failure ends of the two threads.
void ExitAUDIOread(works* w);
void ExitAUDIOwrite(works* w);
