// Thread handles and start/join helpers.
#include "core/threads.h"

#include "platform/log.h"

ThreadHandle thrGPIO, thrLin, thrKey, thrWsock, thrSer, thrLeggi, thrScrivi, thrCat, thrFFT,
    thrCatSer, thrTime, thInit, thAggFw, thDebug;

namespace {
struct Launch {
    void (*fn)(works*);
    works* w;
};

void* trampoline(void* arg)
{
    Launch l = *static_cast<Launch*>(arg);
    delete static_cast<Launch*>(arg);
    l.fn(l.w);
    return nullptr;
}
} // namespace

int startThread(ThreadHandle& h, void (*fn)(works*), works* w)
{
    auto* l = new Launch{fn, w};
    int rc = pthread_create(&h.id, nullptr, trampoline, l);
    if (rc != 0) {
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
