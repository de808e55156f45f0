// Fuzz target: the power-sensor calibration file and the thresholds of its rows.
#include "fuzz_support.h"
#include "station/calibration.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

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
    return 0;
}
