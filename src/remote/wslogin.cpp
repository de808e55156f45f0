// The waiting room of the remote port and the spacing of pass-phrase tries by address.
#include "remote/wslogin.h"

#include "core/works.h"

#include <algorithm>

using Clock = std::chrono::steady_clock;

int wsLoginDelayMs(int failures)
{
    if (failures < kWsFreeFailures)
        return 0;
    const int doublings = failures - kWsFreeFailures;
    if (doublings >= 6)
        return kWsLoginDelayMaxMs;
    return std::min(kWsLoginDelayMaxMs, 1000 << doublings);
}

bool wsPendingEnter(works* w, const std::string& addr)
{
    WsLoginState& s = w->remote.login;
    std::lock_guard<std::mutex> g(s.lock);
    int& mine = s.pending[addr];
    if (s.pendingTotal >= kWsPendingMax || mine >= kWsPendingPerAddress) {
        if (mine == 0)
            s.pending.erase(addr);
        return false;
    }
    ++mine;
    ++s.pendingTotal;
    return true;
}

void wsPendingLeave(works* w, const std::string& addr)
{
    WsLoginState& s = w->remote.login;
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.pending.find(addr);
    if (it == s.pending.end())
        return;
    --s.pendingTotal;
    if (--it->second <= 0)
        s.pending.erase(it);
}

int wsLoginWaitMs(works* w, const std::string& addr, Clock::time_point now, bool* first)
{
    WsLoginState& s = w->remote.login;
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.failures.find(addr);
    if (it == s.failures.end() || it->second.nextTry <= now)
        return 0;
    if (first)
        *first = !it->second.toldWaiting;
    it->second.toldWaiting = true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(it->second.nextTry - now).count();
    return static_cast<int>(std::max<long long>(1, left));
}

void wsLoginFailed(works* w, const std::string& addr, Clock::time_point now)
{
    WsLoginState& s = w->remote.login;
    std::lock_guard<std::mutex> g(s.lock);
    if (s.failures.size() >= kWsFailureTable && s.failures.find(addr) == s.failures.end()) {
        auto oldest = std::min_element(s.failures.begin(), s.failures.end(),
                                       [](const auto& a, const auto& b) { return a.second.last < b.second.last; });
        s.failures.erase(oldest);
    }
    WsLoginState::Failures& f = s.failures[addr];
    ++f.count;
    f.last = now;
    f.nextTry = now + std::chrono::milliseconds(wsLoginDelayMs(f.count));
    f.toldWaiting = false;
}

void wsLoginSucceeded(works* w, const std::string& addr)
{
    WsLoginState& s = w->remote.login;
    std::lock_guard<std::mutex> g(s.lock);
    s.failures.erase(addr);
}
