// Who may try a pass phrase, and when. Connections that have not logged in wait beside
// the operator, a few per address and a bounded number in all; wrong pass phrases from
// one address make the next try from there wait, longer after each, until a right one.
#pragma once
#include <chrono>
#include <string>

struct works;

// Connections waiting to log in: at most this many in all, and per address.
inline constexpr int kWsPendingMax = 16;
inline constexpr int kWsPendingPerAddress = 4;
// Wrong phrases an address may send before its tries are spaced out.
inline constexpr int kWsFreeFailures = 3;
// The longest wait between two tries from one address.
inline constexpr int kWsLoginDelayMaxMs = 64000;
// Addresses remembered at most (the oldest is forgotten first).
inline constexpr std::size_t kWsFailureTable = 1024;

// The wait after `failures` wrong phrases: none for the first few, then one second,
// doubling with every further one up to kWsLoginDelayMaxMs.
int wsLoginDelayMs(int failures);

// A new connection from `addr` may wait to log in (false: too many wait already).
bool wsPendingEnter(works* w, const std::string& addr);
void wsPendingLeave(works* w, const std::string& addr);

// Milliseconds before a phrase from `addr` may be examined (0: now). `first` (when
// given) says whether this is the first try refused in the present wait, so a flood of
// tries costs one log line per wait, not one per try.
int wsLoginWaitMs(works* w, const std::string& addr, std::chrono::steady_clock::time_point now,
                  bool* first = nullptr);
// A wrong phrase from `addr`; a right one forgets its failures.
void wsLoginFailed(works* w, const std::string& addr, std::chrono::steady_clock::time_point now);
void wsLoginSucceeded(works* w, const std::string& addr);
