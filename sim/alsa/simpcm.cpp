// The simulated root's sound device: an ALSA PCM type ("hfampsim", loaded from the
// root's etc/asound.conf) paced by the clock the way a USB sound card is paced by its
// crystal. Capture plays a WAV file in a loop; playback writes what the device plays
// into a WAV file, at the moment it is played (not when the program hands it over), so
// the file holds what a listener at the speaker would have heard, and when.
//
//   pcm.NAME { type hfampsim  infile "IN.wav" }     capture (16-bit PCM, 48 kHz, 1 or 2 channels)
//   pcm.NAME { type hfampsim  file "OUT.wav" }      playback (appended to; 16-bit PCM WAV)
//   refuse "start"                                   (either) a card whose stream opens and
//                                                    takes its parameters but never starts
//
// A program that falls behind gets what a real card gives it: an overrun on capture, an
// underrun on playback (both as -EPIPE), after which it prepares the device again.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <fcntl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Simulates a 48 kHz sound card as an ALSA ioplug device whose position follows the monotonic
// clock. The open function at the end builds a SimPcm, attaches the callbacks and narrows the
// accepted formats; hw_params must then run before the first transfer, because it sizes the ring.
// Transfers count frames in `moved`, while advance() brings `hw` up to the present and writes
// played frames out. The gap between the two counts decides the room left, the poll result and an
// overrun or underrun, and the callbacks hold the SimPcm mutex while they use them.
constexpr unsigned kRate = 48000;
constexpr unsigned kWavHeader = 44;

// The monotonic clock keeps the device's pace steady when the system's time of day is set.
uint64_t nowNs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t v) { for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i)); }
void put16(uint8_t* p, uint16_t v) { p[0] = static_cast<uint8_t>(v); p[1] = static_cast<uint8_t>(v >> 8); }

void wavHeader(uint8_t* h, unsigned channels, uint32_t dataBytes)
{
    std::memcpy(h, "RIFF", 4);
    // The RIFF length leaves out its own first 8 bytes: 44 - 8 = 36 plus the data. For 1920 data
    // bytes the two length fields hold 1956 and 1920.
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);
    put16(h + 20, 1);
    put16(h + 22, static_cast<uint16_t>(channels));
    put32(h + 24, kRate);
    put32(h + 28, kRate * channels * 2);
    put16(h + 32, static_cast<uint16_t>(channels * 2));
    put16(h + 34, 16);
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

// A 16-bit PCM WAV file at 48 kHz, read whole: false with `why` set otherwise.
bool loadWav(const std::string& path, std::vector<int16_t>& samples, unsigned& channels, std::string& why)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> all;
    uint8_t buf[65536];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0)
        all.insert(all.end(), buf, buf + n);
    ::close(fd);
    if (all.size() < 12 || std::memcmp(all.data(), "RIFF", 4) || std::memcmp(all.data() + 8, "WAVE", 4)) {
        why = "not a WAV file";
        return false;
    }
    bool haveFmt = false;
    // Walks the chunks, each an 8-byte header and a body, and stops when fewer than 8 bytes
    // remain.
    for (std::size_t at = 12; at + 8 <= all.size();) {
        const uint8_t* c = all.data() + at;
        const std::size_t len = le32(c + 4);
        const std::size_t body = at + 8;
        // Compared with the bytes left in the file, so the reads below stay inside the buffer.
        if (len > all.size() - body) {
            why = "truncated WAV chunk";
            return false;
        }
        // The offsets count from the chunk header: 8 is the format tag (1 is PCM), 10 the
        // channels, 12 the rate, 22 the bits per sample.
        if (!std::memcmp(c, "fmt ", 4) && len >= 16) {
            channels = le16(c + 10);
            if (le16(c + 8) != 1 || le16(c + 22) != 16 || le32(c + 12) != kRate || channels < 1 || channels > 2) {
                why = "not 16-bit PCM at 48000 Hz in 1 or 2 channels";
                return false;
            }
            haveFmt = true;
        } else if (!std::memcmp(c, "data", 4) && haveFmt) {
            // A partial last frame is dropped: 1003 bytes in stereo give 250 frames. Zero frames
            // are refused because simTransfer takes its loop position modulo the frame count.
            const std::size_t frames = len / (2 * channels);
            if (frames == 0) {
                why = "no samples";
                return false;
            }
            samples.resize(frames * channels);
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = static_cast<int16_t>(le16(all.data() + body + 2 * i));
            return true;
        }
        // Chunks are padded to an even length: a 5-byte body at offset 20 puts the next header at
        // 26.
        at = body + len + (len & 1);
    }
    why = "no format and data chunks";
    return false;
}

