// Serial ports through termios. On the board these are UARTs and USB serial adapters;
// off the board the simulators' pseudo-terminals stand in for them.
#pragma once
#include <termios.h>

#include <cstddef>
#include <functional>
#include <string>

struct SerialConfig {
    speed_t baud = B115200;
    int stopBits = 1;            // 1 or 2
    bool flush = true;           // discard what is pending in both directions after opening
    bool fromZero = false;       // start from all-zero settings, not the port's own made raw
    bool hangUpOnClose = false;  // HUPCL
    bool ignoreParity = false;   // IGNPAR: bytes with parity or framing errors are dropped
    cc_t vmin = 0;               // VMIN and VTIME of a blocking read
    cc_t vtime = 0;
    bool flushInput = false;     // discard pending input only after opening
};

// Opens `path` (a real path, already rooted) read-write, non-blocking, without becoming
// the controlling terminal, and configures it raw 8 data bits, no parity, no flow
// control, plus what `cfg` asks. Returns the descriptor, or -1 with errno set; `stage`
// tells which step failed ("open" or "config").
int serialOpen(const std::string& path, const SerialConfig& cfg, const char** stage = nullptr);

// Waits up to `timeoutMs` for the descriptor to become readable. 1 readable, 0 timeout,
// -1 error or hang-up.
int serialWaitReadable(int fd, int timeoutMs);

// Writes all of `len` bytes (retrying short writes for up to about `timeoutMs`).
// Returns the bytes written, or -1 on error.
long serialWriteAll(int fd, const void* data, unsigned long len, int timeoutMs = 200);

// Writes all of `length` bytes for a link thread: a port that takes nothing for now is
// polled every 10 ms for as long as `keepWaiting()` holds, an interrupted write is
// retried, and a failure or a hang-up ends the writing. Returns what the last write
// returned, with its errno, so the caller can tell a port that failed from one that
// was only full.
long serialWriteWhile(int fd, const void* data, std::size_t length, const std::function<bool()>& keepWaiting);
