// Fuzz target: the power-sensor calibration file and the thresholds of its rows.
#include "fuzz_support.h"
#include "station/calibration.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const CalRow& row : parseCalTable(text)) {
        int ts[4];
        calRowThresholds(row, ts);
        for (int v : ts)
            if (v < 0 || v > 4095)
                __builtin_trap();
    }
    // Every row the station keeps can convert and protect.
    const std::vector<CalRow> rows = validCalRows(text, "fuzz");
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (calRowFault(rows[i], i + 1 == rows.size()) || (i > 0 && rows[i].start <= rows[i - 1].start))
            __builtin_trap();
    return 0;
}
