// Remote audio: the capture and playback threads and their device handlers.
#include "remote/audio.h"

#include "alarms/alarms.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/discovery.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/pcm.h"
#include "remote/frames.h"

#include <alsa/asoundlib.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Each is added by its direction's thread once the device is set up and started, and removed by
// that thread before the device is closed.
PcmHandler captureHandler, playbackHandler;
// Twice the frame maximum, because mono is read into the front half and spread to stereo in place.
int16_t captureChunk[kCaptureChunkMaxFrames * 2];
// With the pause of 100 ms, 100 attempts give a device about ten seconds to appear.
constexpr int kOpenAttempts = 100;
constexpr int kOpenPauseMs = 100;

// The condition that keeps th_leggi going. Its waits are given the same function, so they watch
// the run flag and the read cell too.
bool readOn(const works* w)
{
    return w->running.load() != 0 && w->setup && setupCell(w->setup, CELL_READ) == '1';
}

bool writeOn(const works* w)
{
    return w->running.load() != 0 && w->setup && setupCell(w->setup, CELL_WRITE) == '1';
}

// Splits writeOn in two together with writeOnWithClient: th_scrivi waits on this half until a
// client is authorized and plays on the other until it leaves.
bool writeOnWithoutClient(const works* w)
{
    return writeOn(w) && w->remote.wsAuthorized.load() != 1;
}

bool writeOnWithClient(const works* w)
{
    return writeOn(w) && w->remote.wsAuthorized.load() == 1;
}

// One ALSA step: on failure "<what> (<ALSA's error text>)" on the system log and on
// standard error, and false.
bool step(int err, const char* what)
{
    // ALSA reports errors as negative numbers; zero and positive results pass.
    if (err >= 0)
        return true;
    logSys(LOG_ERR, "%s (%s)", what, snd_strerror(err));
    logErr("%s (%s)\n", what, snd_strerror(err));
    return false;
}

void stepDone(const char* what)
{
    logSys(LOG_INFO, "%s", what);
}

bool soundDeviceGone(works* w)
{
    if (VerifyAudioVEK(w) > 0)
        return false;
    logSys(LOG_ERR, "sound device not found");
    return true;
}

void freeRing(works* w)
{
    // The lock keeps the ring from vanishing while MyRecCallback copies a period. The pointer is
    // nulled under it as well, which is how the handler learns that the ring is gone.
    std::lock_guard<std::mutex> g(w->remote.ringLock);
    std::free(w->remote.playRing);
    w->remote.playRing = nullptr;
}

void closePcm(std::atomic<snd_pcm_t*>& slot)
{
    // The exchange leaves null behind, so a device is closed once even where both the loop of
    // th_scrivi and its end come through here.
    if (snd_pcm_t* pcm = slot.exchange(nullptr))
        snd_pcm_close(pcm);
}

// Returns 0 when the thread already runs, -1 when its cell is not '1' or the station is stopping,
// else the result of startThread. The lock makes check, join and start one step, so two callers at
// once cannot start the same thread twice.
int startAudioThread(works* w, int cell, ThreadHandle& h, std::atomic<int>& leaving, void (*fn)(works*),
                     std::mutex& lock)
{
    if (!w->setup || setupCell(w->setup, cell) != '1' || w->running.load() == 0)
        return -1;
    std::lock_guard<std::mutex> g(lock);
    if (threadAlive(h)) {
        if (!leaving.load())
            return 0;
        // Its exit clears the run flag that this start wants set.
        waitThreadEnd(h, 2000);
    }
    joinThread(h, nullptr);
    // The old thread may have written '0' during the wait above; without this the new one would
    // find itself switched off at once.
    setSetupCell(w->setup, static_cast<std::size_t>(cell), '1');
    // A flag left at 1 would make the next caller wait for the end of a thread that is not
    // leaving. The chunk length is checked before the start too, because the thread sizes its
    // periods or its ring by it.
    leaving.store(0);
    checkChunkTime(w);
    return startThread(h, fn, w);
}

