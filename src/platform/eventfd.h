// A descriptor that poll() finds readable once it is raised: how a thread that blocks on
// its own descriptors (a keyboard, a listening socket) is told to look up, for example at
// the shutdown. Raising it is safe in a signal handler.
#pragma once

class EventFd {
public:
    EventFd();
    ~EventFd();
    EventFd(const EventFd&) = delete;
    EventFd& operator=(const EventFd&) = delete;

    // -1 when the system had no descriptor to give: then nothing ever finds it raised,
    // and the waits fall back on their time-outs.
    int fd() const { return fd_; }
    // Raised until cleared; raising it again changes nothing. Signal safe.
    void raise() const;
    // Lowers it; true when it was raised.
    bool clear() const;

private:
    int fd_;
};