struct SimPcm {
    snd_pcm_ioplug_t io{};
    std::mutex m;
    int timerFd = -1;
    std::string path;

    bool refuseStart = false;    // every start fails, as a card in trouble does

    // The device clock: `hw` frames played or captured since the last prepare.
    bool running = false;
    uint64_t startNs = 0, hwAtStart = 0, hw = 0;
    // On playback `hw` never passes `moved`, and the difference is what is still queued. On
    // capture `moved` trails `hw`, and the difference is what waits to be read.
    uint64_t moved = 0;          // frames handed over by the program since the last prepare
    snd_pcm_uframes_t boundary = 0, availMin = 1;

    // Capture: the looped recording.
    std::vector<int16_t> wav;
    unsigned wavChannels = 1;
    // Next recording frame to hand out. It moves with the frames transferred, not with the clock,
    // and simPrepare leaves it alone, so the recording goes on after an overrun where it stopped.
    std::size_t wavFrame = 0;

    // Playback: frames written but not yet played, by absolute frame modulo the buffer.
    std::vector<uint8_t> ring;
    int outFd = -1;
    unsigned outChannels = 0;
    // Sample bytes in the output file, including those kept from an earlier opening; the header
    // lengths are made from it.
    uint64_t outData = 0;

    bool playback() const { return io.stream == SND_PCM_STREAM_PLAYBACK; }
    unsigned frameBytes() const { return io.channels * 2; }
};

SimPcm* sim(snd_pcm_ioplug_t* io) { return static_cast<SimPcm*>(io->private_data); }

// Wakes pollers once per period: 480 frames give 480 * 1e9 / 48000 = 10,000,000 ns, or 10 ms. The
// timer only wakes; the position comes from the clock, so a late or missed tick loses no frames.
// With `on` false the zeroed value disarms it.
void armTimer(SimPcm* s, bool on)
{
    itimerspec t{};
    if (on) {
        uint64_t ns = static_cast<uint64_t>(s->io.period_size) * 1000000000ull / kRate;
        if (ns < 500000)
            ns = 500000;
        t.it_value.tv_sec = t.it_interval.tv_sec = static_cast<time_t>(ns / 1000000000ull);
        t.it_value.tv_nsec = t.it_interval.tv_nsec = static_cast<long>(ns % 1000000000ull);
    }
    timerfd_settime(s->timerFd, 0, &t, nullptr);
}

// Appends the played frames [from, to) to the output file and keeps its header true.
void playOut(SimPcm* s, uint64_t from, uint64_t to)
{
    if (s->outFd < 0 || to <= from)
        return;
    const uint64_t frames = s->io.buffer_size;
    const unsigned fb = s->frameBytes();
    // A span that crosses the end of the ring goes out in two parts: with a 1000-frame buffer,
    // frames 900 to 1100 are 100 frames from index 900, then 100 from index 0.
    while (from < to) {
        const uint64_t at = from % frames;
        const uint64_t n = std::min<uint64_t>(to - from, frames - at);
        const uint8_t* p = s->ring.data() + at * fb;
        std::size_t left = n * fb;
        while (left > 0) {
            ssize_t w = ::write(s->outFd, p, left);
            if (w <= 0)
                break;
            p += w;
            left -= static_cast<std::size_t>(w);
            s->outData += static_cast<uint64_t>(w);
        }
        from += n;
    }
    // Just the two length fields are rewritten, at bytes 4 and 40. pwrite leaves the file position
    // at the end, where the next samples go.
    uint8_t h[kWavHeader];
    wavHeader(h, s->outChannels, static_cast<uint32_t>(s->outData));
    (void)!::pwrite(s->outFd, h + 4, 4, 4);
    (void)!::pwrite(s->outFd, h + 40, 4, 40);
}

