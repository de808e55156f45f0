// hfamp-remote: a command-line client of the station's remote protocol, for people at a
// terminal and for tests. It connects, sends the pass phrase, prints one line per frame
// the station sends, and turns lines on standard input into client messages.
#include "core/settings.h"
#include "platform/root.h"
#include "remote/client.h"

#include <opus/opus.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kDefaultPort = 6666;
// The station drops a client with a wrong pass phrase at once; a connection still open
// after this long was accepted.
constexpr int kRefusalWindowMs = 1000;
// Stereo frames per second for the whole program: the Opus coder and decoder, the chunk lengths
// and the tone generator all count on it, so one millisecond is exactly 48 frames.
constexpr int kAudioRate = 48000;
constexpr int kOpusBitrate = 64000;
constexpr double kToneLevel = 8000.0;  // about -12 dB of full scale
// Exit status when the station ends the connection before the client did: a script
// must not take a dropped session for a finished one.
constexpr int kExitStationClosed = 3;

// Audio both ways: chunks of `chunkMs` (the station's "ChunkTime:"), Opus packets when
// the station codes its audio ("AudioCompress:" above 0), raw samples otherwise.
struct Audio {
    // Taken as given on the command line; main turns away a value that yields no usable chunk
    // before anything is connected.
    int chunkMs = 5;
    bool opus = false;
    // The coder and decoder stay null without --opus; main creates both before connecting when it
    // is given, so code that tests `opus` may use them unchecked.
    OpusEncoder* enc = nullptr;
    OpusDecoder* dec = nullptr;
    // Null while nothing is being recorded.
    FILE* record = nullptr;  // received audio, raw 16-bit stereo
    // Kept in radians from one tone command to the next, so a following tone goes on where the
    // last one stopped instead of jumping back to zero.
    double tonePhase = 0;
    // Frames, not samples: 5 ms gives 5 * 48000 / 1000 = 240 frames, which is 480 samples or 960
    // bytes of 16-bit stereo.
    int frames() const { return chunkMs * kAudioRate / 1000; }
    // Owns all three handles and frees those that were set, so each early return of main cleans
    // up. A copy would free them twice, which is why the functions here take an Audio by
    // reference.
    ~Audio()
    {
        if (enc)
            opus_encoder_destroy(enc);
        if (dec)
            opus_decoder_destroy(dec);
        if (record)
            std::fclose(record);
    }
};

void usage(FILE* out)
{
    std::fprintf(out,
                 "usage: hfamp-remote HOST[:PORT] [--pass-file FILE]\n"
                 "Connects to the station's remote server (port %d by default), sends the pass\n"
                 "phrase (the first line of FILE, or of the installation's %s), then prints one\n"
                 "line per frame received and reads commands from standard input:\n"
                 "  key NAME     a remote key (\"ST\" message), e.g. key ZARVBANK\n"
                 "  cat TEXT     CAT data for the transceiver (\"CA\")\n"
                 "  sc HEX       data for the transceiver's data link (\"SC\")\n"
                 "  pa HEX       data for the transceiver's data link (\"PA\")\n"
                 "  audio FILE   raw 16-bit stereo 48 kHz samples to play (\"SO\")\n"
                 "  tone HZ MS   a sine of HZ for MS milliseconds to play (\"SO\")\n"
                 "  record FILE  from now on, the audio received (\"SO\", decoded) is appended to\n"
                 "               FILE as raw 16-bit stereo 48 kHz samples; record alone stops\n"
                 "  wait MS      print what arrives for MS milliseconds before the next command\n"
                 "  quit         close the connection (so does the end of standard input)\n"
                 "Options: --opus  the station codes its audio with Opus (\"AudioCompress:\" above 0);\n"
                 "  --chunk-ms MS  the station's \"ChunkTime:\" (5 by default; raw audio takes at\n"
                 "  most 5, Opus 2.5, 5, 10, 20, 40 or 60 as whole milliseconds, so 5 to 60).\n"
                 "Exit status: 0 after a clean close (quit or the end of standard input), 2 when\n"
                 "the pass phrase is refused, %d when the station closes the connection, 1 on\n"
                 "other failures.\n",
                 kDefaultPort, kRemotePassFile, kExitStationClosed);
}

// Returns the exit status for general failures, so a caller can report and return, or store the
// status, in one statement.
int fail(const std::string& msg)
{
    std::fprintf(stderr, "hfamp-remote: %s\n", msg.c_str());
    return 1;
}

