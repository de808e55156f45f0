// The CAT serial link thread (FT-817): port set-up, the send / collect / decode loop with
// its poll time-out, the reopening of a port that hung up, and the BCD decoding of the
// frequency reply.
#include "links/catserial.h"

#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/catradio.h"
#include "links/portretry.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/serial.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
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
void linkPause(works* w, int ms)
{
    sleepWhileRunning(w, ms, linkShouldRun, 10);
}

int decodeBcd(uint8_t b)
{
    return 10 * (b >> 4) + (b & 0x0F);
}

bool failedOutright(long rc)
{
    return rc < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

// Opens and sets up the port; reports a failure (log, error text, ERROR_STATE_CAT) only
// when `report` is set, so a port that stays away is reported once. A port that opens
// withdraws the link's own failure from the screen.
int openCatPort(works* w, const char* port, bool report)
{
    const char* stage = nullptr;
    // The radio's port ignores parity errors on input and a read returns as soon as one
    // byte is there; what came in before is flushed.
    const SerialConfig cfg{.baud = B38400, .stopBits = 2, .flush = true, .ignoreParity = true, .vmin = 1};
    int fd = serialOpen(rootPath(port), cfg, &stage);
    if (fd < 0) {
        if (!report)
            return -1;
        if (stage && std::strcmp(stage, "open") == 0) {
            logSys(LOG_ERR, "Unable to open device %s", port);
            setLinkError(w, ERROR_STATE_CAT, "CAT: Unable to open device %s", port);
        } else {
            // The port that could not be configured is closed already.
            logSys(LOG_ERR, "Unable to set comm port %s", port);
            setLinkError(w, ERROR_STATE_CAT, "CAT: Unable to set comm port %s", port);
        }
        return -1;
    }
    w->trx.catSerFD.store(fd);
    clearLinkError(w, ERROR_STATE_CAT);
    logSys(LOG_INFO, "OK works->catSerFD=%d (%s)", fd, port);
    logErr("---------------- OK works->catSerFD=%d (%s)\n", fd, port);
    return fd;
}

// Tries the port again, waiting longer after each failed try, for as long as the link
// runs; the failure that led here was reported already. Returns the new descriptor, or
// -1 when the link was stopped meanwhile.
int awaitCatPort(works* w, const char* port)
{
    return retryPortOpen([w, port] { return openCatPort(w, port, false); }, [w] { return linkShouldRun(w); },
                         [w](int ms) { linkPause(w, ms); });
}

// Closes the dead port (logging the loss once) and waits for it to come back.
int reopenCatPort(works* w, int fd, const char* port)
{
    w->trx.catSerFD.store(-1);
    ::close(fd);
    w->trx.catNoAnswer.store(1);
    logSys(LOG_ERR, "CAT: port %s hung up or failed, reopening", port);
    logErr("CAT: port %s hung up or failed, reopening\n", port);
    return awaitCatPort(w, port);
}
} // namespace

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
    // A port that takes nothing for now is waited on for as long as the link runs; a
    // port that fails outright or hangs up is left to the caller, which reopens it.
    long rc = serialWriteWhile(fd, data, length, [w] { return linkShouldRun(w); });
    w->trx.counterimeoutCAT.store(0);
    return rc;
}

namespace {
constexpr int kPollPauseMs = 20;  // between a frequency reply and the next request

// The decoding of a frequency reply, without the pause that follows it.
void decodeFrequencyReply(works* w, const uint8_t* reply)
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
            w->trx.catMode.store(reply[4]);
            // Not while the amplifier transmits: band following waits for the end.
            if (w->trx.catFrequency.exchange(hz) != hz && !w->meas.transmitting())
                w->loopWake.wake();
        }
    }
}
} // namespace

