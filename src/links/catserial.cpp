// The CAT serial link thread (FT-817): port set-up, the send / collect / decode loop with
// its poll time-out, and the BCD decoding of the frequency reply.
#include "links/catserial.h"

#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/serial.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {
constexpr uint8_t kReadFreqMode[kCatReplyLen] = {0x00, 0x00, 0x00, 0x00, 0x03};

// The generation this thread was started under; a newer start makes it stop.
thread_local unsigned myGeneration = 0;

bool linkShouldRun(const works* w)
{
    return w->running.load() != 0 && w->setup && setupCell(w->setup, CELL_CATSERIAL) == '1' &&
           w->trx.catSerGeneration.load() == myGeneration;
}

// The link's pauses end within 10 ms of a stop or a newer start.
void pauseWhileLinkRuns(works* w, int ms)
{
    sleepWhileRunning(w, ms, linkShouldRun, 10);
}

int decodeBcd(uint8_t b)
{
    return 10 * (b >> 4) + (b & 0x0F);
}
} // namespace

void (*catSerialSleep)(works* w, int ms) = pauseWhileLinkRuns;

bool VerifyByteFreq(uint8_t b)
{
    return (b & 0x0F) > 9 || (b >> 4) > 9;
}

const char* catSerialPortSetting(const works* w, char (&out)[kPortRunCells + 1])
{
    return setupTextRun(w->setup, CELL_CAT_SERIAL_PORT, kPortRunCells, out);
}

long writeSerialCatPort(int fd, const uint8_t* data, std::size_t length, works* w)
{
    long rc = 0;
    std::size_t done = 0;
    while (done < length) {
        rc = ::write(fd, data + done, length - done);
        if (rc > 0) {
            done += static_cast<std::size_t>(rc);
            continue;
        }
        if (rc < 0 && errno == EINTR)
            continue;
        // A port that takes nothing for now is waited on for as long as the link runs;
        // a port that fails outright is left to the reply time-out, which repeats the
        // request later anyway.
        if (rc == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!linkShouldRun(w))
                break;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, 10);
            if (p.revents & (POLLERR | POLLHUP | POLLNVAL))
                break;
            continue;
        }
        break;
    }
    w->trx.counterimeoutCAT.store(0);
    return rc;
}

void DecodeCatSerialCmd(works* w, const uint8_t* reply, int /*count*/)
{
    if (w->trx.lastCommandSent.load() == 3) {
        bool bad = false;
        for (std::size_t i = 0; i < 4; ++i)
            bad = bad || VerifyByteFreq(reply[i]);
        if (bad) {
            logErr("CAT FT817 freq not decoded :  %02x %02x %02x %02x %02x\n", reply[0], reply[1],
                   reply[2], reply[3], reply[4]);
        } else {
            int32_t hz = decodeBcd(reply[0]) * 10000000 + decodeBcd(reply[1]) * 100000 +
                         decodeBcd(reply[2]) * 1000 + decodeBcd(reply[3]) * 10;
            w->trx.catFrequency.store(hz);
        }
    }
    catSerialSleep(w, 20);
    w->trx.lastCommandSent.store(0);
}

void CatSerial(works* w)
{
    if (!w->setup)
        return;
    myGeneration = w->trx.catSerGeneration.load();
    char portBuf[kPortRunCells + 1];
    const char* port = catSerialPortSetting(w, portBuf);

    logSys(LOG_INFO, "Init CATSerial Port %s", port);
    const char* stage = nullptr;
    // The radio's port ignores parity errors on input and a read returns as soon as one
    // byte is there; what came in before is flushed.
    const SerialConfig cfg{.baud = B38400, .stopBits = 2, .flush = true, .ignoreParity = true, .vmin = 1};
    int fd = serialOpen(rootPath(port), cfg, &stage);
    if (fd < 0) {
        if (stage && std::strcmp(stage, "open") == 0) {
            logSys(LOG_ERR, "Unable to open device %s", port);
            std::snprintf(w->errorText, sizeof w->errorText, "CAT: Unable to open device %s", port);
        } else {
            // The port that could not be configured is closed already.
            logSys(LOG_ERR, "Unable to set comm port %s", port);
            std::snprintf(w->errorText, sizeof w->errorText, "CAT: Unable to set comm port %s", port);
        }
        w->errorState.store(2);
        return;
    }
    w->trx.catSerFD.store(fd);
    logSys(LOG_INFO, "OK works->catSerFD=%d (%s)", fd, port);
    logErr("---------------- OK works->catSerFD=%d (%s)\n", fd, port);

    uint8_t buf[kCatReplyLen]{};
    std::size_t fill = 0;
    w->trx.lastCommandSent.store(0);
    w->trx.catProcessStatus.store(3);

    while (linkShouldRun(w)) {
        switch (w->trx.catProcessStatus.load()) {
        case 3:
            // Whatever is still queued belongs to an earlier answer (a tail that came
            // after its time-out); left in, it would shift every later frame.
            ::tcflush(fd, TCIFLUSH);
            writeSerialCatPort(fd, kReadFreqMode, kCatReplyLen, w);
            w->trx.lastCommandSent.store(3);
            w->trx.catProcessStatus.store(2);
            break;
        case 2: {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) != 0)
                waiting = 0;  // a port that went away counts as silence
            if (waiting <= 0) {
                int empty = w->trx.counterimeoutCAT.fetch_add(1) + 1;
                catSerialSleep(w, 1);
                if (empty >= kCatPollTimeout) {
                    logErr("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
                    fill = 0;
                    w->trx.catProcessStatus.store(3);
                    catSerialSleep(w, 1000);
                }
                break;
            }
            uint8_t b = 0;
            ssize_t n = ::read(fd, &b, 1);
            if (n == 1) {
                buf[fill++] = b;
                if (fill == kCatReplyLen) {
                    fill = 0;
                    w->trx.catProcessStatus.store(1);
                }
            } else {
                logSys(LOG_ERR, "timeout %d\n", static_cast<int>(n));
                catSerialSleep(w, 20);
            }
            break;
        }
        case 1:
            DecodeCatSerialCmd(w, buf, static_cast<int>(kCatReplyLen));
            fill = 0;
            w->trx.catProcessStatus.store(3);
            break;
        default:
            w->trx.catProcessStatus.store(3);
            break;
        }
    }
    w->trx.catSerFD.store(-1);
    ::close(fd);
}

int StartThreadCATserial(works* w)
{
    if (!w->setup || setupCell(w->setup, CELL_CATSERIAL) != '1' || w->running.load() == 0)
        return -1;
    // A thread from an earlier entry into the use mode may still be in a pause; the new
    // generation makes it stop at its next check, and the join waits for that.
    w->trx.catSerGeneration.fetch_add(1);
    joinThread(thrCatSer, nullptr);
    return startThread(thrCatSer, CatSerial, w);
}
