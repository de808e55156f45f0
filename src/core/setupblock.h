// The setup block: 328 one-character cells holding every setting of the settings file in
// text form at fixed cells. Flag cells enable threads and are read by every thread while
// the key dispatch or the remote side may change them, so single cells are read and
// written through atomic references; text runs are only touched by their owners.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstring>

inline constexpr std::size_t kSetupCells = 328;

struct Kovasetup {
    char cell[kSetupCells];
};

// One cell, read or written indivisibly.
inline char setupCell(const Kovasetup* s, std::size_t i)
{
    return std::atomic_ref<char>(const_cast<char&>(s->cell[i])).load(std::memory_order_relaxed);
}
inline void setSetupCell(Kovasetup* s, std::size_t i, char c)
{
    std::atomic_ref<char>(s->cell[i]).store(c, std::memory_order_relaxed);
}

// Every cell of the block by name: a flag's cell, or the first cell of a text, number or
// float run, with the settings-file key it carries ("no file row": kept in memory only).
enum SetupCellIdx : std::size_t {
    CELL_KEYB = 0,              // "EnableKeyb: "
    CELL_SPI = 1,               // "EnableSpi: "
    CELL_TOUCH = 2,             // "EnableTouch: "
    CELL_DELAYED_TOUCH = 3,     // "DelayedTouch: "
    CELL_READ = 4,              // "EnableRead: " remote audio read
    CELL_WRITE = 5,             // "EnableWrite: " remote audio write
    CELL_CAT = 6,               // "EnableCAT: " remote CAT bridge
    CELL_SERIAL = 7,            // transceiver serial data link (no file row)
    CELL_LINEAR = 8,            // "EnableLinear: "
    CELL_TIME = 9,              // "EnableTime: "
    CELL_GPIO = 10,             // "EnableGPIO: "
    CELL_WEBSOCKET = 11,        // "WebSocket: "
    CELL_PITCH = 12,            // "Pitch: " text, 10 cells
    CELL_QUALITY = 22,          // "Quality: " text, 4 cells
    CELL_AUDIO_IN = 26,         // "AudioIn: " text, 20 cells
    CELL_FFT = 46,              // "EnableFFT: " USB receiver spectrum
    CELL_FFTSRC = 47,           // spectrum source flag (no file row)
    CELL_1600 = 48,             // "Enable1600: "
    CELL_DIVIDE = 49,           // "Divide: " number, 3 cells
    CELL_IN_CHANNELS = 52,      // "InChannels: " text, 2 cells
    CELL_AUDIO_COMPRESS = 54,   // "AudioCompress: " number, 10 cells
    CELL_AUDIO_OUT = 64,        // "AudioOut: " text, 20 cells
    CELL_SERVER = 84,           // "Server: " text, 16 cells
    CELL_CAT_PORT = 100,        // "CatPort: " text, 13 cells
    CELL_SER_PORT = 113,        // "SerPort: " text, 13 cells
    CELL_LIN_PORT = 126,        // "LinPort: " text, 13 cells
    CELL_NUMANTENNA = 139,      // "NumAntenna: "
    CELL_PWR_PEAK = 140,        // "EnablePwrPeak: "
    CELL_TEMP_MODE = 141,       // "TempMode: "
    CELL_FREQ_SENS_IN = 142,    // "FreqSensIn: "
    CELL_FREQ_PERIOD = 143,     // "FreqPeriodTime: " number, 5 cells
    CELL_ATTENUATOR = 148,      // "Attenuator: "
    CELL_ATTENUATOR_TUNE = 149, // "AttenuatorTune: "
    CELL_SWR_AUTOTUNE = 150,    // "SWRescAutoTune: " number, 6 cells
    CELL_VIEW_TIME = 156,       // "ViewTimeStr: "
    CELL_VIEW_TEMP = 157,       // "ViewTemp: "
    CELL_MAX_TEMP1 = 158,       // "MaxTemperature: " number, 6 cells
    CELL_MAX_TEMP2 = 164,       // "MaxTemperature2: " number, 6 cells
    CELL_AUTOTUNE_CYCLES = 170, // "AutoTuneMaxCicli: "
    CELL_POWER_UNITS = 171,     // "PowerUnits: "
    CELL_SAVE_SCREEN = 172,     // "SaveScreenIdx: "
    CELL_AUTOTUNE_MODE = 173,   // "AutoTuneMode: "
    CELL_MAX_TEMP_ALLOWED = 174,// "MaxTempAllowed: " number, 6 cells
    CELL_PSPAR1 = 180,          // "PSpar1: " number, 6 cells
    CELL_PSPAR2 = 186,          // "PSpar2: " number, 6 cells
    CELL_PSPAR3 = 192,          // "PSpar3: " number, 6 cells
    CELL_PSPAR4 = 198,          // "PSpar4: " number, 6 cells
    CELL_HYSTERESIS1 = 204,     // "Isteresi1: "
    CELL_HYSTERESIS2 = 205,     // "Isteresi2: "
    CELL_OFFSET_PLOT = 206,     // "OffsetPlot: " number, 6 cells
    CELL_REF_LEVEL_PLOT = 212,  // "RefLevelPlot: " number, 6 cells
    CELL_REF_POS_PLOT = 218,    // "RefPosPlot: " number, 6 cells
    CELL_POINT_DIV_PLOT = 224,  // "PointDivPlot: " number, 6 cells
    CELL_CATSERIAL = 230,       // CAT serial link run flag (no file row)
    CELL_CAT_SERIAL_PORT = 231, // "CatSerialPort: " text, 13 cells
    CELL_TUNE_ENABLED = 244,    // "TUNEenabled: " number, 4 cells
    CELL_BANK = 248,            // "NumBanco: " number, 4 cells
    CELL_GMPAR1 = 252,          // "GMpar1: " number, 6 cells
    CELL_GMPAR2 = 258,          // "GMpar2: " number, 6 cells
    CELL_PEAK_MEDIA = 264,      // "Peak_media: " number, 6 cells
    CELL_PEAK_VALDEC = 270,     // "Peak_ValDec: " number, 6 cells
    CELL_PEAK_TIMEDEC = 276,    // "Peak_TimeDec: " number, 6 cells
    CELL_PEAK_TIME = 282,       // "Peak_Time: " number, 6 cells
    CELL_MAX_BANKS = 288,       // "MAXbank: " number, 4 cells
    CELL_LONG_PRESS = 292,      // "BTN_longpress_Time: " number, 6 cells
    CELL_DEBUG = 298,           // "EnableDebug: "
    CELL_LOG_TEMP = 299,        // "EnableLOGTemp: "
    CELL_AUDIO_BUFFERS = 300,   // "AudioBuffers: " number, 6 cells
    CELL_AUTOTUNETIPO = 306,    // "AutoTuneTipo: "
    CELL_CPU_FAN_TEMP = 307,    // "CPUTempVentola: " number, 6 cells
    CELL_CPU_FAN_PERCENT = 313, // "CPUPercVentola: " number, 7 cells
    CELL_CHUNK_TIME = 320,      // "ChunkTime: " float, 4 cells
    CELL_BUFFERING_TIME = 324,  // "BufferingTime: " float, 4 cells
};

// The port paths ("CatPort: ", "SerPort: ", "LinPort: ", "CatSerialPort: ") are text
// runs of this many cells, the terminating NUL included.
inline constexpr std::size_t kPortRunCells = 13;

// A text run of at most `cap` cells (NUL-terminated inside the run, or filling it),
// copied to `out`, which holds cap + 1 characters. Returns `out`.
inline const char* setupTextRun(const Kovasetup* s, std::size_t first, std::size_t cap, char* out)
{
    std::size_t n = s ? strnlen(&s->cell[first], cap) : 0;
    if (n)
        std::memcpy(out, &s->cell[first], n);
    out[n] = '\0';
    return out;
}

// The two audio times ("ChunkTime: ", "BufferingTime: ", milliseconds) are kept as
// 32-bit floats in machine form in four cells each.
inline float setupFloat(const Kovasetup* s, std::size_t first)
{
    float v;
    std::memcpy(&v, &s->cell[first], sizeof v);
    return v;
}
inline void setSetupFloat(Kovasetup* s, std::size_t first, float v)
{
    std::memcpy(&s->cell[first], &v, sizeof v);
}
