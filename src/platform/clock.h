// The station's one clock: the monotonic time and every wait go through here, so that a
// test can put a manual clock in its place (advancing it wakes the sleepers), and so that
// a simulated root can shorten the station's own long waits for whole-station tests.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

struct pollfd;

namespace clk {

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

// Says whether a wait should go on; checked at least once a step.
using KeepGoing = std::function<bool()>;

// A wake-up call for one waiting loop: a thread that changed something the loop acts on
// calls wake(), and the loop's wait (waitFor) returns at once, or its next wait does when
// the loop is busy. Wake-ups do not count: many before a wait end that one wait only.
class Wake {
public:
    // From any thread; cheap when nothing waits.
    void wake();
    // Takes the wake-up that is there (true), leaving none.
    bool take();
    // The system clock's wait: until `end` or a wake-up, which it takes (true).
    bool waitUntil(TimePoint end);

private:
    std::atomic<bool> pending_{false};
    std::mutex lock_;
    std::condition_variable cv_;
};

// What the clock does; the real one is the system's monotonic clock.
class Source {
public:
    virtual ~Source() = default;
    virtual TimePoint now() = 0;
    // Waits `ms` milliseconds, or less once `keepGoing` (when given) says no, looking at
    // it at least every `stepMs`, and at once when the descriptor `wakeFd` (when not -1)
    // turns readable. True when the whole time passed.
    virtual bool sleep(int ms, const KeepGoing& keepGoing, int stepMs, int wakeFd) = 0;
    // Waits `ms` milliseconds or until `wake` is woken; true when woken (the wake-up is
    // taken).
    virtual bool waitFor(int ms, Wake& wake) = 0;
    // poll() of `n` descriptors until `end`: poll's result, 0 once `end` has passed.
    virtual int poll(pollfd* fds, int n, TimePoint end);
    // Told by Wake::wake after the wake-up is in place (a clock whose waits do not sit on
    // the Wake's own condition looks again).
    virtual void woken() {}
};

// Puts `s` in place of the clock for the whole process (nullptr: the real clock again);
// returns the one it replaced. Set it while no other thread waits.
Source* setSource(Source* s);

// The monotonic time.
TimePoint now();

// Whole milliseconds from `since` to now (0 when `since` lies ahead).
long long msSince(TimePoint since);

// Sleeps `ms` milliseconds (see Source::sleep).
bool sleepFor(int ms, const KeepGoing& keepGoing = {}, int stepMs = 50, int wakeFd = -1);

// Waits `ms` milliseconds, or less once `wake` is woken (see Source::waitFor).
bool waitFor(int ms, Wake& wake);

// Blocks on `n` descriptors until one is ready or the clock reaches `end` (see
// Source::poll): for a wait whose time-out belongs to the station's clock.
int pollUntil(pollfd* fds, int n, TimePoint end);

// The length of one of the station's own long waits (the start-up countdown, the update
// marker's delay, a pause between tries): `ms` times the time scale of a simulated root,
// at least 1 ms for a wait that is not 0. Waits that pace a peer's protocol never go
// through here. On the board, and in a root without the file, the scale is 1.
int stationMs(int ms);

// The time scale: `<root>/var/time-scale`, one number above 0 and at most 1, read at the
// first use under each root; 1 without a simulated root, without the file, or for a value
// out of range (which is logged).
double timeScale();

// Makes the next use read the time scale again (after its file changed).
void reloadTimeScale();

// A clock that moves only when told. Installed for its lifetime. Each sleep is recorded
// (its length in milliseconds, in order) and passed to `onSleep`; a sleeper wakes once
// `advance` has moved the time past its end, or when its `keepGoing` says no (looked at
// every step of real time, so a stop is seen without advancing; a wake descriptor is not
// polled, the step is then at most 50 ms). With `passSleeps` every sleep instead moves the
// clock by its own length and returns at once. A waitFor is a sleep that a Wake also ends
// (recorded and counted as a sleeper like the others); with `passSleeps` a wake-up already
// there ends it without moving the clock. A poll is a sleep that a ready descriptor also
// ends (looked at every few milliseconds of real time); with `passSleeps` it moves the
// clock to its end when no descriptor is ready at once.
class ManualClock : public Source {
public:
    explicit ManualClock(bool passSleeps = false);
    ~ManualClock() override;
    ManualClock(const ManualClock&) = delete;
    ManualClock& operator=(const ManualClock&) = delete;

    TimePoint now() override;
    bool sleep(int ms, const KeepGoing& keepGoing, int stepMs, int wakeFd) override;
    bool waitFor(int ms, Wake& wake) override;
    int poll(pollfd* fds, int n, TimePoint end) override;
    void woken() override;

    void advance(int ms);
    // Waits (real time, at most `realMs`) until `n` threads sleep on this clock.
    bool waitSleepers(int n, int realMs);
    // The lengths of the sleeps so far, in order.
    std::vector<int> sleeps() const;

    // Called in the sleeping thread as each sleep starts, with its length; set it
    // before any thread sleeps.
    std::function<void(int ms)> onSleep;

private:
    TimePoint startSleep(int ms);

    mutable std::mutex lock_;
    std::condition_variable moved_;
    TimePoint now_;
    std::vector<int> sleeps_;
    int sleepers_ = 0;
    bool passSleeps_;
    Source* previous_;
};

} // namespace clk
