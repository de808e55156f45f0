// The monotonic clock, its seam, the time scale of a simulated root and the manual clock.
#include "platform/clock.h"

#include "platform/log.h"
#include "platform/root.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>

namespace clk {
namespace {

class RealClock : public Source {
public:
    TimePoint now() override { return Clock::now(); }
    bool sleep(int ms, const KeepGoing& keepGoing, int stepMs, int wakeFd) override
    {
        // Against a deadline, so that many short steps add up to the time asked for.
        const auto step = std::chrono::milliseconds(std::max(stepMs, 1));
        const TimePoint end = Clock::now() + std::chrono::milliseconds(ms);
        bool fdRaised = false;
        for (;;) {
            if (keepGoing && !keepGoing())
                return false;
            const auto left = end - Clock::now();
            if (left <= Clock::duration::zero())
                return true;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::min<Clock::duration>(left, step));
            // A descriptor that stays readable while the wait is to go on would turn the
            // poll into a spin: from then on the steps are slept.
            if (wakeFd >= 0 && !fdRaised) {
                pollfd p{wakeFd, POLLIN, 0};
                const int msLeft = static_cast<int>((ns.count() + 999999) / 1000000);
                fdRaised = ::poll(&p, 1, msLeft) > 0;
                continue;
            }
            timespec ts{static_cast<time_t>(ns.count() / 1000000000), static_cast<long>(ns.count() % 1000000000)};
            nanosleep(&ts, nullptr);
        }
    }
    bool waitFor(int ms, Wake& wake) override { return wake.waitUntil(Clock::now() + std::chrono::milliseconds(std::max(ms, 0))); }
};

int msUntil(TimePoint end, TimePoint now)
{
    if (end <= now)
        return 0;
    // Rounded up: a poll that returns at its time-out is then at or past `end`.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(end - now).count();
    return static_cast<int>(std::min<long long>((ns + 999999) / 1000000, 24LL * 3600 * 1000));
}

RealClock realClock;
std::atomic<Source*> source{&realClock};

constexpr double kNoScale = 1.0;
// The scale and the root it was read for: a test that changes the root gets its own.
std::mutex scaleLock;
double scale = kNoScale;
std::string scaleRoot;
bool scaleRead = false;

double readScale()
{
    if (installRoot().empty())
        return kNoScale;
    const std::string path = rootPath("/var/time-scale");
    std::ifstream in(path);
    if (!in)
        return kNoScale;
    std::string text;
    std::getline(in, text);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !std::isfinite(v) || v <= 0.0 || v > 1.0) {
        logErr("time scale \"%s\" in %s ignored: a number above 0 and at most 1\n", text.c_str(), path.c_str());
        return kNoScale;
    }
    return v;
}

} // namespace

void Wake::wake()
{
    {
        const std::lock_guard<std::mutex> g(lock_);
        pending_.store(true);
    }
    cv_.notify_all();
    source.load()->woken();
}

bool Wake::take()
{
    return pending_.exchange(false);
}

bool Wake::waitUntil(TimePoint end)
{
    std::unique_lock<std::mutex> g(lock_);
    if (!cv_.wait_until(g, end, [this] { return pending_.load(); }))
        return false;
    pending_.store(false);
    return true;
}

int Source::poll(pollfd* fds, int n, TimePoint end)
{
    for (;;) {
        const int r = ::poll(fds, static_cast<nfds_t>(n), msUntil(end, Clock::now()));
        if (r < 0 && errno == EINTR)
            continue;
        if (r != 0 || Clock::now() >= end)
            return r;
    }
}

Source* setSource(Source* s)
{
    return source.exchange(s ? s : &realClock);
}

TimePoint now()
{
    return source.load()->now();
}