bool setCaptureParameters(works* w, snd_pcm_t* pcm, int channels)
{
    snd_pcm_hw_params_t* hw = nullptr;
    if (!step(snd_pcm_hw_params_malloc(&hw), "cannot allocate capture hardware parameter structure"))
        return false;
    unsigned rate = kAudioRate;
    // The first call fills the structure with all that the device can do and the later ones narrow
    // it, so it has to come first. The chain stops at the first failure, so only that one is
    // logged.
    bool ok = step(snd_pcm_hw_params_any(pcm, hw), "cannot initialize capture hardware parameter structure") &&
              step(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
                   "cannot set capture access type") &&
              step(snd_pcm_hw_params_set_format(pcm, hw, static_cast<snd_pcm_format_t>(w->remote.audioSampleFormat.load())),
                   "cannot set capture sample format") &&
              step(snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr), "cannot set capture sample rate") &&
              step(snd_pcm_hw_params_set_channels(pcm, hw, static_cast<unsigned>(channels)),
                   "cannot set capture channel count");
    if (ok) {
        // A period of whole chunks, about 20 ms; a device that cannot keep that period
        // takes the nearest it can, and the handler reads whatever chunks are there.
        snd_pcm_uframes_t period = static_cast<snd_pcm_uframes_t>(captureReadChunks(w)) *
                                   static_cast<snd_pcm_uframes_t>(w->remote.audioChunkSamples.load());
        snd_pcm_hw_params_set_period_size_near(pcm, hw, &period, nullptr);
    }
    ok = ok && step(snd_pcm_hw_params(pcm, hw), "cannot set capture parameters");
    // Freed on either outcome; the device keeps the settings that snd_pcm_hw_params installed.
    snd_pcm_hw_params_free(hw);
    if (ok)
        stepDone("capture hardware parameters set");
    return ok && step(snd_pcm_prepare(pcm), "cannot prepare capture audio interface for use");
}

bool setPlaybackParameters(works* w, snd_pcm_t* pcm)
{
    // At least two buffers, each of four periods: an audioBuffers of 1 or less asks for 8 *
    // kPeriodFrames frames, 3 asks for 12 * kPeriodFrames. setPlaybackSoftware must use the same
    // rule, as its start threshold is one buffer less than this size and would be zero with a
    // single buffer.
    const int buffers = w->cfg.audioBuffers.load() > 1 ? w->cfg.audioBuffers.load() : 2;
    snd_pcm_hw_params_t* hw = nullptr;
    if (!step(snd_pcm_hw_params_malloc(&hw), "cannot allocate playback hardware parameter structure"))
        return false;
    unsigned rate = kAudioRate;
    unsigned periods = static_cast<unsigned>(buffers);
    snd_pcm_uframes_t size = static_cast<snd_pcm_uframes_t>(buffers) * kPeriodFrames * 4;
    char periodsMsg[64], sizeMsg[64];
    std::snprintf(periodsMsg, sizeof periodsMsg, "Cannot set periods %d", buffers);
    std::snprintf(sizeMsg, sizeof sizeMsg, "Cannot set buffersize %d", static_cast<int>(size));
    bool ok = step(snd_pcm_hw_params_any(pcm, hw), "cannot initialize playback hardware parameter structure") &&
              step(snd_pcm_hw_params_set_rate_resample(pcm, hw, 1), "cannot set playback resample to yes") &&
              step(snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED),
                   "cannot set playback access type") &&
              step(snd_pcm_hw_params_set_format(pcm, hw, static_cast<snd_pcm_format_t>(w->remote.audioSampleFormat.load())),
                   "cannot set playback sample format") &&
              step(snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr), "cannot set playback sample rate") &&
              step(snd_pcm_hw_params_set_channels(pcm, hw, 2), "Cannot set playback channel count") &&
              step(snd_pcm_hw_params_set_periods_near(pcm, hw, &periods, nullptr), periodsMsg) &&
              step(snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &size), sizeMsg) &&
              step(snd_pcm_hw_params(pcm, hw), "cannot set playback parameters");
    snd_pcm_hw_params_free(hw);
    if (ok)
        stepDone("playback hardware parameters set");
    return ok;
}

