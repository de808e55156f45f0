// Thread handles and start/join helpers.
#include "core/threads.h"

#include "core/works.h"
#include "platform/log.h"

#include <ctime>

// Each worker runs as a joinable pthread behind a handle with two flags: started lasts from a
// successful create to the join, alive until the thread function returns. startThread hands
// function, record and handle to trampoline in a heap block, which trampoline frees, or
// startThread itself when the create fails. Stopping is cooperative: requestShutdown clears
// running, and sleepWhileRunning polls it between short sleeps.
ThreadHandle thrGPIO, thrLin, thrKey, thrWsock, thrSer, thrLeggi, thrScrivi, thrCat, thrFFT,
    thrCatSer, thrTime, thInit, thAggFw, thDebug;

namespace {
struct Launch {
    void (*fn)(works*);
    works* w;
    ThreadHandle* h;
};

void* trampoline(void* arg)
{
    Launch l = *static_cast<Launch*>(arg);
    delete static_cast<Launch*>(arg);
    l.fn(l.w);
    l.h->alive.store(false);
    return nullptr;
}
} // namespace

int startThread(ThreadHandle& h, void (*fn)(works*), works* w)
{
    auto* l = new Launch{fn, w, &h};
    // Set before the create, because a thread that ends at once clears alive itself, and a store
    // after that would leave it marked alive for good.
    h.alive.store(true);
    int rc = pthread_create(&h.id, nullptr, trampoline, l);
    if (rc != 0) {
        h.alive.store(false);
        delete l;
        return rc;
    }
    h.started.store(true);
    return 0;
}

void joinThread(ThreadHandle& h, const char* joinedMsg)
{
    // The exchange lets one caller through, so a repeated join returns before it reaches
    // pthread_join.
    if (!h.started.exchange(false))
        return;
    pthread_join(h.id, nullptr);
    if (joinedMsg)
        logSys(LOG_INFO, "%s", joinedMsg);
}

bool threadStarted(const ThreadHandle& h)
{
    return h.started.load();
}

bool threadAlive(const ThreadHandle& h)
{
    return h.alive.load();
}

bool waitThreadEnd(const ThreadHandle& h, int ms)
{
    for (int waited = 0; h.alive.load(); waited += 5) {
        if (waited >= ms)
            return false;
        timespec ts{0, 5 * 1000000L};
        nanosleep(&ts, nullptr);
    }
    return true;
}

void requestShutdown(works* w)
{
    w->running.store(0);
}

bool sleepWhileRunning(works* w, int ms, bool (*alsoWhile)(const works*), int stepMs)
{
    // Against a deadline, so that many short steps add up to the time asked for.
    const long kStepNs = static_cast<long>(stepMs > 0 ? stepMs : 1) * 1000000L;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long long end = now.tv_sec * 1000000000LL + now.tv_nsec + static_cast<long long>(ms) * 1000000LL;
    while (w->running.load() && (!alsoWhile || alsoWhile(w))) {
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = end - (now.tv_sec * 1000000000LL + now.tv_nsec);
        if (left <= 0)
            break;
        // The last step is cut to the time left: 120 ms in 50 ms steps sleeps about 50, 50 and 20.
        timespec ts{0, left < kStepNs ? static_cast<long>(left) : kStepNs};
        nanosleep(&ts, nullptr);
    }
    return w->running.load() != 0;
}
