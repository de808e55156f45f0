// The supervisory loop: one thread that every 40 ms (plus its own work; sooner when a
// link wakes it) redraws the main screen, takes the operating frequency from the link the
// use mode selects, runs band following and the transceiver-driven tuning, the screen saver and the network check,
// sends the status to the remote client and advances the slow timers.
#pragma once
#include "atu/tunectl.h"
#include "links/trxparams.h"
#include "platform/clock.h"

#include <ctime>

struct works;

inline constexpr int timerPeriod = 40000;  // microseconds slept after every pass

// Idle minutes before the screen saver, by saveScreenIdx.
inline constexpr int SaveScreen[5] = {5, 10, 20, 30, 60};

// What the loop keeps from one pass to the next.
struct TimerState {
    TuneHandshakeCounters handshake;
    bool firstPass = true;
    clk::TimePoint lastTick{};  // the time up to which the timers have counted
    TrxParams params{};     // the loop's copy of the transceiver parameter block
};

// The thread; it logs "Timer thread started" and, once `running` is 0, "Timer operations end".
void timer(works* w);

// Starts the thread when the setup cell "EnableTime: " is '1'.
void startThreadTimer(works* w);

// One pass without the closing sleep and timers: what the loop runs before it sleeps.
// Tests drive it directly; `now` is the time of day the pass sees.
void timerPass(works* w, TimerState* st, time_t now);

// The timers after the sleep, by `elapsedMs` milliseconds: the communication-alarm
// hold-off, the peak meters and the temperature log.
void timerAdvance(works* w, double elapsedMs);

// The sleep that closes a pass (cut short by `loopWake`), then the timers advanced by the
// whole milliseconds of the monotonic clock since the last tick (the pass's own time
// included); what is left of a millisecond counts at the next tick. Set `lastTick` before
// the first.
void timerTick(works* w, TimerState* st);