// Only the first line counts. A carriage return left by a Windows line ending is cut off, since it
// would otherwise be sent as part of the phrase; other white space is kept. An empty first line
// counts as a failure.
bool readPassphrase(const std::string& path, std::string& out)
{
    std::ifstream in(path);
    if (!in || !std::getline(in, out))
        return false;
    if (!out.empty() && out.back() == '\r')
        out.pop_back();
    return !out.empty();
}

// White space may stand anywhere, even inside a pair: "0a ff" and "0AFF" both give the bytes 10
// and 255. All digits are checked before any is converted, so std::stoi cannot throw below and
// `out` is left alone on failure.
bool parseHex(const std::string& text, std::vector<uint8_t>& out)
{
    std::string digits;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            digits.push_back(c);
    if (digits.empty() || digits.size() % 2 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
        return false;
    out.clear();
    for (std::size_t i = 0; i < digits.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return true;
}

// Received audio into the recording, decoded when it is Opus.
void recordAudio(Audio& a, const RemoteFrame& f)
{
    // A frame too short to hold the length field carries no audio.
    if (!a.record || f.data.size() < 4)
        return;
    const uint8_t* body = f.data.data() + 4;  // after the 32-bit length
    const std::size_t n = f.data.size() - 4;
    if (!a.opus) {
        // Rounds down to whole 4-byte stereo frames, e.g. 963 bytes to 960; a stray byte would
        // shift every later sample in the file.
        std::fwrite(body, 1, n & ~std::size_t{3}, a.record);
        return;
    }
    // 5760 frames are 120 ms at 48 kHz, the longest stretch one Opus packet can hold, so the
    // buffer does not depend on the chunk time.
    std::vector<int16_t> pcm(5760 * 2);
    // The result counts frames per channel, hence the item size of 4 bytes below. An error is
    // negative, and such a packet leaves nothing in the recording.
    int frames = opus_decode(a.dec, body, static_cast<opus_int32>(n), pcm.data(), 5760, 0);
    if (frames > 0)
        std::fwrite(pcm.data(), 4, static_cast<std::size_t>(frames), a.record);
    std::fflush(a.record);
}

// Every frame received passes through here, whichever loop read it, so recording goes on during
// waits and playback too. Each frame gives one line: tag, size in bytes, then details for the tags
// that have them.
void printFrame(const RemoteFrame& f, SpectrumAssembler& sp, Audio& a)
{
    if (f.tag == "SO")
        recordAudio(a, f);
    std::string line = f.tag + " " + std::to_string(f.data.size());
    if (f.tag == "ST") {
        for (const auto& [name, value] : decodeStatusSnapshot(f.data))
            line += " " + name + "=" + value;
    } else if (f.tag == "SP") {
        std::vector<uint8_t> whole;
        // The assembler keeps its state between calls, so the same one must serve the whole
        // session. Until it reports a finished spectrum, the line shows only tag and size.
        if (sp.add(f, whole)) {
            auto [lo, hi] = std::minmax_element(whole.begin(), whole.end());
            line += " spectrum=" + std::to_string(whole.size()) + " min=" + std::to_string(*lo) +
                    " max=" + std::to_string(*hi);
        }
    } else if (f.tag == "CA") {
        line += " ";
        // Bytes that do not print become dots, so a line break in the data cannot split the output
        // line.
        for (uint8_t c : f.data)
            line += std::isprint(c) ? static_cast<char>(c) : '.';
    }
    std::printf("%s\n", line.c_str());
    // Standard output is buffered in blocks when it goes to a pipe; the flush lets a script see
    // each frame as it comes.
    std::fflush(stdout);
}

// Prints what arrives for `ms`. False when the connection ended meanwhile (`status`
// then holds the exit status).
bool listenUntil(RemoteClient& c, SpectrumAssembler& sp, Audio& a, std::chrono::steady_clock::time_point end,
                 int& status)
{
    RemoteFrame f;
    for (;;) {
        // Worked out afresh on each pass, because frames may arrive at any moment before the end.
        // Fractions of a millisecond are cut, so the last one is spent polling with a timeout of
        // 0.
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
        // Past the time, what has arrived is still taken: a client behind its audio
        // schedule must not stop reading, or the station finds it stalled.
        int r = c.readFrame(f, left > 0 ? left : 0);
        // Success needs both: the time is over and nothing more is waiting. A steady stream of
        // frames can therefore carry the call past `end`.
        if (r == -2 && left <= 0)
            return true;
        if (r == 1)
            printFrame(f, sp, a);
        if (r == 0) {
            std::fprintf(stderr, "hfamp-remote: the station closed the connection\n");
            status = kExitStationClosed;
            return false;
        }
        if (r == -1) {
            status = fail("unreadable data from the station");
            return false;
        }
    }
}

// Turns a duration into a point in time; sendPaced calls listenUntil directly because it keeps its
// own schedule.
bool listen(RemoteClient& c, SpectrumAssembler& sp, Audio& a, int ms, int& status)
{
    return listenUntil(c, sp, a, std::chrono::steady_clock::now() + std::chrono::milliseconds(ms), status);
}

// Sends `frames` stereo frames as one "SO" chunk (coded when the station codes).
bool sendChunk(RemoteClient& c, Audio& a, const int16_t* samples, int frames)
{
    if (!a.opus)
        return c.sendAudio(samples, static_cast<std::size_t>(frames) * 4);
    // The buffer size is also the limit given to the coder, so a packet cannot exceed what one
    // audio message may carry.
    uint8_t packet[kClientMaxAudio];
    // Opus accepts only certain frame counts; main has checked the chunk time against them. The
    // result is the packet's length in bytes.
    int n = opus_encode(a.enc, samples, frames, packet, sizeof packet);
    if (n < 0) {
        std::fprintf(stderr, "hfamp-remote: cannot code audio: %s\n", opus_strerror(n));
        return false;
    }
    return c.sendAudio(packet, static_cast<std::size_t>(n));
}

// Sends the chunks one chunk time apart, printing what arrives in between.
bool sendPaced(RemoteClient& c, SpectrumAssembler& sp, Audio& a, const std::vector<int16_t>& samples,
               int& status)
{
    const int per = a.frames();
    auto next = std::chrono::steady_clock::now();
    std::vector<int16_t> chunk(static_cast<std::size_t>(per) * 2);
    // `off` counts single samples, two per frame. With no samples the loop does not run and the
    // command simply succeeds.
    for (std::size_t off = 0; off < samples.size(); off += chunk.size()) {
        // Silence fills what the last chunk lacks: 500 samples at 480 per chunk give a second
        // chunk of 20 samples and 460 zeros.
        std::fill(chunk.begin(), chunk.end(), int16_t{0});
        std::copy_n(samples.begin() + static_cast<long>(off), std::min(chunk.size(), samples.size() - off),
                    chunk.begin());
        // A failed send gives up the rest of this audio but not the session: true tells the caller
        // to carry on with the next command.
        if (!sendChunk(c, a, chunk.data(), per))
            return true;
        // Counted from the previous due time, not from now, so delays do not add up. With 5 ms
        // chunks due at 0, 5 and 10, one sent late at 7 is still followed by the next at 10.
        next += std::chrono::microseconds(a.chunkMs * 1000);
        if (!listenUntil(c, sp, a, next, status))
            return false;
    }
    return true;
}

// One command line. Returns false for quit (or when a wait saw the connection end).
bool command(RemoteClient& c, SpectrumAssembler& sp, Audio& a, const std::string& line, int& status)
{
    // Splits at the first space only, so the argument keeps its own spaces, as CAT text or a file
    // name may need. Without a space the whole line is the verb.
    const std::size_t gap = line.find(' ');
    const std::string verb = line.substr(0, gap);
    const std::string arg = gap == std::string::npos ? "" : line.substr(gap + 1);
    std::vector<uint8_t> bytes;
    // Stays 0 for quit, which main then returns as a clean close.
    status = 0;
    if (verb == "quit")
        return false;
    if (verb == "wait") {
        int ms = std::atoi(arg.c_str());
        // std::atoi gives 0 for text that is no number, so this catches that as well.
        if (ms <= 0) {
            std::fprintf(stderr, "hfamp-remote: wait needs a time in milliseconds\n");
            return true;
        }
        return listen(c, sp, a, ms, status);
    }
    // Also skips a line that begins with a space, since its verb is empty.
    if (verb.empty())
        return true;
    if (verb == "key" || verb == "cat") {
        // A bad argument is only reported; nothing is sent and the session goes on.
        if (arg.empty() || arg.size() > 123)
            std::fprintf(stderr, "hfamp-remote: %s needs a text of 1 to 123 characters\n", verb.c_str());
        else
            c.sendShort(verb == "key" ? "ST" : "CA", arg.data(), arg.size());
    } else if (verb == "sc" || verb == "pa") {
        // The limit counts bytes after conversion, so up to 246 digits pass.
        if (!parseHex(arg, bytes) || bytes.size() > 123)
            std::fprintf(stderr, "hfamp-remote: %s needs 1 to 123 bytes in hexadecimal\n", verb.c_str());
        else
            c.sendShort(verb == "sc" ? "SC" : "PA", bytes.data(), bytes.size());
    } else if (verb == "audio") {
        std::ifstream in(arg, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "hfamp-remote: cannot read %s\n", arg.c_str());
            return true;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        // An odd byte at the end of the file is dropped: 7 bytes give 3 samples.
        std::vector<int16_t> samples(bytes.size() / 2);
        // Low byte first, whatever the order of the machine: 0x34 0x12 becomes 0x1234, or 4660.
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] = static_cast<int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        return sendPaced(c, sp, a, samples, status);
    } else if (verb == "tone") {
        double hz = 0;
        int ms = 0;
        // A sine must stay below half the sample rate, 24000 Hz, or it would come out as another
        // frequency.
        if (std::sscanf(arg.c_str(), "%lf %d", &hz, &ms) != 2 || hz <= 0 || hz >= kAudioRate / 2 || ms <= 0) {
            std::fprintf(stderr, "hfamp-remote: tone needs a frequency in Hz and a time in milliseconds\n");
            return true;
        }
        // Widened before multiplying, so a long tone does not overflow an int. 10 ms give 480
        // frames, or 960 samples.
        std::vector<int16_t> samples(static_cast<std::size_t>(ms) * kAudioRate / 1000 * 2);
        for (std::size_t i = 0; i < samples.size(); i += 2) {
            samples[i] = samples[i + 1] = static_cast<int16_t>(std::lround(kToneLevel * std::sin(a.tonePhase)));
            // Wrapping at a full turn keeps the phase small, and so precise, over long tones. At
            // 1000 Hz one turn takes 48 frames.
            a.tonePhase = std::fmod(a.tonePhase + 2 * M_PI * hz / kAudioRate, 2 * M_PI);
        }
        return sendPaced(c, sp, a, samples, status);
    } else if (verb == "record") {
        if (a.record)
            std::fclose(a.record);
        // Cleared before opening the next file, so a failed open or a bare "record" leaves
        // recording off and the closed handle is not closed again.
        a.record = nullptr;
        if (!arg.empty() && !(a.record = std::fopen(arg.c_str(), "ab")))
            std::fprintf(stderr, "hfamp-remote: cannot write %s\n", arg.c_str());
    } else {
        std::fprintf(stderr, "hfamp-remote: unknown command: %s\n", verb.c_str());
    }
    return true;
}

} // namespace

