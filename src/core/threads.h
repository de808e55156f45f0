// Thread handles and the small helpers every thread starter uses. Each Start* operation
// lives beside the thread it starts and checks the thread's setup cell itself.
#pragma once
#include <pthread.h>

#include <atomic>

struct works;

// A thread handle is valid only when its thread was started.
struct ThreadHandle {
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
// taken by SIGTERM and SIGINT and by the keyboard's F12. Safe in a signal handler.
void requestShutdown(works* w);

// Sleeps about `ms` milliseconds on the station's clock, looking every `stepMs`, and
// returns early once `running` is 0, or once `alsoWhile` (when given) says the caller's
// own loop should end. Returns true while the station still runs. Every loop that waits
// uses it, so that every thread the shutdown joins ends promptly.
bool sleepWhileRunning(works* w, int ms, bool (*alsoWhile)(const works*) = nullptr, int stepMs = 50);
