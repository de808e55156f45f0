// The simulated root's sound card as a program sees it through the root's ALSA
// configuration: its input is paced by the clock and loops the recording sample for
// sample, its output lands in the playback file as played and grows across openings,
// and a program that falls behind gets an overrun or an underrun, as from a real card.
#include "platform/pcm.h"
#include "platform/root.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct SoundCard : ::testing::Test {
    SimRoot root;
    SoundCard() { setInstallRoot(root.path()); }
    ~SoundCard() override { setInstallRoot(""); }

    // Opens `name` at 48 kHz, 16 bits, `channels`, with a buffer of about `bufferFrames`.
    snd_pcm_t* open(const char* name, snd_pcm_stream_t stream, unsigned channels, snd_pcm_uframes_t bufferFrames)
    {
        snd_pcm_t* pcm = nullptr;
        if (pcmOpen(&pcm, name, stream, 0) < 0)
            return nullptr;
        snd_pcm_hw_params_t* hw;
        snd_pcm_hw_params_alloca(&hw);
        unsigned rate = 48000;
        if (snd_pcm_hw_params_any(pcm, hw) < 0 ||
            snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
            snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16_LE) < 0 ||
            snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, nullptr) < 0 ||
            snd_pcm_hw_params_set_channels(pcm, hw, channels) < 0 ||
            snd_pcm_hw_params_set_buffer_size_near(pcm, hw, &bufferFrames) < 0 || snd_pcm_hw_params(pcm, hw) < 0) {
            snd_pcm_close(pcm);
            return nullptr;
        }
        return pcm;
    }
};

std::vector<int16_t> samplesOf(const std::string& bytes, std::size_t from)
{
    std::vector<int16_t> s((bytes.size() - from) / 2);
    std::memcpy(s.data(), bytes.data() + from, s.size() * 2);
    return s;
}

uint32_t le32At(const std::string& b, std::size_t at)
{
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

} // namespace

TEST_F(SoundCard, TheInputLoopsItsRecordingAtTheCardsPace)
{
    ASSERT_TRUE(root.laidOut());
    const std::vector<int16_t> wav = samplesOf(readFile(root.at("/var/audio/capture.wav")), 44);
    ASSERT_EQ(wav.size(), 48000u);
    snd_pcm_t* pcm = open("simcapture", SND_PCM_STREAM_CAPTURE, 2, 48000);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    // 1.25 s in 10 ms reads: past the end of the recording, which starts again.
    std::vector<int16_t> got;
    std::vector<int16_t> chunk(480 * 2);
    while (got.size() < 60000 * 2) {
        snd_pcm_sframes_t n = snd_pcm_readi(pcm, chunk.data(), 480);
        ASSERT_EQ(n, 480) << snd_strerror(static_cast<int>(n));
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    // No faster than the clock (a loaded machine only makes it slower).
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200));
    snd_pcm_close(pcm);
    for (std::size_t i = 0; i < got.size() / 2; ++i) {
        ASSERT_EQ(got[2 * i], wav[i % wav.size()]) << i;
        ASSERT_EQ(got[2 * i + 1], wav[i % wav.size()]) << i;
    }
}

TEST_F(SoundCard, AnInputNotReadInTimeOverrunsAndStartsAgainAfterPrepare)
{
    ASSERT_TRUE(root.laidOut());
    snd_pcm_t* pcm = open("simcapture", SND_PCM_STREAM_CAPTURE, 1, 4800);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // three buffers' time
    std::vector<int16_t> chunk(480);
    EXPECT_EQ(snd_pcm_readi(pcm, chunk.data(), 480), -EPIPE);
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    ASSERT_EQ(snd_pcm_start(pcm), 0);
    EXPECT_EQ(snd_pcm_readi(pcm, chunk.data(), 480), 480);
    snd_pcm_close(pcm);
}

TEST_F(SoundCard, TheOutputLandsInThePlaybackFileAndARunDryIsAnUnderrun)
{
    ASSERT_TRUE(root.laidOut());
    const std::string file = root.at("/var/audio/playback.wav");
    std::vector<int16_t> sent;
    auto block = [&](int frames, int16_t base) {
        std::vector<int16_t> b(static_cast<std::size_t>(frames) * 2);
        for (std::size_t i = 0; i < b.size(); ++i)
            b[i] = static_cast<int16_t>(base + static_cast<int16_t>(i % 1000));
        return b;
    };
    snd_pcm_t* pcm = open("simplayback", SND_PCM_STREAM_PLAYBACK, 2, 3840);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    std::vector<int16_t> first = block(2400, 1);
    ASSERT_EQ(snd_pcm_writei(pcm, first.data(), 2400), 2400);  // starts the card
    sent.insert(sent.end(), first.begin(), first.end());
    // 50 ms were given; after 300 ms the card has run dry.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::vector<int16_t> second = block(960, 2000);
    EXPECT_EQ(snd_pcm_writei(pcm, second.data(), 960), -EPIPE);
    EXPECT_EQ(samplesOf(readFile(file), 44), sent) << "what the card played before it ran dry";
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    ASSERT_EQ(snd_pcm_writei(pcm, second.data(), 960), 960);
    sent.insert(sent.end(), second.begin(), second.end());
    ASSERT_EQ(snd_pcm_drain(pcm), 0);
    snd_pcm_close(pcm);

    // A second opening appends, and the header counts both.
    pcm = open("simplayback", SND_PCM_STREAM_PLAYBACK, 2, 3840);
    ASSERT_NE(pcm, nullptr);
    ASSERT_EQ(snd_pcm_prepare(pcm), 0);
    std::vector<int16_t> third = block(480, 3000);
    ASSERT_EQ(snd_pcm_writei(pcm, third.data(), 480), 480);
    ASSERT_EQ(snd_pcm_drain(pcm), 0);
    snd_pcm_close(pcm);
    sent.insert(sent.end(), third.begin(), third.end());

    const std::string bytes = readFile(file);
    EXPECT_EQ(samplesOf(bytes, 44), sent);
    EXPECT_EQ(bytes.substr(0, 4), "RIFF");
    EXPECT_EQ(le32At(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(le32At(bytes, 40), bytes.size() - 44);
    EXPECT_EQ(le32At(bytes, 24), 48000u);
}