// Moves the clock to now. False on an overrun or underrun.
bool advance(SimPcm* s)
{
    if (!s->running)
        return true;
    // Counted from the start time rather than added up call by call, so rounding does not build
    // up: 10 ms after the start gives 480 frames.
    const uint64_t target = s->hwAtStart + (nowNs() - s->startNs) * kRate / 1000000000ull;
    if (target <= s->hw)
        return true;
    if (s->playback()) {
        // With 960 frames handed over and 25 ms gone, the target is 1200: frames up to 960 are
        // played, `hw` stops there and the call reports an underrun.
        const bool under = target > s->moved;
        const uint64_t to = under ? s->moved : target;
        playOut(s, s->hw, to);
        s->hw = to;
        return !under;
    }
    s->hw = target;
    // Capture overruns when more than a whole buffer waits: with 4800 frames of buffer and nothing
    // read, 4800 is still fine and 4801 is not.
    return s->hw - s->moved <= s->io.buffer_size;
}

int simStart(snd_pcm_ioplug_t* io)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    if (s->refuseStart)
        return -EIO;
    s->running = true;
    s->startNs = nowNs();
    s->hwAtStart = s->hw;
    armTimer(s, true);
    return 0;
}

int simStop(snd_pcm_ioplug_t* io)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    s->running = false;
    armTimer(s, false);
    return 0;
}

snd_pcm_sframes_t simPointer(snd_pcm_ioplug_t* io)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    if (!advance(s))
        return -EPIPE;
    // The position wraps at the boundary, not at the buffer size, as the BOUNDARY_WA flag set at
    // opening promises. ALSA can thus tell a whole buffer of progress from none.
    return static_cast<snd_pcm_sframes_t>(s->hw % s->boundary);
}

snd_pcm_sframes_t simTransfer(snd_pcm_ioplug_t* io, const snd_pcm_channel_area_t* areas, snd_pcm_uframes_t offset,
                              snd_pcm_uframes_t size)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    const unsigned fb = s->frameBytes();
    // ALSA gives `first` and `step` in bits. The access is interleaved, so channel 0's area leads
    // to whole frames.
    auto* base = static_cast<uint8_t*>(areas[0].addr) + (areas[0].first + areas[0].step * offset) / 8;
    if (s->playback()) {
        const uint64_t frames = io->buffer_size;
        // Indexed by the absolute frame count, the same way playOut reads it. Copying frame by
        // frame handles the wrap at the ring's end.
        for (snd_pcm_uframes_t i = 0; i < size; ++i)
            std::memcpy(s->ring.data() + ((s->moved + i) % frames) * fb, base + i * fb, fb);
    } else {
        auto* out = reinterpret_cast<int16_t*>(base);
        const std::size_t wavFrames = s->wav.size() / s->wavChannels;
        for (snd_pcm_uframes_t i = 0; i < size; ++i) {
            // A mono recording is repeated on both channels of a stereo device; a mono device gets
            // the first channel of a stereo recording.
            for (unsigned c = 0; c < io->channels; ++c)
                out[i * io->channels + c] = s->wav[s->wavFrame * s->wavChannels + std::min(c, s->wavChannels - 1)];
            s->wavFrame = (s->wavFrame + 1) % wavFrames;
        }
    }
    s->moved += size;
    return static_cast<snd_pcm_sframes_t>(size);
}

