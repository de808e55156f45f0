// The settings file /opt/set/setup.txt: record defaults, setup-block defaults, reading
// the file into the setup block and the typed fields, and writing it back.
//
// Every row of the file is one entry of the table below, in file order. A row knows its
// key, its cell run in the setup block, how its value is kept, and how the typed twin in
// the record converts to and from the number the file carries.
#include "core/settings.h"

#include "core/globals.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <string_view>

namespace {

constexpr const char* kSetupFile = "/opt/set/setup.txt";
constexpr const char* kDefaultPassphrase = "quenditravol";
constexpr std::size_t kLineMax = 99;  // characters of a line that are looked at

enum class Kind : uint8_t {
    Flag,    // one character in the cell
    Text,    // NUL-terminated text in the cell run
    Number,  // decimal text in the cell run, parsed into the typed twin
    Port,    // "TcpPort: ": a number with no cell
    Real,    // a float in machine form in four cells
};

// Typed twin of a row: `load` takes the number read from the file (a flag's digit, or
// the parsed decimal) and returns false when it is out of the field's range, leaving
// the field as it was; `store` gives back the number the file carries.
using LoadFn = bool (*)(works*, long);
using StoreFn = long (*)(works*);

struct Row {
    const char* key;
    int cell;           // first cell of the run; -1 for none
    Kind kind;
    int cap;            // Text/Number: cells of the run, terminating NUL included
    const char* init;   // Text/Number: what initSetup puts in the run
    LoadFn load;        // nullptr: no typed twin
    StoreFn store;
};

// Scaled numbers travel through the file as integers; rounding to the nearest keeps a
// value read from the file unchanged when it is written back (65.3 x 10 is 652.99997).
long scaled(double v, double factor)
{
    double r = std::nearbyint(v * factor);
    if (!(r > static_cast<double>(std::numeric_limits<int>::min()) &&
          r < static_cast<double>(std::numeric_limits<int>::max())))
        return 0;
    return static_cast<long>(r);
}

bool inRange(long v, long lo, long hi)
{
    return v >= lo && v <= hi;
}

constexpr long kIntMin = std::numeric_limits<int>::min();
constexpr long kIntMax = std::numeric_limits<int>::max();

// Twin helpers for plain integer fields.
#define INT_TWIN(expr)                                                                       \
    [](works* w, long v) { if (!inRange(v, kIntMin, kIntMax)) return false;                \
                           (expr).store(static_cast<int>(v)); return true; },              \
    [](works* w) -> long { return (expr).load(); }
#define RANGE_TWIN(expr, lo, hi)                                                             \
    [](works* w, long v) { if (!inRange(v, lo, hi)) return false;                          \
                           (expr).store(static_cast<int>(v)); return true; },              \
    [](works* w) -> long { return (expr).load(); }

const Row kRows[] = {
    {"EnableKeyb: ", CELL_KEYB, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableSpi: ", CELL_SPI, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableTouch: ", CELL_TOUCH, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"DelayedTouch: ", CELL_DELAYED_TOUCH, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableGPIO: ", CELL_GPIO, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableRead: ", CELL_READ, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableWrite: ", CELL_WRITE, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableCAT: ", CELL_CAT, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableLinear: ", CELL_LINEAR, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableTime: ", CELL_TIME, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"WebSocket: ", CELL_WEBSOCKET, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"Pitch: ", CELL_PITCH, Kind::Text, 10, "2500", nullptr, nullptr},
    {"Quality: ", CELL_QUALITY, Kind::Text, 4, "100", nullptr, nullptr},
    {"AudioIn: ", CELL_AUDIO_IN, Kind::Text, 20, "hw:1", nullptr, nullptr},
    {"InChannels: ", CELL_IN_CHANNELS, Kind::Text, 2, "1", nullptr, nullptr},
    {"AudioCompress: ", CELL_AUDIO_COMPRESS, Kind::Number, 10, "0", INT_TWIN(w->cfg.opusBitrate)},
    {"AudioOut: ", CELL_AUDIO_OUT, Kind::Text, 20, "hw:1", nullptr, nullptr},
    {"Server: ", CELL_SERVER, Kind::Text, 16, "127.0.0.1", nullptr, nullptr},
    {"TcpPort: ", -1, Kind::Port, 0, nullptr,
     [](works* w, long v) {
         if (!inRange(v, kTcpPortMin, kTcpPortMax))
             return false;
         w->cfg.tcpPort.store(static_cast<int>(v));
         return true;
     },
     [](works* w) -> long { return w->cfg.tcpPort.load(); }},
    {"CatPort: ", CELL_CAT_PORT, Kind::Text, kPortRunCells, "/dev/ZARVCAT", nullptr, nullptr},
    {"SerPort: ", CELL_SER_PORT, Kind::Text, kPortRunCells, "/dev/ZARVSER", nullptr, nullptr},
    {"LinPort: ", CELL_LIN_PORT, Kind::Text, kPortRunCells, "/dev/ttyAMA0", nullptr, nullptr},
    // The file counts antennas from 1, the record from 0.
    {"NumAntenna: ", CELL_NUMANTENNA, Kind::Flag, 1, nullptr,
     [](works* w, long v) {
         if (!inRange(v, 1, 3))
             return false;
         w->cfg.antennaIdx.store(static_cast<int>(v - 1));
         return true;
     },
     [](works* w) -> long { return w->cfg.antennaIdx.load() + 1; }},
    {"EnablePwrPeak: ", CELL_PWR_PEAK, Kind::Flag, 1, nullptr, INT_TWIN(w->cfg.pwrPeakEnable)},
    {"TempMode: ", CELL_TEMP_MODE, Kind::Flag, 1, nullptr, INT_TWIN(w->cfg.tempMode)},
    {"FreqSensIn: ", CELL_FREQ_SENS_IN, Kind::Flag, 1, nullptr, INT_TWIN(w->cfg.freqSensIn)},
    {"FreqPeriodTime: ", CELL_FREQ_PERIOD, Kind::Number, 5, "10", INT_TWIN(w->cfg.freqPeriodTime)},
    {"Attenuator: ", CELL_ATTENUATOR, Kind::Flag, 1, nullptr, RANGE_TWIN(w->cfg.attIdx, 0, 3)},
    {"AttenuatorTune: ", CELL_ATTENUATOR_TUNE, Kind::Flag, 1, nullptr, RANGE_TWIN(w->cfg.attTuneIdx, 0, 3)},
    {"SWRescAutoTune: ", CELL_SWR_AUTOTUNE, Kind::Number, 6, "0",
     [](works* w, long v) { w->cfg.targetSwr.store(static_cast<float>(v) / 100.0f); return true; },
     [](works* w) -> long { return scaled(w->cfg.targetSwr.load(), 100.0); }},
    {"ViewTimeStr: ", CELL_VIEW_TIME, Kind::Flag, 1, nullptr, INT_TWIN(w->cfg.viewTimeStr)},
    {"ViewTemp: ", CELL_VIEW_TEMP, Kind::Flag, 1, nullptr, INT_TWIN(w->cfg.viewTemp)},
    {"MaxTemperature: ", CELL_MAX_TEMP1, Kind::Number, 6, "600",
     [](works* w, long v) { w->cfg.alarmSetP1.store(static_cast<float>(v) / 10.0f); return true; },
     [](works* w) -> long { return scaled(w->cfg.alarmSetP1.load(), 10.0); }},
    {"MaxTemperature2: ", CELL_MAX_TEMP2, Kind::Number, 6, "800",
     [](works* w, long v) { w->cfg.alarmSetP2.store(static_cast<float>(v) / 10.0f); return true; },
     [](works* w) -> long { return scaled(w->cfg.alarmSetP2.load(), 10.0); }},
    {"AutoTuneMaxCicli: ", CELL_AUTOTUNE_CYCLES, Kind::Flag, 1, nullptr, RANGE_TWIN(w->cfg.autoTuneMaxCycles, 0, 4)},
    {"PowerUnits: ", CELL_POWER_UNITS, Kind::Flag, 1, nullptr, INT_TWIN(w->cfg.powerUnitsDbm)},
    {"SaveScreenIdx: ", CELL_SAVE_SCREEN, Kind::Flag, 1, nullptr, RANGE_TWIN(w->cfg.saveScreenIdx, 0, 4)},
    // The switch byte also carries the short-lived tune handshake requests (bits 2-6);
    // only the operator's setting (bits 0-1) belongs in the file, or a save during a
    // handshake would start the next run with a stale request.
    {"AutoTuneMode: ", CELL_AUTOTUNE_MODE, Kind::Flag, 1, nullptr,
     [](works* w, long v) { w->cfg.autoTuneEnable.store(static_cast<uint8_t>(v)); return true; },
     [](works* w) -> long { return w->cfg.autoTuneEnable.load() & 0x03; }},
    {"EnableFFT: ", CELL_FFT, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"Divide: ", CELL_DIVIDE, Kind::Number, 3, "0", INT_TWIN(w->cfg.fftDivide)},
    {"MaxTempAllowed: ", CELL_MAX_TEMP_ALLOWED, Kind::Number, 6, "60", INT_TWIN(w->cfg.maxTempAllowed)},
    {"PSpar1: ", CELL_PSPAR1, Kind::Number, 6, "1", INT_TWIN(w->link.psPar[0])},
    {"PSpar2: ", CELL_PSPAR2, Kind::Number, 6, "1000", INT_TWIN(w->link.psPar[1])},
    {"Isteresi1: ", CELL_HYSTERESIS1, Kind::Flag, 1, nullptr, INT_TWIN(w->thermal.hysteresis1)},
    {"Isteresi2: ", CELL_HYSTERESIS2, Kind::Flag, 1, nullptr, INT_TWIN(w->thermal.hysteresis2)},
    {"PSpar3: ", CELL_PSPAR3, Kind::Number, 6, "0", INT_TWIN(w->link.psPar[2])},
    {"PSpar4: ", CELL_PSPAR4, Kind::Number, 6, "0", INT_TWIN(w->link.psPar[3])},
    {"OffsetPlot: ", CELL_OFFSET_PLOT, Kind::Number, 6, "0",
     [](works* w, long v) { w->cfg.plotOffset.store(static_cast<double>(v / 10)); return true; },
     [](works* w) -> long { return scaled(w->cfg.plotOffset.load(), 10.0); }},
    {"RefLevelPlot: ", CELL_REF_LEVEL_PLOT, Kind::Number, 6, "0", INT_TWIN(w->cfg.plotRefLevel)},
    {"RefPosPlot: ", CELL_REF_POS_PLOT, Kind::Number, 6, "10", INT_TWIN(w->cfg.plotRefPos)},
    {"PointDivPlot: ", CELL_POINT_DIV_PLOT, Kind::Number, 6, "10", INT_TWIN(w->cfg.plotPointDiv)},
    {"CatSerialPort: ", CELL_CAT_SERIAL_PORT, Kind::Text, kPortRunCells, "/dev/ZARV817", nullptr, nullptr},
    {"TUNEenabled: ", CELL_TUNE_ENABLED, Kind::Number, 4, "0",
     [](works* w, long v) {
         if (!inRange(v, 0, 255))
             return false;
         w->cfg.atuInstalled.store(static_cast<uint8_t>(v));
         return true;
     },
     [](works* w) -> long { return w->cfg.atuInstalled.load(); }},
    // The bank number and count pick bank and tuner-memory files and table rows.
    {"NumBanco: ", CELL_BANK, Kind::Number, 4, "1", RANGE_TWIN(w->cfg.bankIdx, 0, 19)},
    {"GMpar1: ", CELL_GMPAR1, Kind::Number, 6, "2", INT_TWIN(w->link.gmPar1)},
    {"GMpar2: ", CELL_GMPAR2, Kind::Number, 6, "100", INT_TWIN(w->link.gmPar2)},
    {"Peak_media: ", CELL_PEAK_MEDIA, Kind::Number, 6, "2", INT_TWIN(fattoremedia)},
    {"Peak_ValDec: ", CELL_PEAK_VALDEC, Kind::Number, 6, "10",
     [](works*, long v) { PeakDecrement.store(static_cast<double>(v) / 10.0); return true; },
     [](works*) -> long { return scaled(PeakDecrement.load(), 10.0); }},
    {"Peak_TimeDec: ", CELL_PEAK_TIMEDEC, Kind::Number, 6, "1", INT_TWIN(PeakDecrementTime)},
    {"Peak_Time: ", CELL_PEAK_TIME, Kind::Number, 6, "3000", INT_TWIN(TimerPeakSec)},
    {"MAXbank: ", CELL_MAX_BANKS, Kind::Number, 4, "3", RANGE_TWIN(w->cfg.maxBanks, 1, 20)},
    {"BTN_longpress_Time: ", CELL_LONG_PRESS, Kind::Number, 6, "5",
     [](works*, long v) { TIME_LONG_PRESS.store(static_cast<double>(v) / 10.0); return true; },
     [](works*) -> long { return scaled(TIME_LONG_PRESS.load(), 10.0); }},
    // Mode 2 (service display switched on at the front panel) lasts for one run only.
    {"EnableDebug: ", CELL_DEBUG, Kind::Flag, 1, nullptr,
     [](works* w, long v) { w->ui.debugMode.store(static_cast<int>(v)); return true; },
     [](works* w) -> long { int m = w->ui.debugMode.load(); return m == 2 ? 0 : m; }},
    {"Enable1600: ", CELL_1600, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"EnableLOGTemp: ", CELL_LOG_TEMP, Kind::Flag, 1, nullptr, INT_TWIN(w->thermal.logTempEnable)},
    {"AudioBuffers: ", CELL_AUDIO_BUFFERS, Kind::Number, 6, "20", INT_TWIN(w->cfg.audioBuffers)},
    {"AutoTuneTipo: ", CELL_AUTOTUNETIPO, Kind::Flag, 1, nullptr, nullptr, nullptr},
    {"CPUTempVentola: ", CELL_CPU_FAN_TEMP, Kind::Number, 6, "80", INT_TWIN(w->thermal.cpuFanTemp)},
    {"CPUPercVentola: ", CELL_CPU_FAN_PERCENT, Kind::Number, 7, "70", INT_TWIN(w->thermal.cpuFanPercent)},
    {"ChunkTime: ", CELL_CHUNK_TIME, Kind::Real, 4, nullptr, nullptr, nullptr},
    {"BufferingTime: ", CELL_BUFFERING_TIME, Kind::Real, 4, nullptr, nullptr, nullptr},
};

#undef INT_TWIN
#undef RANGE_TWIN

// Writes `text` into the row's cell run, cut so that its NUL stays inside the run: an
// overlong value never reaches the next setting's cells.
void putRun(Kovasetup* s, const Row& r, std::string_view text)
{
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(r.cap - 1));
    std::size_t nul = text.substr(0, n).find('\0');
    if (nul != std::string_view::npos)
        n = nul;
    if (n > 0)
        std::memcpy(&s->cell[r.cell], text.data(), n);
    std::memset(&s->cell[r.cell + n], 0, static_cast<std::size_t>(r.cap) - n);
}

