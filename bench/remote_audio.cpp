// Remote audio on the simulated root's sound card, which is paced by the clock like a real
// card: the processor time of the whole process per second of audio (each iteration
// streams one second; the client that takes the frames is a process of its own) for
// capture, Opus encoding and sending, and for client chunks
// decoded into the ring and played; and the delay from a client chunk to the moment the
// card plays it, with Opus and with raw samples (the station's own part: no coder's
// look-ahead in it). Chunk times: 5 ms (the record's default) and 10 ms (the settings
// file's). The yardstick of the send path is libopus alone coding the same second of the
// card's tone in the same chunks, the one of the delay the buffering setting (100 ms);
// the ratios are printed after the table.
#include "localclient.h"

#include "core/setupblock.h"
#include "core/threads.h"
#include "links/trxparams.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "remote/audio.h"
#include "remote/codec.h"
#include "remote/playback.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <benchmark/benchmark.h>
#include <alsa/asoundlib.h>
#include <opus/opus.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The station's record set up for both audio threads on the simulated card, with an
// authorised client; the threads are stopped and joined at the end.
struct AudioRig {
    LocalClient c{true};
    SimRoot root;
    Kovasetup block{};
    TrxParams params{};
    std::mutex serMut;
    LogCapture log;
    ShellRecorder shell{0};
    works* w = c.w.get();
    int frames;

    explicit AudioRig(int chunkFrames, bool opus = true) : frames(chunkFrames)
    {
        if (!root.laidOut())
            std::abort();
        setInstallRoot(root.path());
        shell.setOutput("lsusb", "1\n");
        w->setup = &block;
        w->running.store(1);
        w->trx.serMut = &serMut;
        w->trx.paramBlock = &params;
        params.remoteAudio = 1;
        w->remote.audioChunkSamples.store(chunkFrames);
        w->remote.audioBufferChunks.store(4800 / chunkFrames);  // BufferingTime 100 ms
        w->remote.audioSampleFormat.store(SND_PCM_FORMAT_S16_LE);
        w->remote.audioSampleRate.store(48000);
        w->remote.audioStartDelayMs.store(0);
        w->cfg.audioBuffers.store(20);
        w->cfg.opusBitrate.store(opus ? 64000 : 0);
        createOpusCoders(w);
        std::strcpy(&block.cell[CELL_AUDIO_IN], "simcapture");
        std::strcpy(&block.cell[CELL_IN_CHANNELS], "1");
        std::strcpy(&block.cell[CELL_AUDIO_OUT], "simplayback");
    }
    ~AudioRig()
    {
        setSetupCell(&block, CELL_READ, '0');
        setSetupCell(&block, CELL_WRITE, '0');
        waitThreadEnd(thrLeggi, 5000);
        joinThread(thrLeggi, nullptr);
        waitThreadEnd(thrScrivi, 5000);
        joinThread(thrScrivi, nullptr);
        destroyOpusCoders(w);
        w->trx.paramBlock = nullptr;
        setInstallRoot("");
    }

    // Playback set up and waiting for the client's chunks.
    void playbackReady()
    {
        setSetupCell(&block, CELL_WRITE, '1');
        StartThreadAudioWrite(w);
        if (!waitFor([&] { return w->remote.audioOutReady.load() == 1; }, 10000))
            std::abort();
        resetPlaybackCounters(w);
        w->remote.playStarted.store(0);
    }
};

// One chunk of a 600 Hz tone (level 0: silence) as the client codes it: an Opus packet,
// or with `opus` false its raw samples.
class ClientCoder {
public:
    explicit ClientCoder(int frames, bool opus = true)
        : frames_(frames), opus_(opus), pcm_(static_cast<std::size_t>(frames) * 2)
    {
        int err = 0;
        enc_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
        opus_encoder_ctl(enc_, OPUS_SET_BITRATE(64000));
    }
    ~ClientCoder() { opus_encoder_destroy(enc_); }
    const std::vector<uint8_t>& chunk(double level)
    {
        for (int i = 0; i < frames_; ++i) {
            pcm_[2 * i] = pcm_[2 * i + 1] = static_cast<int16_t>(std::lround(level * std::sin(phase_)));
            phase_ = std::fmod(phase_ + 2 * M_PI * 600 / 48000, 2 * M_PI);
        }
        if (!opus_) {
            const auto* bytes = reinterpret_cast<const uint8_t*>(pcm_.data());
            packet_.assign(bytes, bytes + pcm_.size() * 2);
            return packet_;
        }
        packet_.resize(1500);
        int n = opus_encode(enc_, pcm_.data(), frames_, packet_.data(), static_cast<opus_int32>(packet_.size()));
        packet_.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
        return packet_;
    }

private:
    OpusEncoder* enc_ = nullptr;
    int frames_;
    bool opus_;
    double phase_ = 0;
    std::vector<int16_t> pcm_;
    std::vector<uint8_t> packet_;
};

