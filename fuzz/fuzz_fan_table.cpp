// Fan table files as an operator might leave them: any bytes go through the parser, and
// the table that comes out drives the fan decision over the whole temperature range.
#include "fuzz_support.h"
#include "core/works.h"
#include "linear/thermal.h"
#include "platform/log.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto w = std::make_unique<works>();
    w->thermal.fanTable = parseVentolaTable(text);
    for (const FanRow& r : w->thermal.fanTable)
        if (r.percent < 0 || r.percent > 100)
            __builtin_trap();
    w->startupDone.store(1);
    w->thermal.fanPercentSent.store(-1);
    w->thermal.hysteresis2.store(1);
    for (double t = -20; t <= 130; t += 7.5) {
        w->meas.tempBoard.store(t);
        searchPercentVentola(w.get());
        // The link takes what was queued and sends it.
        w->link.cmdQueueRd.store(w->link.cmdQueueWr.load());
        w->thermal.fanCmdPending.store(0);
        (void)SearchTemperatureFromVentola(w.get(), static_cast<int>(t));
    }
    return 0;
}