bool setPlaybackSoftware(works* w, snd_pcm_t* pcm)
{
    const int buffers = w->cfg.audioBuffers.load() > 1 ? w->cfg.audioBuffers.load() : 2;
    snd_pcm_sw_params_t* sw = nullptr;
    if (!step(snd_pcm_sw_params_malloc(&sw), "th_scrivi cannot allocate playback software parameter structure"))
        return false;
    bool ok = snd_pcm_sw_params_current(pcm, sw) >= 0;
    // The device starts by itself once this many frames are queued. With 2 buffers that is 4
    // periods, just what th_scrivi writes first, so that write already starts it; with 3 it is 8
    // periods and the explicit start is needed.
    if (ok && snd_pcm_sw_params_set_start_threshold(pcm, sw, static_cast<snd_pcm_uframes_t>(buffers - 1) * kPeriodFrames * 4) < 0) {
        logSys(LOG_ERR, "th_scrivi start threshold not successful");
        ok = false;
    }
    // The device counts as ready when four periods are free; MyRecCallback then fills the room one
    // period at a time.
    if (ok && snd_pcm_sw_params_set_avail_min(pcm, sw, kPeriodFrames * 4) < 0) {
        logSys(LOG_ERR, "th_scrivi avail min not successful");
        ok = false;
    }
    ok = ok && step(snd_pcm_sw_params(pcm, sw), "th_scrivi cannot set playback parameters");
    snd_pcm_sw_params_free(sw);
    return ok;
}

// One period to the device; after an underrun the device is prepared and
// the period written once more. Returns the frames written or the error.
snd_pcm_sframes_t writePeriod(snd_pcm_t* pcm, const int16_t* at)
{
    snd_pcm_sframes_t r = snd_pcm_writei(pcm, at, kPeriodFrames);
    // -EPIPE is ALSA's underrun: the device takes no data until it is prepared. The second result
    // is returned as it is, so a repeated failure reaches the caller.
    if (r == -EPIPE) {
        snd_pcm_prepare(pcm);
        r = snd_pcm_writei(pcm, at, kPeriodFrames);
    }
    return r;
}

} // namespace

void spreadMonoToStereo(int16_t* samples, int frames)
{
    // From the end, so that no sample is overwritten before it was spread.
    for (int i = frames - 1; i >= 0; --i) {
        // For the samples a, b the last goes first: b to places 2 and 3, then a to 0 and 1. The
        // buffer must have room for 2 * frames samples.
        const int16_t v = samples[i];
        samples[2 * i] = v;
        samples[2 * i + 1] = v;
    }
}

int captureReadChunks(const works* w)
{
    const int n = w->remote.audioChunkSamples.load();
    if (n <= 0)
        return 1;
    int chunks = kCaptureReadFrames / n;
    // One read takes at most a quarter of the buffered chunks: a buffering of 12 allows 3. Below 4
    // the quarter is 0, which the return lifts to 1, so the period asked of the device is never
    // zero chunks.
    const int buffering = w->remote.audioBufferChunks.load() / 4;
    if (chunks > buffering)
        chunks = buffering;
    // Nor more than captureChunk holds in one read of MyCallback.
    if (chunks > kCaptureChunkMaxFrames / n)
        chunks = kCaptureChunkMaxFrames / n;
    return chunks > 1 ? chunks : 1;
}

bool chunkSamplesValid(int samples, bool opus)
{
    if (samples < 1 || samples > kCaptureChunkMaxFrames)
        return false;
    // Playback walks the ring in periods of kPeriodFrames. If its kPlayRingChunks chunks did not
    // fill whole periods, MyRecCallback would wrap too early and the rest at the ring's end would
    // not be heard.
    if (!opus)
        return (samples * kPlayRingChunks) % kPeriodFrames == 0;
    // The frame lengths of Opus at 48 kHz: 2.5, 5, 10, 20, 40 and 60 ms.
    for (int n : {120, 240, 480, 960, 1920, 2880})
        if (samples == n)
            return true;
    return false;
}