// Sends the client's chunks one chunk time apart until `end`, the tone's level chosen by
// `level()` for each.
template <class Level>
void feedUntil(AudioRig& rig, ClientCoder& coder, Clock::time_point& next, Clock::time_point end, Level level)
{
    const auto step = std::chrono::microseconds(rig.frames * 1000 / 48);
    while (next < end) {
        const auto& p = coder.chunk(level());
        playClientChunk(rig.w, p.data(), p.size());
        next += step;
        std::this_thread::sleep_until(next);
    }
}

// Both audio directions at 5 and 10 ms chunks: the process's processor time over a real
// second of audio, three seconds each.
void perAudioSecond(benchmark::internal::Benchmark* b)
{
    b->Arg(240)->Arg(480)->MeasureProcessCPUTime()->UseRealTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

void BM_CaptureEncodeSendPerAudioSecond(benchmark::State& state)
{
    AudioRig rig(static_cast<int>(state.range(0)));
    setSetupCell(&rig.block, CELL_READ, '1');
    StartThreadAudioRead(rig.w);
    if (!waitFor([&] { return rig.c.received->load() > 0; }, 10000))
        std::abort();
    const uint64_t before = rig.c.received->load();
    for (auto _ : state)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    state.counters["SO_bytes_per_s"] =
        benchmark::Counter(static_cast<double>(rig.c.received->load() - before), benchmark::Counter::kIsRate);
}
// Three runs each, as for the yardstick below: the ratio takes the lowest of each.
BENCHMARK(BM_CaptureEncodeSendPerAudioSecond)->Apply(perAudioSecond)->Repetitions(3);

// The floor of the send path: one second of the simulated card's input (its 1 kHz tone at
// the same level, mono spread to stereo) coded chunk by chunk by an encoder made as the
// station makes its own, and nothing else. The first argument is the chunk; the second,
// when not 0, has the coding woken every that many frames as the card wakes the capture
// (a coder that starts cold each time, the part of the cost that being woken adds).
void BM_OpusEncodeAlonePerAudioSecond(benchmark::State& state)
{
    const int frames = static_cast<int>(state.range(0));
    const int wakeFrames = static_cast<int>(state.range(1));
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    if (err != OPUS_OK)
        std::abort();
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
    std::vector<int16_t> second(48000 * 2);
    for (int i = 0; i < 48000; ++i)
        second[2 * i] = second[2 * i + 1] =
            static_cast<int16_t>(std::lround(8000.0 * std::sin(2 * M_PI * 1000.0 * i / 48000)));
    std::vector<uint8_t> packet(static_cast<std::size_t>(frames) * 4);
    uint64_t bytes = 0;
    auto next = Clock::now();
    for (auto _ : state) {
        for (int at = 0; at + frames <= 48000; at += frames) {
            if (wakeFrames > 0 && at % wakeFrames == 0) {
                next += std::chrono::microseconds(wakeFrames * 1000 / 48);
                std::this_thread::sleep_until(next);
            }
            int n = opus_encode(enc, second.data() + 2 * at, frames, packet.data(),
                                static_cast<opus_int32>(packet.size()));
            benchmark::DoNotOptimize(n);
            bytes += n > 0 ? static_cast<uint64_t>(n) : 0;
        }
    }
    state.counters["opus_bytes_per_s"] =
        benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
    opus_encoder_destroy(enc);
}
BENCHMARK(BM_OpusEncodeAlonePerAudioSecond)
    ->Args({240, 0})
    ->Args({480, 0})
    ->Args({240, kCaptureReadFrames})
    ->Args({480, kCaptureReadFrames})
    ->MeasureProcessCPUTime()
    ->Iterations(3)
    ->Repetitions(3)
    ->Unit(benchmark::kMillisecond);

void BM_DecodePlayPerAudioSecond(benchmark::State& state)
{
    AudioRig rig(static_cast<int>(state.range(0)));
    ClientCoder coder(rig.frames);
    rig.playbackReady();
    auto next = Clock::now();
    feedUntil(rig, coder, next, next + std::chrono::milliseconds(500), [] { return 8000.0; });
    for (auto _ : state)
        feedUntil(rig, coder, next, Clock::now() + std::chrono::seconds(1), [] { return 8000.0; });
    state.counters["played"] = rig.w->remote.playStarted.load();
}
BENCHMARK(BM_DecodePlayPerAudioSecond)->Apply(perAudioSecond);

// True when the card's playback file holds a loud sample past byte `from`; `from` moves
// past what was read (whole frames only).
bool heardLoud(const std::string& file, std::size_t& from)
{
    std::ifstream in(file, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t whole = bytes.size() - bytes.size() % 4;
    for (std::size_t i = 0; i < whole; i += 4) {
        int16_t v = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8);
        if (v > 2000 || v < -2000) {
            from += i + 4;
            return true;
        }
    }
    from += whole;
    return false;
}

// Silence streams; each iteration sends one chunk of tone and times it until the card
// plays it (the file is looked at every millisecond).
// The second argument is 1 for Opus, 0 for raw samples.
void BM_ClientChunkToPlayedDelay(benchmark::State& state)
{
    AudioRig rig(static_cast<int>(state.range(0)), state.range(1) != 0);
    ClientCoder coder(rig.frames, state.range(1) != 0);
    rig.playbackReady();
    const std::string played = rig.root.at("/var/audio/playback.wav");
    const auto step = std::chrono::microseconds(rig.frames * 1000 / 48);
    auto next = Clock::now();
    feedUntil(rig, coder, next, next + std::chrono::seconds(1), [] { return 0.0; });
    std::size_t seen = readFile(played).size();
    seen -= (seen - 44) % 4;
    for (auto _ : state) {
        const auto& tone = coder.chunk(8000.0);
        std::this_thread::sleep_until(next);
        const auto t0 = Clock::now();
        playClientChunk(rig.w, tone.data(), tone.size());
        next += step;
        bool heard = false;
        while (!heard && Clock::now() < t0 + std::chrono::seconds(3)) {
            if (Clock::now() >= next) {
                const auto& quiet = coder.chunk(0.0);
                playClientChunk(rig.w, quiet.data(), quiet.size());
                next += step;
            }
            heard = heardLoud(played, seen);
            if (!heard)
                std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - t0).count());
        // The rest of the tone goes by before the next one.
        feedUntil(rig, coder, next, Clock::now() + std::chrono::milliseconds(300), [] { return 0.0; });
        const std::size_t size = readFile(played).size();
        seen = size - (size - 44) % 4;
    }
}
BENCHMARK(BM_ClientChunkToPlayedDelay)
    ->Args({240, 1})
    ->Args({480, 1})
    ->Args({240, 0})
    ->Args({480, 0})
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