long long msSince(TimePoint since)
{
    const auto d = now() - since;
    return d <= Clock::duration::zero() ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

bool sleepFor(int ms, const KeepGoing& keepGoing, int stepMs, int wakeFd)
{
    return source.load()->sleep(ms, keepGoing, stepMs, wakeFd);
}

bool waitFor(int ms, Wake& wake)
{
    return source.load()->waitFor(ms, wake);
}

int pollUntil(pollfd* fds, int n, TimePoint end)
{
    return source.load()->poll(fds, n, end);
}

void reloadTimeScale()
{
    const std::lock_guard<std::mutex> g(scaleLock);
    scaleRead = false;
}

double timeScale()
{
    const std::lock_guard<std::mutex> g(scaleLock);
    if (!scaleRead || scaleRoot != installRoot()) {
        scale = readScale();
        scaleRoot = installRoot();
        scaleRead = true;
    }
    return scale;
}

int stationMs(int ms)
{
    if (ms <= 0)
        return ms;
    const double s = timeScale();
    if (s == kNoScale)
        return ms;
    return std::max(1, static_cast<int>(std::lround(ms * s)));
}

// ---------------------------------------------------------------------------------------

ManualClock::ManualClock(bool passSleeps) : now_(Clock::now()), passSleeps_(passSleeps), previous_(setSource(this)) {}

ManualClock::~ManualClock()
{
    setSource(previous_);
}

TimePoint ManualClock::now()
{
    const std::lock_guard<std::mutex> g(lock_);
    return now_;
}

TimePoint ManualClock::startSleep(int ms)
{
    TimePoint end;
    {
        const std::lock_guard<std::mutex> g(lock_);
        sleeps_.push_back(ms);
        end = now_ + std::chrono::milliseconds(std::max(ms, 0));
    }
    if (onSleep)
        onSleep(ms);
    return end;
}

bool ManualClock::sleep(int ms, const KeepGoing& keepGoing, int stepMs, int wakeFd)
{
    const TimePoint end = startSleep(ms);
    if (passSleeps_) {
        advance(std::max(ms, 0));
        return !keepGoing || keepGoing();
    }
    const auto step = std::chrono::milliseconds(std::clamp(stepMs, 1, wakeFd >= 0 ? 50 : std::max(stepMs, 1)));
    std::unique_lock<std::mutex> g(lock_);
    ++sleepers_;
    moved_.notify_all();
    bool whole = true;
    while (now_ < end) {
        g.unlock();
        const bool goOn = !keepGoing || keepGoing();
        g.lock();
        if (!goOn) {
            whole = false;
            break;
        }
        if (now_ >= end)
            break;
        moved_.wait_for(g, step);
    }
    --sleepers_;
    moved_.notify_all();
    return whole;
}

bool ManualClock::waitFor(int ms, Wake& wake)
{
    const TimePoint end = startSleep(ms);
    if (passSleeps_) {
        if (wake.take())
            return true;
        advance(std::max(ms, 0));
        return false;
    }
    std::unique_lock<std::mutex> g(lock_);
    ++sleepers_;
    moved_.notify_all();
    bool woke = false;
    for (;;) {
        // Looked at under the clock's lock: woken() takes it after the wake-up is in
        // place, so a wake-up never falls between the look and the wait.
        if (wake.take()) {
            woke = true;
            break;
        }
        if (now_ >= end)
            break;
        // A step of real time as well, for a Wake whose wake() ran before this clock
        // was put in place.
        moved_.wait_for(g, std::chrono::milliseconds(50));
    }
    --sleepers_;
    moved_.notify_all();
    return woke;
}

int ManualClock::poll(pollfd* fds, int n, TimePoint end)
{
    // A manual clock's time passes only when told, and a descriptor cannot wait on it: the
    // descriptors are polled in short steps of real time, with a look at the clock between.
    constexpr int kLookMs = 5;
    const TimePoint start = now();
    const int ms = msUntil(end, start);
    startSleep(ms);
    if (passSleeps_) {
        int r;
        do
            r = ::poll(fds, static_cast<nfds_t>(n), 0);
        while (r < 0 && errno == EINTR);
        if (r == 0)
            advance(ms);
        return r;
    }
    {
        const std::lock_guard<std::mutex> g(lock_);
        ++sleepers_;
        moved_.notify_all();
    }
    int r = 0;
    for (;;) {
        {
            const std::lock_guard<std::mutex> g(lock_);
            if (now_ >= end)
                break;
        }
        r = ::poll(fds, static_cast<nfds_t>(n), kLookMs);
        if (r < 0 && errno == EINTR)
            r = 0;
        else if (r != 0)
            break;
    }
    const std::lock_guard<std::mutex> g(lock_);
    --sleepers_;
    moved_.notify_all();
    return r;
}

void ManualClock::woken()
{
    const std::lock_guard<std::mutex> g(lock_);
    moved_.notify_all();
}

void ManualClock::advance(int ms)
{
    const std::lock_guard<std::mutex> g(lock_);
    now_ += std::chrono::milliseconds(ms);
    moved_.notify_all();
}

bool ManualClock::waitSleepers(int n, int realMs)
{
    std::unique_lock<std::mutex> g(lock_);
    return moved_.wait_for(g, std::chrono::milliseconds(realMs), [&] { return sleepers_ >= n; });
}

std::vector<int> ManualClock::sleeps() const
{
    const std::lock_guard<std::mutex> g(lock_);
    return sleeps_;
}

} // namespace clk
