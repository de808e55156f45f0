// Record group of remote operation: the WebSocket client, the pass phrase, the remote
// CAT bridge's port, and audio.
#pragma once
#include "platform/clock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

struct OpusEncoder;
struct OpusDecoder;
struct ssl_st;
struct ssl_ctx_st;
struct _snd_pcm;

// A connection must send the right pass phrase within this time after it was accepted,
// or it is closed. Until then it waits beside the operator, never in the operator's slot.
inline constexpr int kWsPreAuthTimeoutMs = 5000;

// Connections that have not logged in yet, and the wrong pass phrases by address
// (remote/wslogin.h). Under `lock`.
struct WsLoginState {
    struct Failures {
        int count = 0;
        std::chrono::steady_clock::time_point nextTry{};  // no phrase is examined before
        std::chrono::steady_clock::time_point last{};
        bool toldWaiting = false;  // a try refused in this wait was logged already
    };
    std::mutex lock;
    std::map<std::string, Failures> failures;
    std::map<std::string, int> pending;
    int pendingTotal = 0;
};

struct RemoteGroup {
    std::atomic<int> remoteMode{};
    std::atomic<int> remoteError{};
    char remotePassphrase[13]{};      // never logged or shown
    OpusEncoder* opusEncoder{};
    OpusDecoder* opusDecoder{};
    std::atomic<int> audioSampleRate{}, audioSampleFormat{};
    std::atomic<int> audioChunkSamples{}, audioBufferChunks{};
    std::mutex* wsMutex{};            // serialises every write to the client

    // WebSocket server (Wsocket thread writes these; the senders read them).
    std::atomic<int> wsClientFD{-1};  // -1 before the first client, 0 after a rejected one
    std::atomic<int> wsAuthorized{};  // 1 while an authorised client is connected
    std::atomic<int> isFirst{};       // the operator's connection: 2 once its pass phrase was examined
    std::atomic<int> operatorSlot{};  // 1 while a connection that logged in holds the one slot
    std::atomic<int> wsStandardClient{}; // the operator's client is a standard one: lengths in their shortest form
    std::atomic<ssl_st*> wsTls{};     // the operator's TLS connection, nullptr for a plain one; under wsMutex
    std::atomic<ssl_ctx_st*> tlsContext{}; // the port's TLS context while the server runs with TLS
    std::atomic<int> factoryPassphrase{}; // 1 when no pass-phrase file set this installation's own
    WsLoginState login;
    std::atomic<int> wsListenPort{};  // the port actually bound (TcpPort 0 binds a free one)
    std::atomic<int> preAuthTimeoutMs{kWsPreAuthTimeoutMs};
    char remoteKey[200]{};            // last remote key; Wsocket thread only
    std::atomic<int> droppedNoted{};  // the operator's connection: which ports' dropped data was logged

    // Remote CAT bridge: the transceiver's CAT port, -1 (or 0 after ExitCAT) while closed.
    std::atomic<int> catFD{-1};
    std::atomic<int> status_cat{};    // 1 once the bridge found and opened the port
    std::atomic<int> catLeaving{};    // 1 from the bridge's last loop until its thread ends
    std::mutex catWriteLock;          // one writer at a time: the remote client, the radio port

    // Playback ring counters of the client's audio.
    std::atomic<int> playWrite{}, playRead{}, playPrebuffer{}, playStarted{};
    // Woken when the ring is collected (playStarted goes to 1): the playback thread starts
    // the device at once, so a chunk is heard the buffering time after it came.
    clk::Wake playStartWake;

    // Remote audio (remote/audio.h). The playback thread allocates the ring and frees it
    // under ringLock; the WebSocket thread fills it under ringLock while audioOutReady is
    // 1; the playback handler copies its periods out under ringLock, and is removed before
    // the ring is freed.
    std::atomic<_snd_pcm*> capturePcm{}, playbackPcm{};
    std::atomic<int> captureChannels{1};
    std::atomic<int> audioOutReady{};
    int16_t* playRing{};
    std::mutex ringLock;
    std::atomic<int> status_th_leggi{}, status_th_scrivi{}; // the device was opened
    std::atomic<int> leggiLeaving{}, scriviLeaving{};   // 1 from the thread's end until it returns
    std::atomic<int> audioStartDelayMs{3000};           // the playback thread's wait at its start
};