// Keeps each benchmark's processor time per iteration (the lowest over repetitions: on a
// shared machine other programs only ever add time) so the ratios follow the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so the ratio lines stay greppable in a log.
    RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration)
                continue;
            const std::string name = r.run_name.function_name + "/" + r.run_name.args;
            const double t = r.GetAdjustedCPUTime();
            if (!cpu.count(name) || t < cpu[name])
                cpu[name] = t;
            real[name] = r.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> cpu;
    std::map<std::string, double> real;
};

} // namespace

int main(int argc, char** argv)
{
    // The simulated root comes from hfamp-sim beside this program.
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!std::getenv("HFAMP_BUILD_DIR") && !ec)
        setenv("HFAMP_BUILD_DIR", self.parent_path().c_str(), 1);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const std::string woken = "/" + std::to_string(kCaptureReadFrames);
    for (const char* chunk : {"240", "480"}) {
        const std::string send = std::string("BM_CaptureEncodeSendPerAudioSecond/") + chunk;
        const std::string alone = std::string("BM_OpusEncodeAlonePerAudioSecond/") + chunk + "/0";
        const std::string paced = std::string("BM_OpusEncodeAlonePerAudioSecond/") + chunk + woken;
        if (!reporter.cpu.count(send) || !reporter.cpu.count(alone) || reporter.cpu[alone] <= 0)
            continue;
        std::printf("Opus send path, %s-frame chunks: %.2f ms per audio second, libopus alone %.2f ms, "
                    "ratio %.2f (goal 2)",
                    chunk, reporter.cpu[send], reporter.cpu[alone], reporter.cpu[send] / reporter.cpu[alone]);
        if (reporter.cpu.count(paced) && reporter.cpu[paced] > 0)
            std::printf("; libopus alone woken at the capture's pace %.2f ms, ratio %.2f", reporter.cpu[paced],
                        reporter.cpu[send] / reporter.cpu[paced]);
        std::printf("\n");
    }
    // The client's own coder adds its look-ahead to the Opus delay; raw samples show the
    // station's part alone.
    int err = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
    opus_int32 lookahead = 0;
    if (enc)
        opus_encoder_ctl(enc, OPUS_GET_LOOKAHEAD(&lookahead));
    opus_encoder_destroy(enc);
    constexpr double kBufferingMs = 100.0;
    for (const char* chunk : {"240", "480"}) {
        const std::string opus = std::string("BM_ClientChunkToPlayedDelay/") + chunk + "/1";
        const std::string raw = std::string("BM_ClientChunkToPlayedDelay/") + chunk + "/0";
        if (!reporter.real.count(opus) || !reporter.real.count(raw))
            continue;
        std::printf("Client chunk to played, %s-frame chunks: raw %.1f ms, Opus %.1f ms (the client's coder "
                    "looks %.1f ms ahead), buffering %.0f ms, ratio %.2f raw, %.2f Opus less its look-ahead "
                    "(goal 1; the card records a period, 4 ms, as it ends)\n",
                    chunk, reporter.real[raw], reporter.real[opus], lookahead / 48.0, kBufferingMs,
                    reporter.real[raw] / kBufferingMs, (reporter.real[opus] - lookahead / 48.0) / kBufferingMs);
    }
    benchmark::Shutdown();
    return 0;
}