void DecodeCatSerialCmd(works* w, const uint8_t* reply, int /*count*/)
{
    decodeFrequencyReply(w, reply);
    linkPause(w, kPollPauseMs);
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
    // A radio switched on after the station, or its cable plugged in later, is waited for.
    int fd = openCatPort(w, port, true);
    if (fd < 0)
        fd = awaitCatPort(w, port);

    uint8_t buf[kCatReplyLen]{};
    std::size_t fill = 0;
    bool lost = false;
    CatPlan plan;
    CatExchange x = catFrequencyRead();
    bool keyed = false;  // the link keyed the transmitter and has not released it
    // The pause after a frequency reply ends when the next frequency request goes out:
    // a set command or a status read made meanwhile takes its time from the pause, so
    // the radio is polled as often as without them.
    bool pausing = false;
    clk::TimePoint replyAt{};
    w->trx.lastCommandSent.store(0);
    w->trx.catProcessStatus.store(3);
    w->trx.catNoAnswer.store(0);

    while (fd >= 0 && linkShouldRun(w)) {
        if (lost) {
            fd = reopenCatPort(w, fd, port);
            if (fd < 0)
                break;
            lost = false;
            fill = 0;
            w->trx.counterimeoutCAT.store(0);
            w->trx.lastCommandSent.store(0);
            w->trx.catProcessStatus.store(3);
        }
        switch (w->trx.catProcessStatus.load()) {
        case 3: {
            // Whatever is still queued belongs to an earlier answer (a tail that came
            // after its time-out); left in, it would shift every later frame.
            ::tcflush(fd, TCIFLUSH);
            // Between two frequency polls: a set command another thread handed over, or
            // a status read, else the frequency request again.
            x = catNextExchange(w, plan);
            if (pausing && x.frame[4] == FT817_READ_FREQ_MODE) {
                const long long left = kPollPauseMs - clk::msSince(replyAt);
                if (left > 0)
                    linkPause(w, static_cast<int>(left));
                if (!linkShouldRun(w))
                    break;
            }
            if (x.frame[4] == FT817_READ_FREQ_MODE)
                pausing = false;
            const long rc = writeSerialCatPort(fd, x.frame, kCatReplyLen, w);
            if (failedOutright(rc) || portHungUp(fd)) {
                lost = true;
                break;
            }
            if (x.ticket != 0 && x.kind == CAT_SET_PTT)
                keyed = x.value != 0;
            w->trx.lastCommandSent.store(x.frame[4]);
            w->trx.catProcessStatus.store(2);
            break;
        }
        case 2: {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) != 0 || portHungUp(fd)) {
                lost = true;
                break;
            }
            if (waiting <= 0) {
                int empty = w->trx.counterimeoutCAT.fetch_add(1) + 1;
                linkPause(w, 1);
                if (x.frame[4] != FT817_READ_FREQ_MODE) {
                    if (empty >= x.timeoutPolls) {
                        fill = 0;
                        catExchangeFailed(w, plan, x);
                        w->trx.lastCommandSent.store(0);
                        w->trx.catProcessStatus.store(3);
                    }
                } else if (empty >= kCatPollTimeout) {
                    logErr("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n");
                    fill = 0;
                    w->trx.catSilent.store(1);
                    w->trx.catNoAnswer.store(1);
                    w->trx.catProcessStatus.store(3);
                    linkPause(w, 1000);
                }
                break;
            }
            // What is waiting of this reply comes in one read (never more than the
            // answer's length: what follows belongs to no request).
            const std::size_t want = std::min<std::size_t>(static_cast<std::size_t>(waiting), x.replyLen - fill);
            ssize_t n = ::read(fd, buf + fill, want);
            if (n > 0) {
                fill += static_cast<std::size_t>(n);
                if (fill == x.replyLen) {
                    fill = 0;
                    w->trx.catProcessStatus.store(1);
                }
            } else if (n == 0 || failedOutright(n)) {
                lost = true;  // end of file on a terminal: it hung up
            } else {
                logSys(LOG_ERR, "timeout %d\n", static_cast<int>(n));
                linkPause(w, 20);
            }
            break;
        }
        case 1:
            if (w->trx.lastCommandSent.load() == FT817_READ_FREQ_MODE) {
                decodeFrequencyReply(w, buf);
                w->trx.lastCommandSent.store(0);
                catFrequencyAnswered(w, plan);
                pausing = true;
                replyAt = clk::now();
            } else {
                catExchangeAnswered(w, plan, x, buf);
                w->trx.lastCommandSent.store(0);
            }
            fill = 0;
            w->trx.catProcessStatus.store(3);
            break;
        default:
            w->trx.catProcessStatus.store(3);
            break;
        }
    }
    // Nothing the link was handed is left waiting for an answer that will not come.
    if (plan.settling != 0)
        catFrequencyAnswered(w, plan);
    catSetDropAll(w, CAT_SET_NO_ANSWER);
    w->trx.catSilent.store(1);
    w->trx.catNoAnswer.store(0);
    if (fd >= 0) {
        // A station that stops, or leaves the use mode, never leaves the radio
        // transmitting on a key-down it sent for a client.
        if (keyed) {
            CatExchange off = catPttOffFrame();
            serialWriteAll(fd, off.frame, kCatReplyLen);
        }
        w->trx.catSerFD.store(-1);
        ::close(fd);
    }
    // Leaving the use mode ends the link, and with it the failure it showed.
    if (w->running.load() != 0 && setupCell(w->setup, CELL_CATSERIAL) != '1')
        clearLinkError(w, ERROR_STATE_CAT);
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