void checkChunkTime(works* w)
{
    const int samples = w->remote.audioChunkSamples.load();
    if (chunkSamplesValid(samples, w->cfg.opusBitrate.load() > 0))
        return;
    logSys(LOG_ERR, "ChunkTime of %d frames refused, %d frames (5 ms) kept", samples, kDefaultChunkSamples);
    w->remote.audioChunkSamples.store(kDefaultChunkSamples);
    if (w->setup) {
        // The buffering is a time, so the chunk count has to follow the new 5 ms chunk: 100 gives
        // 20 chunks, and a fraction is cut off. A cell of zero or less leaves the count as it was.
        const float buffering = setupFloat(w->setup, CELL_BUFFERING_TIME);
        if (buffering > 0.0f)
            w->remote.audioBufferChunks.store(static_cast<int>(buffering / 5.0f));
    }
}

void MyCallback(works* w)
{
    snd_pcm_t* pcm = w->remote.capturePcm.load();
    if (!pcm)
        return;
    const int n = w->remote.audioChunkSamples.load();
    const bool mono = w->remote.captureChannels.load() == 1;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
        // An overrun stops the device: it starts again, or capture would stay silent.
        snd_pcm_prepare(pcm);
        // Prepare alone does not start a capture device; unlike playback, no write follows that
        // could do it.
        snd_pcm_start(pcm);
        return;
    }
    // The chunks there are now, read as many at a time as the buffer holds and sent
    // together; a device that never runs dry still lets the call end.
    const snd_pcm_sframes_t most = kCaptureChunkMaxFrames / n;
    // Whole chunks only: with n = 240 and 1000 frames ready, 4 chunks are taken and 40 frames stay
    // in the device for the next call.
    for (snd_pcm_sframes_t chunks = avail / n; chunks > 0;) {
        const snd_pcm_sframes_t take = chunks < most ? chunks : most;
        const snd_pcm_sframes_t want = take * n;
        snd_pcm_sframes_t r = snd_pcm_readi(pcm, captureChunk, static_cast<snd_pcm_uframes_t>(want));
        if (r != want)
            return;
        // After this the buffer is stereo whatever the device delivers, so the sender needs no
        // channel count.
        if (mono)
            spreadMonoToStereo(captureChunk, static_cast<int>(want));
        sendWebSockAudioFrames(w, captureChunk, static_cast<int>(take));
        chunks -= take;
    }
}

void MyRecCallback(works* w)
{
    RemoteGroup& r = w->remote;
    snd_pcm_t* pcm = r.playbackPcm.load();
    if (!pcm)
        return;
    // Length of the ring in periods, where playRead wraps. The WebSocket side counts in chunks,
    // the device in periods, and both cover the same memory.
    const int periods = r.audioChunkSamples.load() * kPlayRingChunks / kPeriodFrames;
    // The WebSocket thread may be filling the very slot the device plays next: each
    // period is copied out of the ring under its lock and written from the copy.
    int16_t period[kPeriodFrames * 2];
    // Copies period p out of the ring, or gives false when the ring has been freed, which ends the
    // handler's call. A slot is kPeriodFrames * 2 samples, so slot 3 starts at sample 6 *
    // kPeriodFrames. With silence the slot itself is zeroed before the copy.
    auto take = [&](int p, bool silence) {
        std::lock_guard<std::mutex> g(r.ringLock);
        if (!r.playRing)
            return false;
        int16_t* at = r.playRing + static_cast<std::size_t>(p) * kPeriodFrames * 2;
        if (silence)
            std::memset(at, 0, sizeof period);
        std::memcpy(period, at, sizeof period);
        return true;
    };
    // Taken before the device is looked at, so the recovery below has a period to write. Until
    // playStarted is set the slot is silenced, or sound left in it could be heard.
    if (!take(r.playRead.load(), r.playStarted.load() == 0))
        return;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail < 0) {
        logSys(LOG_ERR, "prepare to output audio interface failed %d (%d - %s)", r.playRead.load(),
               static_cast<int>(avail), snd_strerror(static_cast<int>(avail)));
        snd_pcm_prepare(pcm);
        snd_pcm_writei(pcm, period, kPeriodFrames);
    }
    // The room is asked for again before each period, and a period is written only when all of it
    // fits, so the handler need not wait for the device.
    while ((avail = snd_pcm_avail_update(pcm)) >= kPeriodFrames) {
        if (!take(r.playRead.load(), false) || writePeriod(pcm, period) < kPeriodFrames)
            return;
        // Until playback has started the position stays at slot 0, where the sound will begin.
        // Afterwards it goes round: with 16 periods, slot 15 is followed by 0.
        if (r.playStarted.load() == 0)
            r.playRead.store(0);
        else
            r.playRead.store((r.playRead.load() + 1) % periods);
    }
}

