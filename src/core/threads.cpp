// Thread handles and start/join helpers.
#include "core/threads.h"

#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"

#include <algorithm>
#include <ctime>
#include <iterator>
#include <vector>

ThreadHandle thrGPIO{"panel"}, thrLin{"linear"}, thrKey{"keyboard"}, thrWsock{"wsocket"}, thrSer{"datalink"},
    thrLeggi{"audio-capture"}, thrScrivi{"audio-playback"}, thrCat{"catbridge"}, thrFFT{"usbrx"},
    thrCatSer{"catserial"}, thrTime{"timer"}, thInit{"load"}, thAggFw{"fwupdate"}, thDebug{"netstatus"};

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
    if (l.h->name)
        pthread_setname_np(pthread_self(), l.h->name);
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
    w->stopEvent.raise();
}

namespace {
// The caller's descriptors and the stop event through `poll` (which waits for at most
// what the caller allows).
template <class Poll>
int pollWithStop(works* w, pollfd* fds, int n, Poll poll)
{
    pollfd few[8];
    std::vector<pollfd> many;
    pollfd* all = few;
    if (n + 1 > static_cast<int>(std::size(few))) {
        many.resize(static_cast<size_t>(n) + 1);
        all = many.data();
    }
    std::copy(fds, fds + n, all);
    all[n] = {w->stopEvent.fd(), POLLIN, 0};
    int r = poll(all, n + 1);
    if (r > 0 && (all[n].revents & POLLIN) && w->running.load() != 0) {
        // Raised while the flag says run (a record whose run was started again): the
        // event cannot end this wait, or the loop would spin on it.
        return poll(fds, n);
    }
    for (int i = 0; i < n; ++i)
        fds[i].revents = all[i].revents;
    if (r > 0 && all[n].revents)
        --r;
    return r;
}
} // namespace

int pollWhileRunning(works* w, pollfd* fds, int n, int maxMs)
{
    const int ms = std::clamp(maxMs, 0, kStopLookMs);
    return pollWithStop(w, fds, n, [ms](pollfd* f, int k) { return ::poll(f, static_cast<nfds_t>(k), ms); });
}

int pollWhileRunning(works* w, pollfd* fds, int n, clk::TimePoint end)
{
    end = std::min(end, clk::now() + std::chrono::milliseconds(kStopLookMs));
    return pollWithStop(w, fds, n, [end](pollfd* f, int k) { return clk::pollUntil(f, k, end); });
}

bool sleepWhileRunning(works* w, int ms, bool (*alsoWhile)(const works*), int stepMs)
{
    if (!alsoWhile) {
        // Only the stop can end it early: blocked on the stop event, with a look at the
        // run flag every second for a flag cleared without it.
        clk::sleepFor(ms, [w] { return w->running.load() != 0; }, kStopLookMs, w->stopEvent.fd());
        return w->running.load() != 0;
    }
    clk::sleepFor(ms, [w, alsoWhile] { return w->running.load() != 0 && alsoWhile(w); }, stepMs);
    return w->running.load() != 0;
}
