// The table behind the starters: one function pointer per starter, written by the
// entry point at start-up and read by any thread.
#include "core/starters.h"

#include "platform/log.h"

#include <atomic>

namespace {

std::atomic<StarterFn> starters[kStarterCount]{};

bool valid(Starter s)
{
    return s >= 0 && s < kStarterCount;
}

} // namespace

void setStarter(Starter s, StarterFn fn)
{
    if (valid(s))
        starters[s].store(fn);
}

int runStarter(works* w, Starter s)
{
    StarterFn fn = valid(s) ? starters[s].load() : nullptr;
    if (!fn) {
        logSys(LOG_ERR, "no starter %d installed", static_cast<int>(s));
        return -1;
    }
    return fn(w);
}

bool allStartersSet()
{
    for (const auto& fn : starters)
        if (!fn.load())
            return false;
    return true;
}
