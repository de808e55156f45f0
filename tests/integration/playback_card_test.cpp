// The playback thread on the simulated root's sound card, in this process: the card plays
// the client's samples once each and in order from the first, and a client whose chunks
// arrive faster than the card plays them overwrites ring slots the card has just played,
// again and again, and the card still plays the client's own samples.
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/trxparams.h"
#include "platform/log.h"
#include "platform/root.h"
#include "remote/audio.h"
#include "remote/playback.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// The playback thread ready for a client's raw 5 ms chunks, 100 ms of buffering.
class PlaybackCard : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.laidOut());
        setInstallRoot(root.path());
        w->setup = &block;
        w->running.store(1);
        w->trx.serMut = &serMut;
        w->trx.paramBlock = &params;
        params.remoteAudio = 1;
        w->remote.audioChunkSamples.store(240);
        w->remote.audioBufferChunks.store(20);
        w->remote.audioSampleFormat.store(SND_PCM_FORMAT_S16_LE);
        w->remote.audioSampleRate.store(48000);
        w->remote.audioStartDelayMs.store(0);
        w->cfg.audioBuffers.store(20);
        w->remote.wsAuthorized.store(1);
        std::strcpy(&block.cell[CELL_AUDIO_OUT], "simplayback");
        setSetupCell(&block, CELL_WRITE, '1');
        ASSERT_EQ(StartThreadAudioWrite(w.get()), 0);
        ASSERT_TRUE(waitFor([&] { return w->remote.audioOutReady.load() == 1; }, 30000)) << log.stderrText();
        resetPlaybackCounters(w.get());
    }
    void TearDown() override
    {
        setSetupCell(&block, CELL_WRITE, '0');
        EXPECT_TRUE(waitThreadEnd(thrScrivi, 20000));
        joinThread(thrScrivi, nullptr);
        setInstallRoot("");
        EXPECT_EQ(log.stderrText().find("th_scrivi ERR"), std::string::npos) << log.stderrText();
    }
    void send(const std::vector<int16_t>& chunk)
    {
        playClientChunk(w.get(), reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size() * 2);
    }
    // The samples the card has played so far.
    std::vector<int16_t> played() const
    {
        const std::string wav = readFile(playedFile);
        std::vector<int16_t> out(wav.size() > 44 ? (wav.size() - 44) / 2 : 0);
        if (!out.empty())
            std::memcpy(out.data(), wav.data() + 44, out.size() * 2);
        return out;
    }

    SimRoot root;
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup block{};
    TrxParams params{};
    std::mutex serMut;
    const std::string playedFile = root.at("/var/audio/playback.wav");
};

} // namespace

// 120 chunks of a count (every frame one more than the last, left and right alike) in the
// ring at once: after the silence of the collecting, the card plays the count from its
// first frame on, each frame once.
TEST_F(PlaybackCard, TheClientsFramesArePlayedOnceEachInOrderFromTheFirst)
{
    constexpr int kChunks = 120;
    int16_t next = 1;
    for (int c = 0; c < kChunks; ++c) {
        std::vector<int16_t> chunk(240 * 2);
        for (int f = 0; f < 240; ++f, ++next)
            chunk[2 * f] = chunk[2 * f + 1] = next;
        send(chunk);
    }
    ASSERT_TRUE(waitFor([&] { return played().size() >= 2u * 240 * kChunks; }, 30000, 20)) << log.stderrText();
    const std::vector<int16_t> got = played();
    std::size_t at = 0;
    while (at < got.size() && got[at] == 0)
        ++at;
    ASSERT_LT(at + 2u * 240 * kChunks, got.size() + 1);
    for (int f = 0; f < 240 * kChunks; ++f) {
        ASSERT_EQ(got[at + 2 * f], f + 1) << "frame " << f;
        ASSERT_EQ(got[at + 2 * f + 1], f + 1) << "frame " << f;
    }
}

// Five chunks (25 ms of sound) each millisecond: the writer laps the card's reader every
// quarter of a second or so.
TEST_F(PlaybackCard, AClientOverrunningTheRingIsPlayedAsItsOwnSamples)
{
    constexpr int16_t kValue = 1234;
    std::atomic<bool> stop{false};
    std::thread client([&] {
        const std::vector<int16_t> chunk(240 * 2, kValue);
        while (!stop.load()) {
            for (int i = 0; i < 5; ++i)
                send(chunk);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    // One second of sound played: the ring's length, lapped a few times.
    const bool playedASecond = waitFor([&] { return played().size() >= 48000u * 2; }, 30000, 20);
    stop.store(true);
    client.join();
    ASSERT_TRUE(playedASecond) << log.stderrText();

    // Silence until the ring was collected, then nothing but the client's samples.
    std::size_t mine = 0, other = 0;
    for (int16_t v : played()) {
        mine += v == kValue;
        other += v != kValue && v != 0;
    }
    EXPECT_EQ(other, 0u);
    EXPECT_GT(mine, 48000u);
}
