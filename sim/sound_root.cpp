// The sound device's share of the simulated root: the root's own ALSA configuration
// (DIR/etc/asound.conf, which the station adds to the host's when it runs in a root) with
// the simulated USB sound card's two PCMs, and the recording its input plays in a loop.
//
//   simcapture   capture: DIR/var/audio/capture.wav in a loop (1 kHz, mono, written here
//                unless the root already has one; any 16-bit 48 kHz WAV may replace it)
//   simplayback  playback: appended to DIR/var/audio/playback.wav as it is played
//   simbrokenplayback  playback that opens and is set up but never starts (a card in trouble)
//
// Both are paced by the clock like a real card (the plugin built beside hfamp-sim).
#include "sims.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kRate = 48000;
constexpr double kToneHz = 1000.0;
constexpr double kToneLevel = 8000.0;  // about -12 dB of full scale

// Writes through a temporary beside the file, so a station opening it meanwhile never
// reads half of it.
bool writeWhole(const fs::path& at, const std::string& bytes)
{
    const fs::path tmp = at.string() + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::fprintf(stderr, "hfamp-sim root: cannot write %s\n", tmp.c_str());
            return false;
        }
    }
    std::error_code ec;
    fs::rename(tmp, at, ec);
    if (ec)
        std::fprintf(stderr, "hfamp-sim root: cannot write %s: %s\n", at.c_str(), ec.message().c_str());
    return !ec;
}

void put(std::string& s, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

// One second of the tone, a whole number of cycles, so the loop has no seam.
std::string toneWav()
{
    std::string s = "RIFF";
    const uint32_t data = kRate * 2;
    put(s, 36 + data, 4);
    s += "WAVEfmt ";
    put(s, 16, 4);
    put(s, 1, 2);
    put(s, 1, 2);
    put(s, kRate, 4);
    put(s, kRate * 2, 4);
    put(s, 2, 2);
    put(s, 16, 2);
    s += "data";
    put(s, data, 4);
    for (int i = 0; i < kRate; ++i)
        put(s, static_cast<uint16_t>(static_cast<int16_t>(
                   std::lround(kToneLevel * std::sin(2 * M_PI * kToneHz * i / kRate)))), 2);
    return s;
}

std::string quoted(const fs::path& p)
{
    std::string out = "\"";
    for (char c : p.string()) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

} // namespace

int simRootSound(const fs::path& dirArg)
{
    std::error_code ec;
    const fs::path dir = fs::canonical(dirArg, ec);
    if (ec)
        return 1;
    fs::create_directories(dir / "var/audio", ec);
    fs::create_directories(dir / "etc", ec);
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    const fs::path plugin = exe.parent_path() / "libasound_module_pcm_hfampsim.so";
    const std::string conf =
        "# ALSA devices of the simulated station (written by hfamp-sim root; the station adds\n"
        "# this file to the host's configuration when it runs in this root).\n"
        "# The simulated USB sound card: its input plays var/audio/capture.wav in a loop, its\n"
        "# output is appended to var/audio/playback.wav as it is played.\n"
        "pcm_type.hfampsim {\n"
        "    lib " + quoted(plugin) + "\n"
        "}\n"
        "pcm.simcapture {\n"
        "    type hfampsim\n"
        "    infile " + quoted(dir / "var/audio/capture.wav") + "\n"
        "}\n"
        "pcm.simplayback {\n"
        "    type hfampsim\n"
        "    file " + quoted(dir / "var/audio/playback.wav") + "\n"
        "}\n"
        "# The same card in trouble: its output opens and is set up, but never starts.\n"
        "pcm.simbrokenplayback {\n"
        "    type hfampsim\n"
        "    file " + quoted(dir / "var/audio/broken-playback.wav") + "\n"
        "    refuse \"start\"\n"
        "}\n";
    bool ok = writeWhole(dir / "etc/asound.conf", conf);
    if (!fs::exists(dir / "var/audio/capture.wav", ec))
        ok &= writeWhole(dir / "var/audio/capture.wav", toneWav());
    return ok ? 0 : 1;
}
