// Client audio for the playback device.
#include "remote/playback.h"

#include "core/works.h"

void PlayClientChunk(works* w, const uint8_t* data, std::size_t length)
{
    // The playback ring and device are not wired in yet: the chunk is dropped.
    (void)w;
    (void)data;
    (void)length;
}

void ResetPlaybackCounters(works* w)
{
    w->remote.playPrebuffer.store(-w->remote.audioBufferChunks.load());
    w->remote.playWrite.store(0);
    w->remote.playRead.store(0);
}
