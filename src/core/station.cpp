// Start-up, run and shutdown of the station.
#include "core/station.h"

#include "core/works.h"
#include "platform/log.h"

#include <csignal>
#include <memory>
#include <unistd.h>

namespace {
works* signalTarget = nullptr;

void onSignal(int)
{
    if (signalTarget)
        signalTarget->running.store(0);
}
} // namespace

int stationMain()
{
    auto w = std::make_unique<works>();
    w->running.store(1);
    signalTarget = w.get();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    while (w->running.load())
        sleep(1);
    logErr("Closed!\n");
    return 0;
}
