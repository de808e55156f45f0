// Record group of the station configuration: use mode, the current bank row, and the
// tables behind band following (power-sensor calibration, memory bank rows, receive
// filters) with the station name.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

inline constexpr int kBankRows = 11;    // band rows of one memory bank
inline constexpr int kMaxBanks = 20;    // banks 0..19
inline constexpr int kRxFilters = 8;    // receive filter outputs
inline constexpr int kBankRowNone = 100; // bankRowIdx when no bank row holds the frequency

// One row of the power-sensor calibration table (/opt/set/config.txt).
struct CalRow {
    uint32_t start;      // lowest frequency of the row, Hz; the row ends at the next row's start
    uint32_t second;     // read and logged only
    float kFwd;          // watts = k x counts squared
    float kRefl;
    float kIn;
    float kCouple;       // reflected-reading correction, x forward watts
    float thrIn;         // protection thresholds in watts and amperes
    float thrCurrent;
    float thrRefl;
    float thrFwd;
    int32_t candL[5];    // table-guided tuning candidates
    int32_t candC[5];
    int32_t candStep;
    float inWatts;       // the input calibration point as read, for the load log
    float inCounts;
};

// One band row of a memory bank.
struct BankRow {
    char name[8];        // at most 7 characters
    int32_t start;       // Hz, both ends included
    int32_t stop;
    uint8_t ampEnable;   // 1 amplifier in line, 0 standby
    uint8_t antenna;     // 1..3, 0 keeps the current antenna
    uint8_t atuBypass;   // 1 tuner bypassed, 0 recalled from the tuner memory
    uint8_t attenuator;  // 0..3
    float power;         // shown and edited on the memory table page only
};

// One row of the receive filter table; row n drives filter output n + 1.
struct RxFilter {
    int32_t start;       // Hz, both ends included
    int32_t stop;
    int32_t enabled;     // 1 takes part in the selection
};

// Use modes of a bank: where the operating frequency comes from.
enum UseMode : int {
    USE_MODE_GENERIC = 0,  // the amplifier controller's own frequency counter
    USE_MODE_VEK = 1,      // the maker's transceiver over the serial data link
    USE_MODE_FT817 = 2,    // an FT-817 over CAT
};

struct StationGroup {
    std::atomic<int32_t> lastFrequency{};
    std::atomic<int> modeWorkIdx{};   // 0 generic, 1 the maker's transceiver, 2 FT-817; -1 unset
    std::atomic<int> bankRowIdx{};    // bank row of the last pass; 100 none; -1 asks for a new pass

    // Calibration: loaded once at start-up before any thread runs, read-only afterwards.
    std::vector<CalRow> calRows;
    int32_t calRowCount{};

    // Bank rows of the current bank. The key dispatch and the remote side rewrite them
    // while the supervisory loop reads them: hold bankLock while changing or copying rows
    // (never around a call into this subsystem, which takes it itself).
    std::mutex bankLock;
    BankRow bankRows[kBankRows]{};
    std::atomic<int> bankRowCount{};
    std::atomic<int> attIdx2{};       // attenuator selection 0..3, 4 standby

    char stationName[100]{};          // last line of /opt/set/name.txt, written at start-up only

    // Receive filters, changed by the filter page while the loop selects: under filterLock.
    std::mutex filterLock;
    RxFilter rxFilters[kRxFilters]{};
    std::atomic<uint8_t> rxFilterMask{}; // one-hot mask of the selected filter; 0 none yet
    std::atomic<int> filterRowSel{};     // row selected on the filter page
};

// Index of the calibration row whose range holds f (start[i] <= f < start[i+1], the last
// row only closes the range), or -1.
inline int calRowForFreq(const StationGroup& st, int32_t f)
{
    int n = static_cast<int>(st.calRows.size());
    if (st.calRowCount < n)
        n = st.calRowCount;
    for (int i = 0; i + 1 < n; ++i) {
        int64_t lo = st.calRows[i].start, hi = st.calRows[i + 1].start;
        if (lo <= f && f < hi)
            return i;
    }
    return -1;
}

// The row whose range holds f, else the nearest one: the first row below the table, the
// last row that selects above it. -1 only without rows.
inline int calRowNearestFreq(const StationGroup& st, int32_t f)
{
    const int row = calRowForFreq(st, f);
    if (row >= 0)
        return row;
    int n = static_cast<int>(st.calRows.size());
    if (st.calRowCount < n)
        n = st.calRowCount;
    if (n <= 0)
        return -1;
    // The last row only closes the range of the one before it.
    if (n >= 2 && static_cast<int64_t>(f) >= st.calRows[static_cast<std::size_t>(n - 1)].start)
        return n - 2;
    return 0;
}