// Ends capture after a failure: the alarm is raised, the device closed and the read cell cleared,
// so readOn stays false until the cell is set again. The handler must be removed before this is
// called, since it uses the device that is closed here.
void ExitAUDIOread(works* w)
{
    logErr("th_leggi ERR\n");
    AddErrore(w, ALARM_AUDIO_READ);
    closePcm(w->remote.capturePcm);
    w->remote.remoteError.store(1);
    if (w->setup)
        setSetupCell(w->setup, CELL_READ, '0');
    w->remote.audioOutReady.store(0);
}

void ExitAUDIOwrite(works* w)
{
    logErr("th_scrivi ERR\n");
    AddErrore(w, ALARM_AUDIO_WRITE);
    // Cleared before the ring is freed, since this flag tells the WebSocket thread whether it may
    // fill it.
    w->remote.audioOutReady.store(0);
    closePcm(w->remote.playbackPcm);
    w->remote.remoteError.store(1);
    if (w->setup)
        setSetupCell(w->setup, CELL_WRITE, '0');
    freeRing(w);
}

void th_leggi(works* w)
{
    RemoteGroup& r = w->remote;
    char dev[21], ch[3];
    setupTextRun(w->setup, CELL_AUDIO_IN, 20, dev);
    setupTextRun(w->setup, CELL_IN_CHANNELS, 2, ch);
    // Any text other than a 2, an empty one included, means mono.
    const int channels = std::atoi(ch) == 2 ? 2 : 1;
    r.captureChannels.store(channels);

    snd_pcm_t* pcm = nullptr;
    int err = -ENODEV;
    int attempt = 0;
    while (attempt < kOpenAttempts && readOn(w)) {
        ++attempt;
        err = pcmOpen(&pcm, dev, SND_PCM_STREAM_CAPTURE, 0);
        logErr("EIK 2 audio in %s (%i)\n", dev, attempt);
        if (err >= 0)
            break;
        sleepWhileRunning(w, kOpenPauseMs, readOn, 10);
    }
    logErr("EIK 3 audio in %s\n", dev);
    bool ok = err >= 0;
    if (!ok) {
        logSys(LOG_ERR, "cannot open capture audio device '%s' (%s) after %d/10\"", dev, snd_strerror(err), attempt);
        logErr("cannot open capture audio device '%s' (%s)\n", dev, snd_strerror(err));
    } else {
        r.capturePcm.store(pcm);
        r.status_th_leggi.store(1);
        // Started before its handler runs: from then on the handler alone uses the
        // device until it is removed (ALSA's calls on one device are not safe from two
        // threads at once).
        ok = setCaptureParameters(w, pcm, channels) &&
             step(snd_pcm_start(pcm), "cannot start capture pcm handler") &&
             step(pcmAddHandler(captureHandler, pcm, MyCallback, w), "cannot add capture pcm handler");
    }
    // The audio moves in the handler; this thread only watches the run flag and the device.
    while (ok && readOn(w)) {
        sleepWhileRunning(w, 2000, readOn, 100);
        // readOn is asked again after the wait, so that an ordinary stop is not taken for a lost
        // device and given an alarm.
        if (readOn(w) && soundDeviceGone(w))
            ok = false;
    }
    pcmRemoveHandler(captureHandler);
    // Set before the read cell is cleared: a start that finds this thread still alive then waits
    // for its end. Otherwise it would return 0 as if capture were running, and the '0' written
    // below would undo it.
    r.leggiLeaving.store(1);
    if (!ok) {
        ExitAUDIOread(w);
        return;
    }
    step(snd_pcm_drop(pcm), "cannot drop capture pcm handler");
    // A dropped device holds nothing more to drain.
    if (snd_pcm_state(pcm) != SND_PCM_STATE_SETUP)
        step(snd_pcm_drain(pcm), "cannot drain capture pcm handler");
    closePcm(r.capturePcm);
    setSetupCell(w->setup, CELL_READ, '0');
    logErr("th_leggi END\n");
}

