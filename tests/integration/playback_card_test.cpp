// The playback thread on the simulated root's sound card, in this process: a client whose
// chunks arrive faster than the card plays them overwrites ring slots the card has just
// played, again and again, and the card still plays the client's own samples.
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

TEST(PlaybackCard, AClientOverrunningTheRingIsPlayedAsItsOwnSamples)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    setInstallRoot(root.path());
    LogCapture log;
    auto w = std::make_unique<works>();
    Kovasetup block{};
    TrxParams params{};
    std::mutex serMut;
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
    EXPECT_TRUE(waitFor([&] { return w->remote.audioOutReady.load() == 1; }, 30000)) << log.stderrText();
    resetPlaybackCounters(w.get());

    // Five chunks (25 ms of sound) each millisecond: the writer laps the card's reader
    // every quarter of a second or so.
    constexpr int16_t kValue = 1234;
    std::atomic<bool> stop{false};
    std::thread client([&] {
        const std::vector<int16_t> chunk(240 * 2, kValue);
        while (!stop.load()) {
            for (int i = 0; i < 5; ++i)
                playClientChunk(w.get(), reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size() * 2);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    const std::string played = root.at("/var/audio/playback.wav");
    // One second of sound played: the ring's length, lapped a few times.
    const bool playedASecond =
        waitFor([&] { return readFile(played).size() >= 44 + 48000 * 4; }, 30000, 20);
    stop.store(true);
    client.join();
    setSetupCell(&block, CELL_WRITE, '0');
    EXPECT_TRUE(waitThreadEnd(thrScrivi, 20000));
    joinThread(thrScrivi, nullptr);
    setInstallRoot("");
    ASSERT_TRUE(playedASecond) << log.stderrText();

    // Silence until the ring was collected, then nothing but the client's samples.
    const std::string wav = readFile(played);
    std::size_t mine = 0, other = 0;
    for (std::size_t at = 44; at + 2 <= wav.size(); at += 2) {
        int16_t v;
        std::memcpy(&v, wav.data() + at, 2);
        mine += v == kValue;
        other += v != kValue && v != 0;
    }
    EXPECT_EQ(other, 0u);
    EXPECT_GT(mine, 48000u);
    EXPECT_EQ(log.stderrText().find("th_scrivi ERR"), std::string::npos) << log.stderrText();
}
