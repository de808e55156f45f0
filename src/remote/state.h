// Record group of remote operation: the WebSocket client, the pass phrase, and audio.
#pragma once
#include <atomic>
#include <mutex>

struct OpusEncoder;
struct OpusDecoder;

struct RemoteGroup {
    std::atomic<int> remoteMode{};
    std::atomic<int> remoteError{};
    char remotePassphrase[13]{};      // never logged or shown
    OpusEncoder* opusEncoder{};
    OpusDecoder* opusDecoder{};
    std::atomic<int> audioSampleRate{}, audioSampleFormat{};
    std::atomic<int> audioChunkSamples{}, audioBufferChunks{};
    std::mutex* wsMutex{};            // serialises every write to the client
};