// Options, Opus, address and pass phrase are all checked before connecting, so a mistake in them
// never reaches the station. After that come the handshake, the pass phrase, the refusal window
// and the command loop, in that order.
int main(int argc, char** argv)
{
    std::string target, passFile;
    Audio a;
    for (int i = 1; i < argc; ++i) {
        std::string opt = argv[i];
        if (opt == "--help" || opt == "-h") {
            usage(stdout);
            return 0;
        }
        // An option missing its value matches no branch here and ends in the usage text, as does a
        // second host.
        if (opt == "--pass-file" && i + 1 < argc)
            passFile = argv[++i];
        else if (opt == "--opus")
            a.opus = true;
        else if (opt == "--chunk-ms" && i + 1 < argc)
            a.chunkMs = std::atoi(argv[++i]);
        else if (target.empty() && opt[0] != '-')
            target = opt;
        else {
            usage(stderr);
            return 1;
        }
    }
    if (target.empty()) {
        usage(stderr);
        return 1;
    }
    const int frames = a.frames();
    // The counts for 5, 10, 20, 40 and 60 ms. Raw audio is bound by message size instead, at 4
    // bytes a frame; a chunk time that is no number reads as 0 and fails either way.
    const bool opusLength = frames == 240 || frames == 480 || frames == 960 || frames == 1920 || frames == 2880;
    if (a.opus ? !opusLength : (frames <= 0 || frames * 4 > static_cast<int>(kClientMaxAudio)))
        return fail("--chunk-ms " + std::to_string(a.chunkMs) + " gives no chunk the station takes");
    if (a.opus) {
        // Each step runs only if the one before succeeded, so the message names the first error;
        // whatever was already created is freed with `a`.
        int err = 0;
        a.enc = opus_encoder_create(kAudioRate, 2, OPUS_APPLICATION_AUDIO, &err);
        if (err == OPUS_OK)
            err = opus_encoder_ctl(a.enc, OPUS_SET_BITRATE(kOpusBitrate));
        if (err == OPUS_OK)
            a.dec = opus_decoder_create(kAudioRate, 2, &err);
        if (err != OPUS_OK)
            return fail(std::string("cannot set up Opus: ") + opus_strerror(err));
    }
    std::string host = target;
    int port = kDefaultPort;
    if (std::size_t colon = target.rfind(':'); colon != std::string::npos) {
        host = target.substr(0, colon);
        try {
            // Text that is no number, or one too large for an int, throws and ends in the same
            // message as a port out of range.
            port = std::stoi(target.substr(colon + 1));
        } catch (...) {
            port = -1;
        }
        if (port <= 0 || port > 65535)
            return fail("bad port in " + target);
    }

    std::string pass;
    const std::string passPath = passFile.empty() ? rootPath(kRemotePassFile) : passFile;
    if (!readPassphrase(passPath, pass))
        return fail("no pass phrase: cannot read " + passPath + " (give --pass-file FILE)");
    if (pass.size() > 125)
        return fail("the pass phrase in " + passPath + " is too long");

    RemoteClient c;
    std::string err;
    // The handshake is tried only on an open connection, and `err` is filled by whichever of the
    // two failed.
    if (!c.connectTo(host, port, err) || !c.handshake(err))
        return fail(err);
    if (!c.sendText(pass))
        return fail("cannot send the pass phrase");

    // Accepted unless the station drops the connection at once.
    SpectrumAssembler sp;
    RemoteFrame f;
    const auto window = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRefusalWindowMs);
    // A frame received shows that the phrase was accepted, so a close after it is no refusal and
    // is left to the loop below.
    bool any = false;
    for (;;) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        window - std::chrono::steady_clock::now()).count());
        if (left <= 0)
            break;
        // Waits at most for the rest of the window; a pass without a frame just goes round until
        // the time is up.
        int r = c.readFrame(f, left);
        if (r == 1) {
            any = true;
            printFrame(f, sp, a);
        } else if (r == 0) {
            if (any)
                break;
            std::fprintf(stderr, "hfamp-remote: the station refused the pass phrase\n");
            return 2;
        } else if (r == -1) {
            return fail("unreadable data from the station");
        }
    }

    // Holds input that has no line end yet, as one read may stop in the middle of a line.
    std::string pending;
    for (;;) {
        pollfd pfd[2] = {{c.fd(), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        // A failed poll, such as one interrupted by a signal, is tried again.
        if (::poll(pfd, 2, -1) < 0)
            continue;
        // Any event counts, not just readable data, so a hang-up also leads to a read that can
        // notice the end.
        if (pfd[0].revents) {
            int r;
            // Takes all the frames at hand, not one per poll, before looking at commands.
            while ((r = c.readFrame(f, 0)) == 1)
                printFrame(f, sp, a);
            if (r == 0) {
                std::fprintf(stderr, "hfamp-remote: the station closed the connection\n");
                return kExitStationClosed;
            }
            if (r == -1)
                return fail("unreadable data from the station");
        }
        if (pfd[1].revents) {
            char buf[4096];
            ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
            // The end of input is a clean close. Only lines ended by a newline are run, so text
            // left in `pending` is not.
            if (n <= 0)
                return 0;
            pending.append(buf, static_cast<std::size_t>(n));
            std::size_t nl;
            // One read may bring several lines. Each runs to its end before the next, so a wait or
            // tone holds back those after it while still reading from the station.
            while ((nl = pending.find('\n')) != std::string::npos) {
                std::string line = pending.substr(0, nl);
                pending.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                int status = 0;
                // The status is 0 for quit; otherwise it is what listenUntil stored when the
                // connection ended or its data could not be read.
                if (!command(c, sp, a, line, status))
                    return status;
            }
        }
    }
}