std::string_view getRun(const Kovasetup* s, const Row& r)
{
    const char* p = &s->cell[r.cell];
    return std::string_view(p, strnlen(p, static_cast<std::size_t>(r.cap)));
}

// A decimal integer at the start of `text` (leading blanks and a sign allowed, anything
// after the digits ignored). False when there are no digits or the value overflows.
bool parseNumber(std::string_view text, long& out)
{
    std::string s(text.substr(0, text.find('\0')));
    const char* b = s.c_str();
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(b, &end, 10);
    if (end == b || errno == ERANGE)
        return false;
    out = v;
    return true;
}

bool parseReal(std::string_view text, float& out)
{
    std::string s(text.substr(0, text.find('\0')));
    const char* b = s.c_str();
    char* end = nullptr;
    errno = 0;
    float v = std::strtof(b, &end);
    if (end == b || errno == ERANGE || !std::isfinite(v))
        return false;
    out = v;
    return true;
}

// Samples per chunk and chunks of buffering follow from the two audio times. Times that
// give no whole positive conversion (zero, negative, huge) are refused.
bool chunkSamplesFor(float chunkMs, int& out)
{
    double v = static_cast<double>(chunkMs) * 240.0 / 5.0;
    if (!(v >= 1.0) || v >= static_cast<double>(kIntMax))
        return false;
    out = static_cast<int>(v);
    return true;
}

