// Remote audio: the mono spread, the playback ring's collecting and starting, silence for
// a packet that does not decode, the chunk lengths refused, and the playback and capture
// threads on ALSA's null device (start, the run flag's end, repeated restarts).
#include "remote/audio.h"

#include "alarms/alarms.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/discovery.h"
#include "links/trxparams.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/playback.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <opus/opus.h>

#include <dirent.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Counts the entries of /proc/self/fd. The result includes "." and ".." and the descriptor opendir
// holds for the listing, so only the difference between two calls means something. It is 0 when
// the directory cannot be opened.
int openDescriptors()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}

// Owns a works object and the blocks it points to. Members are destroyed in reverse order, so
// block, params and serMut are gone before w is, and the pointers in w must not be followed after
// that.
struct AudioFixture : ::testing::Test {
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup block{};
    TrxParams params{};
    std::mutex serMut;
    LogCapture log;

    AudioFixture()
    {
        w->setup = &block;
        w->running.store(1);
        w->alarm.alarmsMuted.store(0);
        w->trx.serMut = &serMut;
        w->trx.paramBlock = &params;
        params.remoteAudio = 1;
        // 240 frames at 48000 Hz last 5 ms. In stereo that is 480 samples or 960 bytes, the sizes
        // the tests below count with.
        w->remote.audioChunkSamples.store(240);
        w->remote.audioBufferChunks.store(20);   // BufferingTime 100 / ChunkTime 5
        w->remote.audioSampleFormat.store(SND_PCM_FORMAT_S16_LE);
        w->remote.audioSampleRate.store(48000);
        w->cfg.audioBuffers.store(20);
    }
    ~AudioFixture() override
    {
        // exchange takes the handle and leaves null, so a device is closed once. After the thread
        // tests the pointer is already null and the branch is skipped.
        if (snd_pcm_t* pcm = w->remote.playbackPcm.exchange(nullptr))
            snd_pcm_close(pcm);
        std::free(w->remote.playRing);
        if (w->remote.opusDecoder)
            opus_decoder_destroy(w->remote.opusDecoder);
        w->trx.paramBlock = nullptr;
    }
    // The ring and an open device, as the playback thread leaves them when it waits.
    void playbackReady()
    {
        // 200 slots of 480 samples, 96000 in all. It comes from calloc because the destructor
        // releases it with free, and it starts as zeros.
        w->remote.playRing = static_cast<int16_t*>(std::calloc(240 * 200 * 2, sizeof(int16_t)));
        snd_pcm_t* pcm = nullptr;
        ASSERT_EQ(snd_pcm_open(&pcm, "null", SND_PCM_STREAM_PLAYBACK, 0), 0);
        w->remote.playbackPcm.store(pcm);
        // Playback needs this flag, the ready flag below and remoteAudio at 1. The constructor has
        // set the last one.
        setSetupCell(&block, CELL_WRITE, '1');
        w->remote.audioOutReady.store(1);
        resetPlaybackCounters(w.get());
        w->remote.playStarted.store(0);
    }
    void chunk(int16_t value = 100)
    {
        // 480 samples are 240 stereo frames, exactly one slot. playClientChunk takes its length in
        // bytes, hence the doubling in the call.
        std::vector<int16_t> raw(480, value);
        playClientChunk(w.get(), reinterpret_cast<const uint8_t*>(raw.data()), raw.size() * 2);
    }
};

} // namespace

TEST(AudioSpread, MonoSamplesBecomeBothSidesOfTheirFrame)
{
    // The spread works in place, so the buffer must hold twice the mono count. Going forward would
    // lose data: frame 1 is written to indices 2 and 3, and index 2 still holds the third sample,
    // 3.
    std::vector<int16_t> s{1, 2, 3, 0, 0, 0};
    spreadMonoToStereo(s.data(), 3);
    EXPECT_EQ(s, (std::vector<int16_t>{1, 1, 2, 2, 3, 3}));
}

TEST(AudioChunk, OnlyOpusFrameLengthsWithinTheCaptureBufferAreKept)
{
    // At 48 kHz these are the Opus frame lengths of 2.5, 5, 10, 20, 40 and 60 ms.
    for (int n : {120, 240, 480, 960, 1920, 2880})
        EXPECT_TRUE(chunkSamplesValid(n, true)) << n;
    for (int n : {0, 48, 200, 241, 5120})
        EXPECT_FALSE(chunkSamplesValid(n, true)) << n;
    // Without Opus the length need not be an Opus one: 5040 passes, and only the size of the
    // buffer sets the limit.
    EXPECT_TRUE(chunkSamplesValid(5040, false));
    EXPECT_FALSE(chunkSamplesValid(5280, false));  // beyond the capture buffer

    works w;
    // A bitrate above zero puts the check under the Opus rule, where 200 frames is no valid
    // length. The value is then replaced by 240, and the log names the refused one.
    w.cfg.opusBitrate.store(64000);
    w.remote.audioChunkSamples.store(200);
    LogCapture log;
    checkChunkTime(&w);
    EXPECT_EQ(w.remote.audioChunkSamples.load(), 240);
    EXPECT_TRUE(log.contains("ChunkTime of 200 frames refused"));
}

