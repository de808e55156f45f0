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

// The two audio times ("ChunkTime: ", "BufferingTime: ", milliseconds) are kept as
// 32-bit floats in machine form in four cells each.
inline constexpr std::size_t kCellChunkTime = 320;
inline constexpr std::size_t kCellBufferingTime = 324;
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

// Cells with a meaning of their own outside the settings file rows.
enum SetupCellIdx : std::size_t {
    CELL_KEYB = 0,
    CELL_READ = 4,        // remote audio read
    CELL_WRITE = 5,       // remote audio write
    CELL_CAT = 6,         // remote CAT bridge
    CELL_SERIAL = 7,      // transceiver serial data link (no file row)
    CELL_LINEAR = 8,
    CELL_TIME = 9,
    CELL_GPIO = 10,
    CELL_WEBSOCKET = 11,
    CELL_FFT = 46,        // USB receiver spectrum
    CELL_FFTSRC = 47,     // spectrum source flag (no file row)
    CELL_1600 = 48,
    CELL_NUMANTENNA = 139,
    CELL_CATSERIAL = 230, // CAT serial (no file row)
    CELL_AUTOTUNETIPO = 306,
};
