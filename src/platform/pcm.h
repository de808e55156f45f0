// The sound device's asynchronous handler, one seam for both kinds of PCM: where ALSA
// gives asynchronous PCM handlers (the board's USB sound device) the callback runs from
// ALSA's handler; where ALSA has none for the device (plugins, a host without a sound
// card) a thread waits on the PCM and calls the same callback whenever
// the device is ready. The caller cannot tell which is in use.
#pragma once
#include <alsa/asoundlib.h>

#include <atomic>
#include <thread>

struct works;

// Opens the PCM `name` as snd_pcm_open does. In an installation root that has its own
// etc/asound.conf (the simulated root's sound card), that file is added to the host's
// ALSA configuration for this program alone; the host's files are never changed. On
// the board (no root) the system's configuration is all there is.
int pcmOpen(snd_pcm_t** pcm, const char* name, snd_pcm_stream_t stream, int mode);

struct PcmHandler {
    snd_async_handler_t* async{};
    std::thread waiter;
    std::atomic<bool> stop{};
    void (*callback)(works*){};
    works* w{};
    snd_pcm_t* pcm{};
};

// Registers `callback` for `pcm`. Returns 0, or ALSA's negative error code. ALSA's calls
// on one device are not safe from two threads at once: from here until pcmRemoveHandler
// returns, the callback is the only user of `pcm` (start the device before).
int pcmAddHandler(PcmHandler& h, snd_pcm_t* pcm, void (*callback)(works*), works* w);

// Ends the handler: no call of the callback runs or follows once this returns. Safe on
// a handler that was never added or was already removed.
void pcmRemoveHandler(PcmHandler& h);

// Forces the waiting thread even where asynchronous handlers exist (tests).
void pcmUseWaiterOnly(bool on);
