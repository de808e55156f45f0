// Fuzz target: the receive filter file, read and written back.
#include "fuzz_support.h"
#include "station/filters.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Any bytes must parse to a row count from 0 to kRxFilters, and the formatted rows must parse back
// with the same start, stop and enabled flag.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    FilterText f = parseFilterText(text);
    if (f.rowCount < 0 || f.rowCount > kRxFilters)
        __builtin_trap();
    FilterText again = parseFilterText(formatFilterText(f.rows));
    // Every slot is compared, also those past rowCount.
    for (int i = 0; i < kRxFilters; ++i)
        if (again.rows[i].start != f.rows[i].start || again.rows[i].stop != f.rows[i].stop ||
            again.rows[i].enabled != f.rows[i].enabled)
            __builtin_trap();
    return 0;
}