TEST(AudioChunk, TheCaptureReadsAboutTwentyMillisecondsOfWholeChunksAtATime)
{
    struct Case {
        int chunk, bufferChunks, reads;
    };
    // The aim is 960 frames, 20 ms at 48 kHz: 960 / 240 gives 4 and 960 / 120 gives 8. Little
    // buffering lowers it, as 8 chunks allow only 2 per read. The result stays at least 1, also
    // for 2880 or 5040 frames and for a buffering of 0.
    for (const Case& c : {Case{240, 20, 4}, Case{480, 10, 2}, Case{120, 40, 8}, Case{960, 5, 1},
                          Case{2880, 1, 1}, Case{240, 8, 2}, Case{240, 0, 1}, Case{5040, 20, 1}}) {
        SCOPED_TRACE(std::to_string(c.chunk) + " frames, buffering " + std::to_string(c.bufferChunks));
        works w;
        w.remote.audioChunkSamples.store(c.chunk);
        w.remote.audioBufferChunks.store(c.bufferChunks);
        EXPECT_EQ(captureReadChunks(&w), c.reads);
    }
}

TEST_F(AudioFixture, The21stChunkStartsPlaybackAndRemoteAudioOffCollectsAgain)
{
    playbackReady();
    for (int i = 0; i < 20; ++i)
        chunk();
    // Twenty chunks bring the prebuffer count to 0 but do not start playback. The next chunk finds
    // the count used up and sets playStarted, while the write index moves on by one each time.
    EXPECT_EQ(w->remote.playStarted.load(), 0);
    EXPECT_EQ(w->remote.playPrebuffer.load(), 0);
    EXPECT_EQ(w->remote.playWrite.load(), 20);
    chunk();
    EXPECT_EQ(w->remote.playStarted.load(), 1);
    EXPECT_EQ(w->remote.playWrite.load(), 21);

    // What the parameter message with remoteAudio -1 does: collecting again.
    resetPlaybackCounters(w.get());
    w->remote.playStarted.store(0);
    // The count begins anew instead of going on from the first run, so of the 42 chunks the 21st
    // and the 42nd set the flag.
    for (int i = 0; i < 20; ++i)
        chunk();
    EXPECT_EQ(w->remote.playStarted.load(), 0);
    chunk();
    EXPECT_EQ(w->remote.playStarted.load(), 1);
}

TEST_F(AudioFixture, ChunksAreIgnoredWhileRemoteAudioIsOffOrTheOutputNotReady)
{
    playbackReady();
    params.remoteAudio = -1;
    chunk();
    // Switched on again so that the second chunk can be held back by audioOutReady alone. Each
    // condition is tested with the other one met.
    params.remoteAudio = 1;
    w->remote.audioOutReady.store(0);
    chunk();
    EXPECT_EQ(w->remote.playWrite.load(), 0);
}

TEST_F(AudioFixture, ACorruptOpusPacketIsOneChunkOfSilence)
{
    playbackReady();
    int err = 0;
    w->remote.opusDecoder = opus_decoder_create(48000, 2, &err);
    ASSERT_EQ(err, OPUS_OK);
    w->cfg.opusBitrate.store(64000);
    // calloc left zeros, which would look like decoded silence. The pattern shows which samples
    // were really written.
    for (int i = 0; i < 240 * 200 * 2; ++i)
        w->remote.playRing[i] = 0x5555;
    // A code 3 packet that claims more frames than it carries.
    const uint8_t corrupt[] = {0xFF, 0xFF, 0xFF, 0xFF};
    playClientChunk(w.get(), corrupt, sizeof corrupt);
    // The slot is used up although decoding failed, so a bad packet still takes its 5 ms in the
    // playback order.
    EXPECT_EQ(w->remote.playWrite.load(), 1);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(w->remote.playRing[i], 0) << i;
    EXPECT_EQ(w->remote.playRing[480], 0x5555);  // the next slot untouched
}

TEST_F(AudioFixture, ARawChunkLongerThanItsSlotFillsOnlyItsSlot)
{
    playbackReady();
    // The last slot covers samples 95520 to 95999, the end of the ring. The chunk is 4800 samples,
    // ten slots long, so a copy that was not cut would run past the allocation. The index then
    // wraps from 199 to 0.
    w->remote.playWrite.store(199);
    std::vector<int16_t> raw(4800, 7);
    playClientChunk(w.get(), reinterpret_cast<const uint8_t*>(raw.data()), raw.size() * 2);
    EXPECT_EQ(w->remote.playRing[199 * 480 + 479], 7);
    EXPECT_EQ(w->remote.playWrite.load(), 0);
}

