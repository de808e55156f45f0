// A transceiver port that is not there, or went away (a radio switched on late, a
// USB-serial cable pulled and plugged in again), is tried again after a pause that grows
// from half a second to five seconds: a radio that comes back is followed within seconds,
// and one that stays away costs one quiet try every five. Both transceiver links use it.
#pragma once
#include "platform/clock.h"

#include <algorithm>
#include <poll.h>

inline constexpr int kPortRetryFirstMs = 500;
inline constexpr int kPortRetryMaxMs = 5000;

// Pauses (`pause(ms)`, the pause a station wait of the simulated root's time scale) and
// tries `open()` again, longer after each failed try, for as long as `shouldRun()` holds.
// Returns the descriptor `open` gave, or -1 once the link stopped.
template <class Open, class ShouldRun, class Pause>
int retryPortOpen(Open open, ShouldRun shouldRun, Pause pause)
{
    for (int ms = kPortRetryFirstMs; shouldRun(); ms = std::min(2 * ms, kPortRetryMaxMs)) {
        pause(clk::stationMs(ms));
        if (!shouldRun())
            break;
        const int fd = open();
        if (fd >= 0)
            return fd;
    }
    return -1;
}

// A terminal whose device went away (its cable pulled, the pseudo-terminal's other side
// closed) hangs up, and stays dead until it is closed and the port opened again.
inline bool portHungUp(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) < 0 || (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}