bool bufferChunksFor(float bufferingMs, float chunkMs, int& out)
{
    if (!(chunkMs > 0.0f))
        return false;
    double v = static_cast<double>(bufferingMs) / static_cast<double>(chunkMs);
    if (!(v > static_cast<double>(kIntMin) && v < static_cast<double>(kIntMax)))
        return false;
    out = static_cast<int>(v);
    return true;
}

// The end of a line that carries nothing: line ends and blanks. A value never keeps
// them, so what is written reads back to the very same value.
constexpr std::string_view kTrailing = " \t\r\n";

std::string_view trimEnd(std::string_view v)
{
    std::size_t end = v.find_last_not_of(kTrailing);
    return end == std::string_view::npos ? std::string_view{} : v.substr(0, end + 1);
}

// A text value as its cell run will hold it: up to its first NUL, cut to the run, and
// without the blanks the cut may have left at its end.
std::string_view textValue(std::string_view value, const Row& r)
{
    value = value.substr(0, value.find('\0'));
    value = value.substr(0, static_cast<std::size_t>(r.cap - 1));
    return trimEnd(value);
}

// A float as the file writes it ("%f"): a value read is taken in that form, so the
// checks below see what the next read of the written file will see.
float asWritten(float v)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v));
    return std::strtof(buf, nullptr);
}

