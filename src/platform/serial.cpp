// termios serial port helpers.
#include "platform/serial.h"

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int serialOpen(const std::string& path, const SerialConfig& cfg, const char** stage)
{
    if (stage)
        *stage = "open";
    // O_NONBLOCK also keeps open from waiting for a carrier signal.
    int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    if (stage)
        *stage = "config";
    termios tio{};
    if (!cfg.fromZero) {
        if (::tcgetattr(fd, &tio) != 0) {
            // close may change errno, and the caller needs the one from the failed step.
            int e = errno;
            ::close(fd);
            errno = e;
            return -1;
        }
        ::cfmakeraw(&tio);
    }
    if (cfg.ignoreParity)
        tio.c_iflag |= IGNPAR;
    if (cfg.hangUpOnClose)
        tio.c_cflag |= HUPCL;
    // CLOCAL ignores the modem lines and CREAD enables the receiver; settings started from zero
    // have neither.
    tio.c_cflag |= CLOCAL | CREAD;
    // The character size is a field of several bits, so it is cleared before CS8 is put in.
    tio.c_cflag &= ~(CSIZE | PARENB | CRTSCTS);
    tio.c_cflag |= CS8;
    if (cfg.stopBits == 2)
        tio.c_cflag |= CSTOPB;
    else
        tio.c_cflag &= ~CSTOPB;
    // Set after cfmakeraw, so that the values from `cfg` are the ones that hold.
    tio.c_cc[VMIN] = cfg.vmin;
    tio.c_cc[VTIME] = cfg.vtime;
    ::cfsetispeed(&tio, cfg.baud);
    ::cfsetospeed(&tio, cfg.baud);
    if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
        int e = errno;
        ::close(fd);
        errno = e;
        return -1;
    }
    // `flush` wins over `flushInput`: as it is on by default, a caller wanting only the input
    // discarded must turn it off.
    if (cfg.flush)
        ::tcflush(fd, TCIOFLUSH);
    else if (cfg.flushInput)
        ::tcflush(fd, TCIFLUSH);
    return fd;
}

int serialWaitReadable(int fd, int timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int r = ::poll(&p, 1, timeoutMs);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0)
            return -1;
        if (r == 0)
            return 0;
        // Tested before any hang-up, so data that arrived ahead of one is still reported as
        // readable.
        if (p.revents & POLLIN)
            return 1;
        return -1;  // POLLHUP / POLLERR without data
    }
}

long serialWriteAll(int fd, const void* data, unsigned long len, int timeoutMs)
{
    const char* p = static_cast<const char*>(data);
    unsigned long done = 0;
    while (done < len) {
        ssize_t n = ::write(fd, p + done, len - done);
        if (n > 0) {
            done += static_cast<unsigned long>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd pf{fd, POLLOUT, 0};
            // The time limit starts anew for each wait. When it runs out, the bytes written so far
            // are returned, or -1 if there were none: 6 of 10 sent gives 6.
            if (::poll(&pf, 1, timeoutMs) <= 0)
                return done > 0 ? static_cast<long>(done) : -1;
            continue;
        }
        // Any other failure gives -1, even when some bytes were already written.
        return -1;
    }
    return static_cast<long>(done);
}

long serialWriteWhile(int fd, const void* data, std::size_t length, const std::function<bool()>& keepWaiting)
{
    const auto* p = static_cast<const unsigned char*>(data);
    long rc = 0;
    std::size_t done = 0;
    while (done < length) {
        rc = ::write(fd, p + done, length - done);
        if (rc > 0) {
            done += static_cast<std::size_t>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            // Asked before each wait on a full port, so the caller can end the writing within
            // about 10 ms.
            if (!keepWaiting())
                break;
            pollfd pf{fd, POLLOUT, 0};
            ::poll(&pf, 1, 10);
            if (pf.revents & (POLLERR | POLLHUP | POLLNVAL))
                break;
            continue;
        }
        break;
    }
    // This is not the total: 10 bytes sent as 6 and 4 return 4, and a length of 0 returns 0.
    return rc;
}