TEST_F(AudioFixture, EnableWriteZeroWhileWaitingForAClientEndsThePlaybackThread)
{
    ShellRecorder shell(0);
    shell.setOutput("lsusb", "1\n");
    std::strcpy(&block.cell[CELL_AUDIO_OUT], "null");
    setSetupCell(&block, CELL_WRITE, '1');
    w->remote.audioStartDelayMs.store(0);
    ASSERT_EQ(StartThreadAudioWrite(w.get()), 0);
    // Waits at most 400 times 5 ms, about two seconds. The assertion after the loop tells
    // readiness from a timeout.
    for (int i = 0; i < 400 && w->remote.audioOutReady.load() != 1; ++i)
        usleep(5000);
    ASSERT_EQ(w->remote.audioOutReady.load(), 1);
    // Cleared only after the thread reported ready, so the test covers an end during the wait for
    // a client and not one during the start.
    setSetupCell(&block, CELL_WRITE, '0');
    // The bounded wait comes before the join, which has no time limit here: a thread that hangs is
    // reported as a failed assertion.
    ASSERT_TRUE(waitThreadEnd(thrScrivi, 2000));
    joinThread(thrScrivi, nullptr);
    EXPECT_NE(log.stderrText().find("th_scrivi END\n"), std::string::npos);
    // The thread releases the ring and the device itself and leaves null pointers, so the
    // fixture's destructor finds nothing to free or close.
    EXPECT_EQ(w->remote.playRing, nullptr);
    EXPECT_EQ(w->remote.playbackPcm.load(), nullptr);
    EXPECT_EQ(ExistError(w.get(), ALARM_AUDIO_WRITE), 0);
}

TEST_F(AudioFixture, AFailedPlaybackDeviceRaisesItsAlarmAndRestartsCleanly)
{
    ShellRecorder shell(0);
    shell.setOutput("lsusb", "1\n");
    setSetupCell(&block, CELL_WRITE, '1');
    std::strcpy(&block.cell[CELL_AUDIO_OUT], "null");
    w->remote.audioStartDelayMs.store(0);
    // Ten rounds: start, lose the sound device while waiting, fail, start again.
    int before = -1;
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        shell.setOutput("lsusb", "1\n");
        // Needed in each round, because the failing thread sets the flag to '0' on its way out, as
        // checked below.
        setSetupCell(&block, CELL_WRITE, '1');
        ASSERT_EQ(StartThreadAudioWrite(w.get()), 0);
        for (int i = 0; i < 400 && w->remote.audioOutReady.load() != 1; ++i)
            usleep(5000);
        ASSERT_EQ(w->remote.audioOutReady.load(), 1);
        verifyAudioVEKForget();
        // The changed answer is what makes the waiting thread fail. The run flag is still '1'
        // here, so this is not a requested end.
        shell.setOutput("lsusb", "0\n");
        ASSERT_TRUE(waitThreadEnd(thrScrivi, 3000));
        joinThread(thrScrivi, nullptr);
        EXPECT_EQ(setupCell(&block, CELL_WRITE), '0');
        EXPECT_EQ(w->remote.remoteError.load(), 1);
        EXPECT_EQ(ExistError(w.get(), ALARM_AUDIO_WRITE), 1);
        EXPECT_EQ(w->remote.playRing, nullptr);
        verifyAudioVEKForget();
        // The first round may leave what ALSA keeps for the process; no round adds more.
        if (round == 0)
            before = openDescriptors();
        // Counted after the join, when the thread can hold nothing open any more. Round 0 supplies
        // the reference, so rounds 1 to 9 are the ones that would show a descriptor left behind by
        // a restart.
        EXPECT_EQ(openDescriptors(), before);
    }
    EXPECT_NE(log.stderrText().find("th_scrivi ERR\n"), std::string::npos);
}

TEST_F(AudioFixture, TheCaptureThreadStartsOnTheDeviceAndEndsWithItsFlag)
{
    ShellRecorder shell(0);
    shell.setOutput("lsusb", "1\n");
    std::strcpy(&block.cell[CELL_AUDIO_IN], "null");
    // The cell holds text. The check of captureChannels after the rounds shows that it arrived as
    // the number 2.
    std::strcpy(&block.cell[CELL_IN_CHANNELS], "2");
    for (int round = 0; round < 10; ++round) {
        SCOPED_TRACE(round);
        setSetupCell(&block, CELL_READ, '1');
        ASSERT_EQ(StartThreadAudioRead(w.get()), 0);
        // For capture the published device handle is the sign of a finished start. The thread sets
        // it back to null when it ends, so the next round cannot mistake an old handle for a new
        // one.
        for (int i = 0; i < 400 && w->remote.capturePcm.load() == nullptr; ++i)
            usleep(5000);
        ASSERT_NE(w->remote.capturePcm.load(), nullptr);
        setSetupCell(&block, CELL_READ, '0');
        ASSERT_TRUE(waitThreadEnd(thrLeggi, 3000));
        joinThread(thrLeggi, nullptr);
        EXPECT_EQ(w->remote.capturePcm.load(), nullptr);
    }
    EXPECT_EQ(w->remote.captureChannels.load(), 2);
    EXPECT_NE(log.stderrText().find("th_leggi END\n"), std::string::npos);
    // Ten requested ends raise no alarm, in contrast to the lost device in the playback test.
    EXPECT_EQ(ExistError(w.get(), ALARM_AUDIO_READ), 0);
}