// What one reading of the file found, for the checks that need the whole file.
struct ReadTally {
    int known = 0;        // lines with a known key
    int unknown = 0;      // non-empty lines that match no key
    bool buffering = false;
    float bufferingMs = 0.0f;
};

void refuseValue(const Row& r)
{
    std::string_view key(r.key);
    key = key.substr(0, key.find(':'));
    logSys(LOG_ERR, "setup.txt: the value of %.*s is not understood, the setting keeps its value",
           static_cast<int>(key.size()), key.data());
}

// A flag with no typed twin switches something on or off: '0' or '1'. A flag with a
// twin is one digit that the twin accepts.
bool takeFlag(works* w, const Row& r, char c)
{
    if (!r.load)
        return c == '0' || c == '1';
    return c >= '0' && c <= '9' && r.load(w, c - '0');
}

void applyLine(works* w, std::string_view line, ReadTally& tally)
{
    Kovasetup* s = w->setup;
    for (const Row& r : kRows) {
        std::string_view key(r.key);
        if (line.substr(0, key.size()) != key)
            continue;
        ++tally.known;
        std::string_view value = line.substr(key.size());
        switch (r.kind) {
        case Kind::Flag: {
            // An empty value would put a NUL in the cell and into the next file.
            if (value.empty() || !takeFlag(w, r, value[0])) {
                refuseValue(r);
                return;
            }
            const char c = value[0];
            setSetupCell(s, static_cast<std::size_t>(r.cell), c);
            if (r.cell == CELL_FFT)
                setSetupCell(s, CELL_FFTSRC, c);
            else if (r.cell == CELL_1600)
                setSetupCell(s, CELL_FFTSRC, '1');
            return;
        }
        case Kind::Text: {
            // Nothing left is no value: "Pitch: " could not be read back as one.
            const std::string_view text = textValue(value, r);
            if (!text.empty())
                putRun(s, r, text);
            return;
        }
        case Kind::Number: {
            putRun(s, r, value);
            long v;
            if (parseNumber(getRun(s, r), v))
                r.load(w, v);
            return;
        }
        case Kind::Port: {
            // A port the station cannot listen on is said once, with the value, so a
            // remote server that is not where the file says is never a mystery.
            long v;
            if (!parseNumber(value, v) || !r.load(w, v))
                logSys(LOG_ERR, "setup.txt: %s%.*s is not a port from %d to %d, the setting keeps its value", r.key,
                       static_cast<int>(std::min<std::size_t>(value.size(), 40)), value.data(), kTcpPortMin,
                       kTcpPortMax);
            return;
        }
        case Kind::Real: {
            float v;
            if (!parseReal(value, v))
                return;
            v = asWritten(v);
            if (r.cell == CELL_CHUNK_TIME) {
                int samples;
                if (!chunkSamplesFor(v, samples))
                    return;
                setSetupFloat(s, CELL_CHUNK_TIME, v);
                w->remote.audioChunkSamples.store(samples);
            } else {
                // Checked against the chunk time of the whole file, once it is read.
                tally.buffering = true;
                tally.bufferingMs = v;
            }
            return;
        }
        }
        return;
    }
    if (!line.empty())
        ++tally.unknown;
}

