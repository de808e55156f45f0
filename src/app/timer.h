// The supervisory loop: one thread that every 40 ms (plus its own work) redraws the main
// screen, takes the operating frequency from the link the use mode selects, runs band
// following and the transceiver-driven tuning, the screen saver and the network check,
// sends the status to the remote client and advances the slow timers.
#pragma once
#include "atu/tunectl.h"
#include "links/trxparams.h"

#include <ctime>

struct works;

inline constexpr int timerPeriod = 40000;  // microseconds slept after every pass

// Idle minutes before the screen saver, by saveScreenIdx.
inline constexpr int SaveScreen[5] = {5, 10, 20, 30, 60};

// What the loop keeps from one pass to the next.
struct TimerState {
    TuneHandshakeCounters handshake;
    bool firstPass = true;
    clock_t passStart = 0;  // processor time at the start of the pass
    TrxParams params{};     // the loop's copy of the transceiver parameter block
};

// The thread; it logs "Timer thread started" and, once `running` is 0, "Timer operations end".
void timer(works* w);

// Starts the thread when the setup cell "EnableTime: " is '1'.
void StartThreadTimer(works* w);

// One pass without the closing sleep and timers: what the loop runs before it sleeps.
// Tests drive it directly; `now` is the time of day the pass sees.
void TimerPass(works* w, TimerState* st, time_t now);

// The timers after the sleep, with the processor time the pass used (ms): the
// communication-alarm hold-off, the peak meters and the temperature log.
void TimerAdvance(works* w, double elapsedMs);
