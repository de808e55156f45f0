// Fuzz target: a memory bank file, read and written back.
#include "fuzz_support.h"
#include "station/banks.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// Parsed values must lie in range, and the text formatted from them must parse to the same mode
// and row count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    BankText b = parseBankText(text);
    if (b.rowCount < 0 || b.rowCount > kBankRows || b.mode < 0 || b.mode > 2)
        __builtin_trap();
    for (int i = 0; i < b.rowCount; ++i)
        if (std::strlen(b.rows[i].name) > 7)
            __builtin_trap();
    // The round trip compares the mode and the row count, not the rows.
    BankText again = parseBankText(formatBankText(b.mode, b.rows, b.rowCount));
    if (again.mode != b.mode || again.rowCount != b.rowCount)
        __builtin_trap();
    return 0;
}