// The buffering time counts in chunks of the chunk time that the file ends up with,
// wherever the two lines stand.
void applyBufferingTime(works* w, const ReadTally& tally)
{
    Kovasetup* s = w->setup;
    int chunks;
    if (!tally.buffering || !bufferChunksFor(tally.bufferingMs, setupFloat(s, CELL_CHUNK_TIME), chunks))
        return;
    setSetupFloat(s, CELL_BUFFERING_TIME, tally.bufferingMs);
    w->remote.audioBufferChunks.store(chunks);
}

void logSettings(works* w)
{
    const Kovasetup* s = w->setup;
    for (const Row& r : kRows) {
        switch (r.kind) {
        case Kind::Flag:
            logSys(LOG_INFO, "%s-%c-", r.key, setupCell(s, static_cast<std::size_t>(r.cell)));
            break;
        case Kind::Text:
            logSys(LOG_INFO, "%s-%.*s-", r.key, static_cast<int>(getRun(s, r).size()), getRun(s, r).data());
            break;
        case Kind::Number:
            if (r.cell == 49) {
                std::string_view t = getRun(s, r);
                logSys(LOG_INFO, "%s-%.*s- -%d-", r.key, static_cast<int>(t.size()), t.data(),
                       w->cfg.fftDivide.load());
            } else {
                logSys(LOG_INFO, "%s-%ld-", r.key, r.store(w));
            }
            break;
        case Kind::Port:
            logSys(LOG_INFO, "%s-%ld-", r.key, r.store(w));
            break;
        case Kind::Real:
            logSys(LOG_INFO, "%s-%f-", r.key, static_cast<double>(setupFloat(s, r.cell)));
            break;
        }
    }
}

