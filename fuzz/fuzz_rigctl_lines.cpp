// Any text a client of the radio port may send, taken line by line as the server does,
// answered for an FT-817 whose link acknowledges every command: every answer is empty or
// ends with a newline, a line that waits is answered once the link has taken it, and
// nothing may crash.
#include "fuzz_support.h"
#include "alarms/alarms.h"
#include "core/works.h"
#include "links/catradio.h"
#include "platform/log.h"
#include "remote/rigctl.h"

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    LogCapture quiet;
    auto w = std::make_unique<works>();
    initAlarmCatalogue(w.get());
    w->station.modeWorkIdx.store(USE_MODE_FT817);
    w->trx.catSerFD.store(99);
    RigctlConfig cfg;
    cfg.enabled = cfg.allowSet = cfg.allowPtt = true;
    RigctlSession session;
    CatPlan plan;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    while (!text.empty()) {
        size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        std::string out;
        bool quit = false;
        int turns = 0;
        while (!rigctlAnswer(w.get(), cfg, {}, session, line, out, &quit)) {
            if (++turns > 3)
                std::abort();  // the link took it and answered: it must not wait on
            CatExchange x = catNextExchange(w.get(), plan);
            const uint8_t ack[2] = {0, 0};
            catExchangeAnswered(w.get(), plan, x, ack);
            catFrequencyAnswered(w.get(), plan);
        }
        if (!out.empty() && out.back() != '\n')
            std::abort();
        if (quit)
            break;
    }
    rigctlClientGone(w.get(), session);
    return 0;
}
