// The raised state lives in the kernel's counter of an eventfd: raise adds, clear reads it
// back to 0, and poll() sees it readable while it is above 0.
#include "platform/eventfd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

EventFd::EventFd() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

EventFd::~EventFd()
{
    if (fd_ >= 0)
        ::close(fd_);
}

void EventFd::raise() const
{
    if (fd_ < 0)
        return;
    const uint64_t one = 1;
    // Full only after 2^64 - 2 raises without a clear: it is raised either way.
    (void)!::write(fd_, &one, sizeof one);
}

bool EventFd::clear() const
{
    uint64_t n = 0;
    return fd_ >= 0 && ::read(fd_, &n, sizeof n) == static_cast<ssize_t>(sizeof n) && n > 0;
}
