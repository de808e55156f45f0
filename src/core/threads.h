// Thread handles and the small helpers every thread starter uses. Each Start* operation
// lives beside the thread it starts and checks the thread's setup cell itself.
#pragma once
#include "platform/clock.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>

struct works;

// A thread handle is valid only when its thread was started. The thread carries `name`
// (at most 15 characters), so that ps, top and /proc tell the station's threads apart.
struct ThreadHandle {
    const char* name = nullptr;
    pthread_t id{};
    std::atomic<bool> started{};
    std::atomic<bool> alive{};   // from the start until the thread function has returned
};

extern ThreadHandle thrGPIO, thrLin, thrKey, thrWsock, thrSer, thrLeggi, thrScrivi, thrCat,
    thrFFT, thrCatSer, thrTime, thInit, thAggFw, thDebug;

// Creates a joinable thread running fn(w) with default attributes and stores its handle.
// Returns pthread_create's status (0 on success).
int startThread(ThreadHandle& h, void (*fn)(works*), works* w);

// Joins the thread if it was started, then logs `joinedMsg` (information) when non-null.
void joinThread(ThreadHandle& h, const char* joinedMsg);

// True while the thread was started and has not yet been joined.
bool threadStarted(const ThreadHandle& h);

// Waits up to `ms` milliseconds until the thread function has returned (true), without
// joining it; true at once for a thread that was never started.
bool waitThreadEnd(const ThreadHandle& h, int ms);

// True from the start until the thread function has returned (a thread that ended by
// itself, not yet joined, is no longer alive).
bool threadAlive(const ThreadHandle& h);

// Asks every thread and the entry point to wind down: the one way to stop the station,
// taken by SIGTERM and SIGINT and by the keyboard's F12. Clears `running` and raises
// `stopEvent`. Safe in a signal handler.
void requestShutdown(works* w);

// Sleeps about `ms` milliseconds on the station's clock and returns early once `running`
// is 0, or once `alsoWhile` (when given) says the caller's own loop should end, looked at
// every `stepMs`. Without `alsoWhile` the sleep blocks on `stopEvent` instead of looking
// (and at the run flag every kStopLookMs, for a flag cleared without requestShutdown).
// Returns true while the station still runs. Every loop that waits uses it, so that every
// thread the shutdown joins ends promptly.
bool sleepWhileRunning(works* w, int ms, bool (*alsoWhile)(const works*) = nullptr, int stepMs = 50);

// How often a thread blocked on its descriptors and the stop event looks at the run flag
// all the same.
inline constexpr int kStopLookMs = 1000;

// poll() of the caller's `n` descriptors and the stop event, for at most `maxMs` (and
// kStopLookMs): what a thread that blocks on its own descriptors waits with, so that the
// shutdown wakes it at once. Returns poll's result for the caller's descriptors alone (0:
// the stop, or the time-out; look at `running`), their revents set.
int pollWhileRunning(works* w, pollfd* fds, int n, int maxMs = kStopLookMs);

// The same until `end` on the station's clock (and for at most kStopLookMs): for a wait
// whose time-out the station's clock keeps, so that a test's manual clock ends it.
int pollWhileRunning(works* w, pollfd* fds, int n, clk::TimePoint end);
