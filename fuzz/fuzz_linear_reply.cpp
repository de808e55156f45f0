// Arbitrary bytes from the amplifier controller through the link's frame assembly, the
// CRC check and the reply decoder, as the link thread would take them. Replies that
// choose a resend or the next command only change the link state; nothing is sent.
#include "fuzz_support.h"
#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/works.h"
#include "linear/link.h"
#include "platform/log.h"

#include <cstdint>
#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    linPausesOff.store(true);
    static Kovasetup setup{};
    auto w = std::make_unique<works>();
    w->setup = &setup;
    InitGlobalVar(w.get());
    initAlarmCatalogue(w.get());
    w->alarm.alarmsMuted.store(0);
    w->cfg.pwrPeakEnable.store(1);
    // The first byte picks what the decoder's state depends on, so the fuzzer reaches
    // tuning, flush and reset paths too.
    if (size > 0) {
        w->link.cmdFlush.store(data[0] & 1);
        w->link.microResetFlags.store((data[0] >> 1) & 1);
        w->meas.antennaPort.store((data[0] >> 2) & 1);
        w->id.hwVariant.store((data[0] & 8) ? '1' : '0');
        for (int i = 0; i < (data[0] >> 4); ++i)
            IncPNTIn_CMDLinear(i, w.get());
    }
    LinFrame frame;
    for (size_t i = 0; i < size; ++i) {
        if (linFrameAdd(frame, static_cast<char>(data[i]))) {
            linFrameCheck(frame);
            linFrameDecode(w.get(), frame);
        }
    }
    return 0;
}