// Each pass of the loop serves one client: open the device, allocate the ring, wait for the client
// and then for its first chunks, play through the handler until it leaves, and close. The next
// pass opens the device afresh. A failure leaves the loop with ok false and ends in
// ExitAUDIOwrite.
void th_scrivi(works* w)
{
    RemoteGroup& r = w->remote;
    r.audioOutReady.store(0);
    sleepWhileRunning(w, r.audioStartDelayMs.load(), writeOn, 10);
    char dev[21];
    setupTextRun(w->setup, CELL_AUDIO_OUT, 20, dev);
    bool ok = true;
    while (ok && writeOn(w)) {
        snd_pcm_t* pcm = nullptr;
        int err = -ENODEV;
        for (int attempt = 1; attempt <= kOpenAttempts && writeOn(w); ++attempt) {
            err = pcmOpen(&pcm, dev, SND_PCM_STREAM_PLAYBACK, 0);
            logErr("EIK 2 audio out %d (%i)\n", err, attempt);
            if (err >= 0)
                break;
            sleepWhileRunning(w, kOpenPauseMs, writeOn, 10);
        }
        if (err < 0) {
            // Switched off during the attempts is an ordinary end: ok stays true and no alarm is
            // raised.
            if (!writeOn(w))
                break;
            logErr("EIK 3 audio out\n");
            logSys(LOG_ERR, "th_scrivi cannot open output audio device %s (%s)", dev, snd_strerror(err));
            logErr("cannot open output audio device %s (%s)\n", dev, snd_strerror(err));
            ok = false;
            break;
        }
        r.status_th_scrivi.store(1);
        r.playbackPcm.store(pcm);
        ok = setPlaybackParameters(w, pcm);
        if (ok) {
            std::lock_guard<std::mutex> g(r.ringLock);
            // Counted in samples, two a frame: a chunk of 240 frames takes 480. calloc makes the
            // slots silent until they are filled.
            std::size_t samples = static_cast<std::size_t>(r.audioChunkSamples.load()) * kPlayRingChunks * 2;
            std::free(r.playRing);
            r.playRing = static_cast<int16_t*>(std::calloc(samples, sizeof(int16_t)));
            if (!r.playRing) {
                logSys(LOG_ERR, "playback buffer not allocated");
                ok = false;
            }
        }
        ok = ok && setPlaybackSoftware(w, pcm);
        if (!ok)
            break;
        // Both positions go to the start before audioOutReady is set. That flag opens the ring to
        // the WebSocket thread, so the ring, the positions and the device must be in place first.
        r.playWrite.store(0);
        r.playRead.store(0);
        clk::sleepFor(2);
        r.audioOutReady.store(1);

        // A client first.
        while (writeOnWithoutClient(w) && ok) {
            sleepWhileRunning(w, 10, writeOnWithoutClient, 10);
            ok = !soundDeviceGone(w);
        }
        // Its chunks next, until the ring is collected.
        while (ok && writeOnWithClient(w) && (err = snd_pcm_prepare(pcm)) < 0) {
            // A failed prepare does not end playback; it is tried again about once a second while
            // the client stays.
            logSys(LOG_ERR, "th_scrivi cannot prepare output audio interface for use (%s)", snd_strerror(err));
            sleepWhileRunning(w, 1000, writeOnWithClient, 10);
        }
        r.playStartWake.take();
        // The loop tests playStarted itself, so a wake without it, or a wait that runs out, only
        // leads to another round, with the device checked in between.
        while (ok && writeOnWithClient(w) && r.playStarted.load() != 1) {
            clk::waitFor(1, r.playStartWake);
            ok = !soundDeviceGone(w);
        }
        if (ok && writeOnWithClient(w)) {
            {
                // The first periods from a copy: the WebSocket thread goes on filling the ring.
                int16_t first[kPeriodFrames * 4 * 2];
                {
                    // The lock covers the copy and not the device write below, which may block and
                    // would hold up the thread that fills the ring.
                    std::lock_guard<std::mutex> g(r.ringLock);
                    std::memcpy(first, r.playRing, sizeof first);
                }
                // The handler goes on after them: the first periods are heard once.
                const snd_pcm_sframes_t wrote = snd_pcm_writei(pcm, first, kPeriodFrames * 4);
                // A full write of four periods puts the handler at slot 4. After a failed write it
                // begins at slot 0.
                if (wrote > 0)
                    r.playRead.store(static_cast<int>(wrote / kPeriodFrames));
            }
            // ALSA's calls on one device are not safe from two threads at once: the device
            // starts before its handler runs, and from then on only the handler uses it
            // until it is removed. A small start threshold may have started it with the
            // write above: a device found running is started.
            // A device that cannot play ends remote audio (its alarm); the amplifier's
            // control runs on.
            if (snd_pcm_start(pcm) < 0 && snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) {
                logSys(LOG_ERR, "th_scrivi start handler not successful");
                ok = false;
            } else if (pcmAddHandler(playbackHandler, pcm, MyRecCallback, w) < 0) {
                logSys(LOG_ERR, "th_scrivi add handler not successful");
                ok = false;
            }
            while (ok && writeOnWithClient(w)) {
                sleepWhileRunning(w, 10, writeOnWithClient, 10);
                ok = !soundDeviceGone(w);
            }
        }
        if (!ok)
            break;
        logSys(LOG_INFO, "output audio interface to be stopped");
        pcmRemoveHandler(playbackHandler);
        // The WebSocket thread stops filling the ring before it goes.
        r.audioOutReady.store(0);
        // Drain waits until the queued sound has been played. The handler is gone by then, or it
        // would go on adding periods. A device that is not running is closed without it.
        if (snd_pcm_state(pcm) == SND_PCM_STATE_RUNNING)
            step(snd_pcm_drain(pcm), "cannot drain playback pcm handler");
        freeRing(w);
        logSys(LOG_INFO, "playback buffer freed");
        closePcm(r.playbackPcm);
    }
    // Also reached with the handler never added or already removed in the loop. After a failure
    // while playing it is still active, and it has to go before ExitAUDIOwrite closes the device
    // and frees the ring.
    pcmRemoveHandler(playbackHandler);
    r.scriviLeaving.store(1);
    if (!ok) {
        ExitAUDIOwrite(w);
        return;
    }
    r.audioOutReady.store(0);
    logSys(LOG_INFO, "output audio interface closed");
    logErr("output audio interface closed\n");
    closePcm(r.playbackPcm);
    freeRing(w);
    setSetupCell(w->setup, CELL_WRITE, '0');
    logErr("th_scrivi END\n");
}

int StartThreadAudioRead(works* w)
{
    // Static, so that all callers share it, and separate from the playback lock, so a wait for one
    // thread's end does not hold up a start of the other.
    static std::mutex lock;
    return startAudioThread(w, CELL_READ, thrLeggi, w->remote.leggiLeaving, th_leggi, lock);
}

int StartThreadAudioWrite(works* w)
{
    static std::mutex lock;
    return startAudioThread(w, CELL_WRITE, thrScrivi, w->remote.scriviLeaving, th_scrivi, lock);
}
