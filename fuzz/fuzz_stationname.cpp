// Fuzz target: the station name file.
#include "fuzz_support.h"
#include "station/banks.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

// Traps if the input, which may be empty, parses to a name longer than 99 bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (parseStationName(text).size() > 99)
        __builtin_trap();
    return 0;
}