int simHwParams(snd_pcm_ioplug_t* io, snd_pcm_hw_params_t*)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    // Until the program's own software parameters arrive, the boundary ALSA gives by default.
    snd_pcm_uframes_t b = io->buffer_size;
    while (b * 2 <= LONG_MAX - io->buffer_size)
        b *= 2;
    s->boundary = b;
    s->availMin = io->period_size;
    if (!s->playback())
        return 0;
    // The size of the ring follows the buffer and channel count just agreed, so it is made anew
    // here, before the early return for a file that is already open.
    s->ring.assign(static_cast<std::size_t>(io->buffer_size) * s->frameBytes(), 0);
    if (s->outFd >= 0 && s->outChannels == io->channels)
        return 0;
    if (s->outFd < 0)
        s->outFd = ::open(s->path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (s->outFd < 0) {
        SNDERR("hfampsim: cannot write %s: %s", s->path.c_str(), std::strerror(errno));
        return -errno;
    }
    // A file from an earlier opening in the same format grows; anything else starts anew.
    uint8_t have[kWavHeader], want[kWavHeader];
    wavHeader(want, io->channels, 0);
    const off_t size = ::lseek(s->outFd, 0, SEEK_END);
    // Compares the header without its two length fields, bytes 4 to 7 and 40 to 43, since those
    // vary with the amount of data.
    if (size >= static_cast<off_t>(kWavHeader) && ::pread(s->outFd, have, kWavHeader, 0) == kWavHeader &&
        !std::memcmp(have, want, 4) && !std::memcmp(have + 8, want + 8, 32)) {
        s->outData = static_cast<uint64_t>(size) - kWavHeader;
        // Cuts a partial last frame so that appended samples stay aligned: 1003 stereo bytes
        // become 1000.
        s->outData -= s->outData % (io->channels * 2);
        if (::ftruncate(s->outFd, static_cast<off_t>(kWavHeader + s->outData)) != 0 ||
            ::lseek(s->outFd, 0, SEEK_END) < 0)
            return -errno;
    } else {
        if (::ftruncate(s->outFd, 0) != 0 || ::pwrite(s->outFd, want, kWavHeader, 0) != kWavHeader ||
            ::lseek(s->outFd, kWavHeader, SEEK_SET) < 0)
            return -EIO;
        s->outData = 0;
    }
    s->outChannels = io->channels;
    return 0;
}

int simSwParams(snd_pcm_ioplug_t* io, snd_pcm_sw_params_t* params)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    snd_pcm_uframes_t v = 0;
    if (snd_pcm_sw_params_get_boundary(params, &v) == 0 && v > 0)
        s->boundary = v;
    // A minimum of 0 becomes 1; otherwise the device would count as ready with nothing to move.
    if (snd_pcm_sw_params_get_avail_min(params, &v) == 0)
        s->availMin = v > 0 ? v : 1;
    return 0;
}

int simPrepare(snd_pcm_ioplug_t* io)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    s->running = false;
    armTimer(s, false);
    // Both counts restart together, which also ends an overrun or underrun. `outData` is kept, so
    // later playback is appended to the same file.
    s->hw = s->moved = 0;
    return 0;
}

// A drained device has played everything it was given.
int simDrain(snd_pcm_ioplug_t* io)
{
    SimPcm* s = sim(io);
    std::lock_guard<std::mutex> g(s->m);
    if (s->playback()) {
        // The queued frames are written at once, without waiting for the clock to reach them.
        playOut(s, s->hw, s->moved);
        s->hw = s->moved;
    }
    s->running = false;
    armTimer(s, false);
    return 0;
}

int simPollRevents(snd_pcm_ioplug_t* io, struct pollfd* pfd, unsigned int nfds, unsigned short* revents)
{
    SimPcm* s = sim(io);
    // Reading clears the timer's expiry count; left unread, the descriptor would stay readable and
    // poll would return at once again and again. It is non-blocking, so a call without a tick does
    // not hang.
    uint64_t ticks;
    (void)!::read(s->timerFd, &ticks, sizeof ticks);
    std::lock_guard<std::mutex> g(s->m);
    // Ready once the program can move avail_min frames; a device in trouble is ready too,
    // so the program's next read or write hears of it.
    const bool fine = advance(s);
    // On playback this is the free room: a 4800-frame buffer with 4800 handed over and 480 played
    // has 480 free. On capture it is the frames waiting.
    const uint64_t avail = s->playback() ? io->buffer_size - (s->moved - s->hw) : s->hw - s->moved;
    const bool ready = !fine || avail >= s->availMin;
    *revents = ready ? static_cast<unsigned short>(s->playback() ? POLLOUT : POLLIN) : 0;
    return 0;
}

// Also reached through snd_pcm_ioplug_delete. Nothing may use `s` or its `io` afterwards.
int simClose(snd_pcm_ioplug_t* io)
{
    SimPcm* s = sim(io);
    if (s->timerFd >= 0)
        ::close(s->timerFd);
    if (s->outFd >= 0)
        ::close(s->outFd);
    delete s;
    return 0;
}