// Regenerates the cells of every row with a typed twin from that twin.
void regenerateCells(works* w)
{
    Kovasetup* s = w->setup;
    for (const Row& r : kRows) {
        if (!r.store || r.cell < 0)
            continue;
        long v = r.store(w);
        if (r.kind == Kind::Flag) {
            setSetupCell(s, static_cast<std::size_t>(r.cell), static_cast<char>('0' + v));
        } else if (r.kind == Kind::Number) {
            char buf[24];
            std::snprintf(buf, sizeof buf, "%ld", v);
            putRun(s, r, buf);
        }
    }
}

std::string renderFile(works* w)
{
    const Kovasetup* s = w->setup;
    std::string out;
    out.reserve(1600);
    char buf[128];
    for (const Row& r : kRows) {
        out += r.key;
        switch (r.kind) {
        case Kind::Flag:
            out += setupCell(s, static_cast<std::size_t>(r.cell));
            break;
        case Kind::Text:
            out += getRun(s, r);
            break;
        case Kind::Number:
            // Numbers whose file line is written from the field itself.
            if (r.cell == 54 || r.cell == 49) {
                std::snprintf(buf, sizeof buf, "%ld", r.store(w));
                out += buf;
            } else {
                out += getRun(s, r);
            }
            break;
        case Kind::Port:
            std::snprintf(buf, sizeof buf, "%ld", r.store(w));
            out += buf;
            break;
        case Kind::Real:
            std::snprintf(buf, sizeof buf, "%f", static_cast<double>(setupFloat(s, r.cell)));
            out += buf;
            break;
        }
        out += '\n';
    }
    return out;
}

