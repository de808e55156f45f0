// The capture thread on the simulated root's sound card, in this process: the card wakes
// the handler for several chunks at a time, and the client still receives every chunk as
// its own whole "SO" frame, the recording's samples in order with none lost or repeated.
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "remote/audio.h"
#include "remote/wsclient.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWavFrames = 48000;

// One second of mono samples that never repeat within it: sample i is i - 24000.
int16_t rampAt(long i)
{
    return static_cast<int16_t>(i % kWavFrames - kWavFrames / 2);
}

void writeRamp(const std::string& path)
{
    std::string s = "RIFF";
    auto put = [&](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            s.push_back(static_cast<char>(v >> (8 * i)));
    };
    put(36 + kWavFrames * 2, 4);
    s += "WAVEfmt ";
    put(16, 4);
    put(1, 2);
    put(1, 2);
    put(48000, 4);
    put(48000 * 2, 4);
    put(2, 2);
    put(16, 2);
    s += "data";
    put(kWavFrames * 2, 4);
    for (int i = 0; i < kWavFrames; ++i)
        put(static_cast<uint16_t>(rampAt(i)), 2);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << s;
}

} // namespace

TEST(CaptureCard, EveryChunkOfTheRecordingArrivesWholeAndInOrder)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    writeRamp(root.at("/var/audio/capture.wav"));
    setInstallRoot(root.path());
    LogCapture log;
    ShellRecorder shell(0);
    shell.setOutput("lsusb", "1\n");
    SenderFixture client;
    works* w = client.w.get();
    Kovasetup block{};
    w->setup = &block;
    w->running.store(1);
    w->remote.audioChunkSamples.store(240);
    w->remote.audioBufferChunks.store(20);
    w->remote.audioSampleFormat.store(SND_PCM_FORMAT_S16_LE);
    w->remote.audioSampleRate.store(48000);
    w->cfg.opusBitrate.store(0);  // raw samples, so that each one can be followed
    std::strcpy(&block.cell[CELL_AUDIO_IN], "simcapture");
    std::strcpy(&block.cell[CELL_IN_CHANNELS], "1");
    setSetupCell(&block, CELL_READ, '1');
    ASSERT_EQ(StartThreadAudioRead(w), 0);

    // Half a second of sound: many wake-ups of the card, each with several chunks. The
    // frames keep coming, so the socket is read as it fills rather than drained.
    std::vector<uint8_t> stream;
    waitFor(
        [&] {
            pollfd pfd{client.peer, POLLIN, 0};
            uint8_t buf[65536];
            ssize_t r;
            if (::poll(&pfd, 1, 0) > 0 && (r = ::read(client.peer, buf, sizeof buf)) > 0)
                stream.insert(stream.end(), buf, buf + r);
            return stream.size() >= 100 * 970;
        },
        30000, 1);
    setSetupCell(&block, CELL_READ, '0');
    EXPECT_TRUE(waitThreadEnd(thrLeggi, 20000));
    joinThread(thrLeggi, nullptr);
    setInstallRoot("");
    // What was sent before the thread ended.
    const std::vector<uint8_t> rest = client.drain(50);
    stream.insert(stream.end(), rest.begin(), rest.end());
    ASSERT_GE(stream.size(), 100u * 970) << log.stderrText();

    std::vector<std::vector<uint8_t>> frames;
    ASSERT_TRUE(splitFrames(stream, frames));
    long expect = -1;  // the recording's frame the next sample must be
    for (std::size_t k = 0; k < frames.size(); ++k) {
        SCOPED_TRACE(k);
        const std::vector<uint8_t>& f = frames[k];
        ASSERT_EQ(f.size(), 970u);
        ASSERT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 10),
                  (std::vector<uint8_t>{0x82, 126, 0x03, 0xC6, 'S', 'O', 0, 0, 0x03, 0xC0}));
        for (int i = 0; i < 240; ++i) {
            int16_t left, right;
            std::memcpy(&left, f.data() + 10 + 4 * i, 2);
            std::memcpy(&right, f.data() + 12 + 4 * i, 2);
            ASSERT_EQ(left, right) << "frame " << i;
            if (expect < 0)
                expect = left + kWavFrames / 2;
            ASSERT_EQ(left, rampAt(expect)) << "frame " << i;
            expect = (expect + 1) % kWavFrames;
        }
    }
    EXPECT_EQ(log.stderrText().find("th_leggi ERR"), std::string::npos) << log.stderrText();
}