// Has static lifetime because every open device keeps a pointer to it.
const snd_pcm_ioplug_callback_t kCallbacks = [] {
    snd_pcm_ioplug_callback_t c{};
    c.start = simStart;
    c.stop = simStop;
    c.pointer = simPointer;
    c.transfer = simTransfer;
    c.close = simClose;
    c.hw_params = simHwParams;
    c.sw_params = simSwParams;
    c.prepare = simPrepare;
    c.drain = simDrain;
    c.poll_revents = simPollRevents;
    return c;
}();

// The other code relies on these limits: frameBytes() assumes 16-bit samples, simTransfer
// interleaved access, and advance() the fixed rate. The smallest period, 192 bytes, is 48 stereo
// frames or 1 ms.
int constrain(snd_pcm_ioplug_t* io)
{
    static const unsigned access[] = {SND_PCM_ACCESS_RW_INTERLEAVED};
    static const unsigned formats[] = {SND_PCM_FORMAT_S16_LE};
    int err;
    if ((err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_ACCESS, 1, access)) < 0 ||
        (err = snd_pcm_ioplug_set_param_list(io, SND_PCM_IOPLUG_HW_FORMAT, 1, formats)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_CHANNELS, 1, 2)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_RATE, kRate, kRate)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIOD_BYTES, 192, 64 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_BUFFER_BYTES, 384, 1024 * 1024)) < 0 ||
        (err = snd_pcm_ioplug_set_param_minmax(io, SND_PCM_IOPLUG_HW_PERIODS, 2, 1024)) < 0)
        return err;
    return 0;
}

} // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(hfampsim)
{
    std::string in, out;
    bool refuseStart = false;
    snd_config_iterator_t i, next;
    snd_config_for_each(i, next, conf)
    {
        snd_config_t* n = snd_config_iterator_entry(i);
        const char* id;
        if (snd_config_get_id(n, &id) < 0)
            continue;
        if (!std::strcmp(id, "comment") || !std::strcmp(id, "type") || !std::strcmp(id, "hint"))
            continue;
        const char* v = nullptr;
        if ((!std::strcmp(id, "infile") || !std::strcmp(id, "file")) && snd_config_get_string(n, &v) == 0) {
            (id[0] == 'i' ? in : out) = v;
            continue;
        }
        if (!std::strcmp(id, "refuse") && snd_config_get_string(n, &v) == 0 && !std::strcmp(v, "start")) {
            refuseStart = true;
            continue;
        }
        SNDERR("hfampsim: unknown field %s", id);
        return -EINVAL;
    }
    auto* s = new SimPcm;
    s->refuseStart = refuseStart;
    if (stream == SND_PCM_STREAM_CAPTURE) {
        std::string why;
        if (in.empty() || !loadWav(in, s->wav, s->wavChannels, why)) {
            SNDERR("hfampsim: capture needs infile, a 16-bit 48 kHz WAV file (%s: %s)", in.c_str(),
                   in.empty() ? "none given" : why.c_str());
            delete s;
            return -EINVAL;
        }
        s->path = in;
    } else {
        if (out.empty()) {
            SNDERR("hfampsim: playback needs file, the WAV file to play into");
            delete s;
            return -EINVAL;
        }
        s->path = out;
    }
    s->timerFd = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (s->timerFd < 0) {
        const int err = -errno;
        delete s;
        return err;
    }
    s->io.version = SND_PCM_IOPLUG_VERSION;
    s->io.name = "hfamp simulated sound device";
    s->io.flags = SND_PCM_IOPLUG_FLAG_BOUNDARY_WA | SND_PCM_IOPLUG_FLAG_MONOTONIC;
    s->io.poll_fd = s->timerFd;
    s->io.poll_events = POLLIN;
    s->io.mmap_rw = 0;
    s->io.callback = &kCallbacks;
    s->io.private_data = s;
    int err = snd_pcm_ioplug_create(&s->io, name, stream, mode);
    if (err < 0) {
        ::close(s->timerFd);
        delete s;
        return err;
    }
    if ((err = constrain(&s->io)) < 0) {
        snd_pcm_ioplug_delete(&s->io);
        return err;
    }
    *pcmp = s->io.pcm;
    return 0;
}

// Exports the versioned symbol that ALSA looks for when it loads the plugin.
SND_PCM_PLUGIN_SYMBOL(hfampsim)

} // extern "C"
