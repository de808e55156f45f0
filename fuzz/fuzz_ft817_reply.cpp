// Any bytes from the CAT port, taken five at a time as the link does: a frame whose four
// frequency bytes are BCD must give exactly their decimal value, any other frame must
// leave the last frequency alone, and nothing may crash.
#include "fuzz_support.h"
#include "core/works.h"
#include "links/catserial.h"
#include "platform/log.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A record that is not running: the link's pause after each reply returns at once.
    auto w = std::make_unique<works>();
    for (size_t at = 0; at + kCatReplyLen <= size; at += kCatReplyLen) {
        const uint8_t* f = data + at;
        int32_t before = w->trx.catFrequency.load();
        bool bcd = true;
        int64_t digits = 0;
        for (int i = 0; i < 4; ++i) {
            int hi = f[i] >> 4, lo = f[i] & 0x0F;
            bcd = bcd && hi <= 9 && lo <= 9;
            digits = digits * 100 + hi * 10 + lo;
        }
        w->trx.lastCommandSent.store(3);
        DecodeCatSerialCmd(w.get(), f, static_cast<int>(kCatReplyLen));
        int32_t after = w->trx.catFrequency.load();
        if (bcd ? after != digits * 10 : after != before)
            std::abort();
        if (w->trx.lastCommandSent.load() != 0)
            std::abort();
    }
    return 0;
}
