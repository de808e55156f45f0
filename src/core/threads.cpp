// Thread handles and start/join helpers.
#include "core/threads.h"

#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <ctime>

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
    clk::sleepFor(ms, [w, alsoWhile] { return w->running.load() != 0 && (!alsoWhile || alsoWhile(w)); }, stepMs);
    return w->running.load() != 0;
}
