// Client audio for the playback device: the WebSocket thread only fills the ring and
// moves its counters; the playback handler (MyRecCallback) alone writes the device.
#include "remote/playback.h"

#include "core/setupblock.h"
#include "core/works.h"
#include "links/trxparams.h"
#include "remote/audio.h"

#include <opus/opus.h>

#include <algorithm>
#include <cstring>
#include <mutex>

void playClientChunk(works* w, const uint8_t* data, std::size_t length)
{
    RemoteGroup& r = w->remote;
    if (!w->setup || setupCell(w->setup, CELL_WRITE) != '1' || r.audioOutReady.load() != 1)
        return;
    TrxParams p{};
    getParameters(&p, w);
    if (p.remoteAudio <= 0)
        return;
    std::lock_guard<std::mutex> g(r.ringLock);
    if (!r.playRing)
        return;
    const int n = r.audioChunkSamples.load();
    const int slot = r.playWrite.load();
    int16_t* dst = r.playRing + static_cast<std::size_t>(slot) * n * 2;
    if (w->cfg.opusBitrate.load() > 0 && r.opusDecoder) {
        // A packet that does not decode is one chunk of silence, so the ring keeps time.
        int frames = opus_decode(r.opusDecoder, data, static_cast<opus_int32>(length), dst, n, 0);
        if (frames < 0)
            std::memset(dst, 0, static_cast<std::size_t>(n) * 4);
    } else {
        // Raw samples fill at most their own slot.
        std::memcpy(dst, data, std::min<std::size_t>(length, static_cast<std::size_t>(n) * 4));
    }
    if (r.playbackPcm.load()) {
        if (r.playPrebuffer.load() < 0) {
            r.playRead.store(0);
            r.playPrebuffer.fetch_add(1);
        } else if (r.playStarted.exchange(1) == 0) {
            r.playStartWake.wake();
        }
    }
    r.playWrite.store((slot + 1) % kPlayRingChunks);
}

void resetPlaybackCounters(works* w)
{
    w->remote.playPrebuffer.store(-w->remote.audioBufferChunks.load());
    w->remote.playWrite.store(0);
    w->remote.playRead.store(0);
}