// The remote-access pass phrase of this installation: the first line of a file that
// only root may read. Its text is never logged.
void loadRemotePassphrase(works* w)
{
    char* dst = w->remote.remotePassphrase;
    const std::size_t cap = sizeof w->remote.remotePassphrase;
    std::snprintf(dst, cap, "%s", kDefaultPassphrase);

    // Until the installation has a phrase of its own the factory one applies; the remote
    // server and the information page tell the operator so.
    w->remote.factoryPassphrase.store(1);
    const std::string path = rootPath(kRemotePassFile);
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f)
        return;
    struct stat st{};
    if (::fstat(fileno(f), &st) == 0 && (st.st_mode & (S_IRWXG | S_IRWXO)))
        logSys(LOG_ERR, "remote pass phrase file %s can be read by other users", kRemotePassFile);
    std::string line;
    bool got = readFileLine(f, line, kLineMax);
    std::fclose(f);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    if (!got || line.empty()) {
        logSys(LOG_ERR, "remote pass phrase file %s is empty, default kept", kRemotePassFile);
        return;
    }
    if (line.size() > cap - 1 || line.find('\0') != std::string::npos) {
        logSys(LOG_ERR, "remote pass phrase in %s is longer than %zu characters, default kept",
               kRemotePassFile, cap - 1);
        return;
    }
    std::snprintf(dst, cap, "%s", line.c_str());
    w->remote.factoryPassphrase.store(0);
}

} // namespace

void InitGlobalVar(works* w)
{
    // The run flag goes from 1 to 0 once; restoring the defaults at run time must not
    // bring back a station that has been asked to stop.
    if (!w->runStarted.exchange(true))
        w->running.store(1);
    w->frequency.store(14070000);
    w->station.lastFrequency.store(14070000);
    w->cfg.freqPeriodTime.store(10);
    w->cfg.alarmSetP1.store(60.0f);
    w->cfg.alarmSetP2.store(80.0f);
    w->cfg.maxTempAllowed.store(60);
    w->link.psPar[0].store(1);
    w->link.psPar[1].store(1000);
    w->link.gmPar1.store(2);
    w->link.gmPar2.store(100);
    w->thermal.hysteresis1.store(1);
    w->thermal.hysteresis2.store(1);
    w->link.tsThresholds[0].store(4095);
    w->link.tsThresholds[1].store(4095);
    w->link.tsThresholds[2].store(1500);
    w->link.tsThresholds[3].store(3700);
    w->link.tsBand.store(-1);
    w->alarm.alarmsMuted.store(1);
    w->cfg.bankIdx.store(1);
    w->cfg.maxBanks.store(3);
    w->station.bankRowIdx.store(-1);
    w->station.modeWorkIdx.store(-1);
    w->id.regionCode.store(255);
    w->id.hwVariant.store(255);
    w->thermal.cpuFanPercent.store(70);
    w->thermal.cpuFanTemp.store(80);
    w->thermal.fanPercentSent.store(-1);
    w->remote.audioChunkSamples.store(240);
    w->remote.audioSampleFormat.store(2);
    w->remote.audioSampleRate.store(48000);
    w->cfg.tcpPort.store(6666);
    w->cfg.audioBuffers.store(20);
    w->link.powerMultiplier.store(1.0);
    w->cfg.plotRefPos.store(10);
    w->cfg.plotPointDiv.store(10);
    w->ui.viewPage.store(1);
    if (w->setup)
        setSetupCell(w->setup, CELL_AUTOTUNETIPO, '0');

    fattoremedia.store(2);
    PeakDecrement.store(1.0);
    PeakDecrementTime.store(1);
    TimerPeakSec.store(3000);
    TIME_LONG_PRESS.store(0.5);
    number_ofStep_meter_FWD.store(60);
    number_ofStep_meter_REFL.store(60);
    number_ofStep_meter_SWR.store(60);
    number_ofStep_meter_PW.store(60);
}

void initSetup(works* w)
{
    InitGlobalVar(w);
    loadRemotePassphrase(w);

    // Cell by cell: other threads may be reading flag cells while the defaults are
    // restored at run time.
    Kovasetup* s = w->setup;
    for (std::size_t c = 0; c < kSetupCells; ++c)
        setSetupCell(s, c, c < kSetupCells - 1 ? '1' : '\0');
    for (std::size_t c : {CELL_SPI, CELL_TOUCH, CELL_DELAYED_TOUCH, CELL_READ, CELL_WRITE, CELL_CAT})
        setSetupCell(s, c, '0');
    setSetupCell(s, CELL_WEBSOCKET, '1');
    setSetupCell(s, CELL_NUMANTENNA, '1');
    for (std::size_t c : {CELL_FFT, CELL_PWR_PEAK, CELL_TEMP_MODE, CELL_FREQ_SENS_IN, CELL_ATTENUATOR,
                          CELL_ATTENUATOR_TUNE, CELL_VIEW_TIME, CELL_VIEW_TEMP, CELL_AUTOTUNE_CYCLES,
                          CELL_POWER_UNITS, CELL_SAVE_SCREEN, CELL_AUTOTUNE_MODE})
        setSetupCell(s, c, '0');
    setSetupCell(s, CELL_HYSTERESIS1, '3');
    setSetupCell(s, CELL_HYSTERESIS2, '3');
    setSetupCell(s, CELL_AUTOTUNETIPO, '0');
    for (const Row& r : kRows)
        if (r.init && (r.kind == Kind::Text || r.kind == Kind::Number))
            putRun(s, r, r.init);
    setSetupFloat(s, CELL_CHUNK_TIME, 10.0f);
    setSetupFloat(s, CELL_BUFFERING_TIME, 100.0f);
}

void readSetup(works* w)
{
    initSetup(w);
    const std::string path = rootPath(kSetupFile);
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) {
        const int err = errno;
        // Only a missing file is created; one that is there and cannot be read holds the
        // operator's settings: it stays as it is while the station runs on defaults.
        if (err != ENOENT) {
            noteUnreadable(path, err);
            logSys(LOG_ERR, "can't open /opt/set/setup.txt");
            return;
        }
        logErr("Init Setup! ");
        writeSetup(w);
        logSys(LOG_ERR, "can't open /opt/set/setup.txt");
        return;
    }
    std::string line;
    ReadTally tally;
    while (readFileLine(f, line, kLineMax))
        applyLine(w, trimEnd(line), tally);
    const int err = errno;
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        // Opened but not readable (a folder, an I/O error): defaults, and the file stays.
        initSetup(w);
        noteUnreadable(path, err ? err : EIO);
        logSys(LOG_ERR, "can't open /opt/set/setup.txt");
        return;
    }
    applyBufferingTime(w, tally);
    if (tally.known == 0) {
        // A file that is not a settings file at all: the station runs on its defaults,
        // and says so. The file stays as it is until the next save replaces it.
        logSys(LOG_ERR, "/opt/set/setup.txt holds no known setting (%d lines not understood), defaults used",
               tally.unknown);
        logErr("/opt/set/setup.txt holds no known setting (%d lines not understood), defaults used\n",
               tally.unknown);
    }
    logSettings(w);
}

namespace {
// The file's text from the record as it is now, numbered in the order texts are made: of
// two writers, the one that made its text last has its text on disk.
std::string renderNumbered(works* w, uint64_t& version)
{
    static std::mutex renderLock;
    const std::lock_guard<std::mutex> g(renderLock);
    regenerateCells(w);
    std::string text = renderFile(w);
    version = persistNewVersion(kSetupFile);
    return text;
}
} // namespace

void writeSetup(works* w)
{
    uint64_t version = 0;
    const std::string text = renderNumbered(w, version);
    persistReplaceVersion(kSetupFile, text, version);
}

void writeSetupLater(works* w)
{
    uint64_t version = 0;
    std::string text = renderNumbered(w, version);
    persistReplaceVersionLater(kSetupFile, std::move(text), version);
}
