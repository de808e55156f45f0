// The Serial thread: port set-up, the header / payload loop with its poll time-out, the
// spectrum for the plot and the remote client, and the tune-carrier commands.
#include "links/datalink.h"

#include "alarms/alarms.h"
#include "atu/state.h"
#include "atu/tunectl.h"
#include "core/outlets.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/dataframe.h"
#include "links/portretry.h"
#include "links/serlock.h"
#include "links/trxparams.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/serial.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

const char kTimeoutIdle[] = "---------------------------------------TIMEOUT EXT IO 1\n";
const char kTimeoutRead[] = "---------------------------------------TIMEOUT EXT IO 2\n";
const char kTimeoutPayload[] = "---------------------------------------TIMEOUT EXT IO 3\n";

// What the thread was started under: a newer start, or a change of use mode, makes a
// wait for the rest of a message give up.
thread_local unsigned myGeneration = 0;
thread_local int myModeWork = 0;
// Consecutive empty polls, shared by the header search and the payload reads.
thread_local int emptyPolls = 0;

bool loopShouldRun(const works* w)
{
    return w->running.load() != 0 && w->setup && setupCell(w->setup, CELL_SERIAL) == '1' &&
           w->trx.serGeneration.load() == myGeneration;
}

// A change of use mode drops the message being read once; the link then goes on under
// the new mode for as long as its run flag stays '1'.
bool waitShouldGoOn(const works* w)
{
    if (!loopShouldRun(w))
        return false;
    int mode = w->station.modeWorkIdx.load();
    if (mode == myModeWork)
        return true;
    myModeWork = mode;
    return false;
}

void sleepMs(int ms)
{
    clk::sleepFor(ms);
}

int bytesWaiting(int fd)
{
    int waiting = 0;
    if (::ioctl(fd, FIONREAD, &waiting) != 0)
        return 0;  // a port that went away counts as silence
    return waiting;
}

// A silent port is waited on, at most this long at a time, until a byte comes or the
// station stops: woken by the byte or the stop instead of looking every millisecond, an
// idle link wakes 10 times a second, and still sees its run flag and the use mode change
// between waits.
constexpr int kSilenceWaitMs = 100;

// Waits for a byte, at most kSilenceWaitMs, and returns the empty 1 ms polls the wait
// stands for (at least one). A port that hung up or fails is silence, waited out in full.
int waitForBytes(works* w, int fd)
{
    const clk::TimePoint start = clk::now();
    pollfd p{fd, POLLIN, 0};
    if (pollWhileRunning(w, &p, 1, kSilenceWaitMs) != 0 && bytesWaiting(fd) <= 0)
        sleepWhileRunning(w, kSilenceWaitMs);
    return std::max(1, static_cast<int>(clk::msSince(start)));
}

// Forwarding to the remote client: each message goes out on this thread.
void forwardParameters(works* w, const uint8_t* data, int length)
{
    toRemoteParameters(w, data, length);
}
void forwardSpectrum(works* w, const uint8_t* data, int length)
{
    toRemoteSpectrum(w, data, length);
}
// The remote audio was reported off: the remote playback starts collecting again.
void remoteAudioOff(works* w)
{
    toRemoteAudioOff(w);
    w->remote.playStarted.store(0);
}

void sendCommand(works* w, int fd, const char* text)
{
    writeSerialPort(fd, text, std::strlen(text), w);
}

const char* portSetting(const works* w, char (&buf)[kPortRunCells + 1])
{
    return setupTextRun(w->setup, CELL_SER_PORT, kPortRunCells, buf);
}

// Opens and sets up the port. A failure is reported (logs, the link error, alarm 25)
// only when `report` is set, so a port that stays away is reported once; a port that
// opens withdraws both, since the link works again.
int openPort(works* w, bool report)
{
    char portBuf[kPortRunCells + 1];
    const char* port = portSetting(w, portBuf);
    if (report)
        logSys(LOG_INFO, "Init Serial Port %s", port);
    const char* stage = nullptr;
    // 115200 baud, 1 stop bit, raw; parity errors ignored, a read returns from one byte,
    // and what came in before is flushed.
    const SerialConfig cfg{.baud = B115200, .stopBits = 1, .flush = false, .ignoreParity = true, .vmin = 1,
                           .flushInput = true};
    int fd = serialOpen(rootPath(port), cfg, &stage);
    if (fd < 0) {
        if (!report)
            return -1;
        bool openFailed = stage && std::strcmp(stage, "open") == 0;
        logSys(LOG_ERR, "Unable to open device %s", port);
        if (!openFailed)
            logErr("Serial: Unable to open device %s\n", port);
        setLinkError(w, ERROR_STATE_DATALINK, "Serial: Unable to open device %s", port);
        AddErrore(w, ALARM_DATALINK_OPEN);
        return -1;
    }
    // The descriptor of an earlier start stayed open for the remote side; it is replaced
    // by this one, so re-entering the use mode does not pile up open ports.
    int old = w->trx.serFD.exchange(fd);
    if (old >= 0 && old != fd)
        ::close(old);
    clearLinkError(w, ERROR_STATE_DATALINK);
    DeleteErrore(w, ALARM_DATALINK_OPEN);
    logSys(LOG_INFO, "OK works->serFD=%d (%s)", fd, port);
    logErr("------------------ OK works->serFD=%d (%s)\n", fd, port);
    return fd;
}

// Tries the port again, waiting longer after each failed try, for as long as the link
// runs; the failure that led here was reported already. Returns the new descriptor, or
// -1 when the link was stopped meanwhile.
int awaitPort(works* w)
{
    return retryPortOpen([w] { return openPort(w, false); }, [w] { return loopShouldRun(w); },
                         [w](int ms) { sleepWhileRunning(w, ms, loopShouldRun, kSilenceWaitMs); });
}

// The transceiver went away (its USB serial unplugged, switched off): the dead port is
// closed, the loss logged once, and the port waited for until it comes back.
int reopenPort(works* w, int fd)
{
    if (w->trx.serFD.compare_exchange_strong(fd, -1))
        ::close(fd);
    char portBuf[kPortRunCells + 1];
    const char* port = portSetting(w, portBuf);
    logSys(LOG_ERR, "Serial: port %s hung up or failed, reopening", port);
    logErr("Serial: port %s hung up or failed, reopening\n", port);
    emptyPolls = 0;
    return awaitPort(w);
}

void handleMessage(works* w, int fd, int type, uint8_t subType, int length)
{
    static thread_local uint8_t payload[kDataMsgBuffer];
    if (type == DATA_MSG_SPECTRUM && subType == '0') {
        std::memset(payload, 0, sizeof payload);
        if (readSerialPort(w, payload, length) != length)
            return;
        storeFFT(w, length, payload);
        if (setupCell(w->setup, CELL_FFTSRC) == '0') {
            uint8_t rotated[kSpectrumRemoteMax];
            int n = rotateSpectrum(w, payload, length, rotated);
            if (n > 0)
                forwardSpectrum(w, rotated, n);
        }
    } else if (type == DATA_MSG_PARAMS && subType == '1') {
        std::memset(payload, 0, sizeof payload);
        if (readSerialPort(w, payload, length) != length)
            return;
        storeParameters(w, length, payload);
        forwardParameters(w, payload, length);
    } else if (type > DATA_MSG_PARAMS) {
        // Types the station does not handle; their payload is searched for headers.
        logSys(LOG_ERR, "Error3");
    }
    sendTuneCarrierRequests(w, fd);
}

} // namespace

void serialLinkTimeout(works* w, const char* line)
{
    int idle = 0;
    if (!w->alarm.commAlarmHold.compare_exchange_strong(idle, kSerAlarmHoldMs))
        return;
    if (w->station.modeWorkIdx.load() == 1)
        AddErrore(w, ALARM_VEK_EXTIO);
    logErr("%s", line);
}

int readSerialPort(works* w, uint8_t* buffer, int n)
{
    int fd = w->trx.serFD.load();
    int got = 0;
    while (got < n) {
        if (!waitShouldGoOn(w))
            break;
        int waiting = bytesWaiting(fd);
        if (waiting <= 0) {
            if (portHungUp(fd))
                break;  // the rest of the message will not come; the loop reopens the port
            emptyPolls += waitForBytes(w, fd);
            if (emptyPolls >= kSerPollTimeout)
                serialLinkTimeout(w, kTimeoutPayload);
            continue;
        }
        ssize_t r = ::read(fd, buffer + got, static_cast<std::size_t>(n - got));
        if (r > 0) {
            got += static_cast<int>(r);
            emptyPolls = 0;
        } else {
            sleepMs(1);
        }
    }
    return got;
}

long writeSerialPort(int fd, const void* data, std::size_t length, works* w)
{
    return serialWriteWhile(fd, data, length, [w] { return loopShouldRun(w); });
}

int decodeCmdParameters(works* w, uint8_t lengthDigits[4], uint8_t* subType)
{
    uint8_t rest[5];
    if (readSerialPort(w, rest, 5) != 5)
        return -1;
    *subType = rest[0];
    std::memcpy(lengthDigits, rest + 1, 4);
    bool tooLong = false;
    int length = dataHeaderLength(lengthDigits, &tooLong);
    if (tooLong) {
        unsigned value = dataDigit(lengthDigits[0]) + 16u * dataDigit(lengthDigits[1]) +
                         256u * dataDigit(lengthDigits[2]) + 4096u * dataDigit(lengthDigits[3]);
        char msf[5] = {static_cast<char>(lengthDigits[3]), static_cast<char>(lengthDigits[2]),
                       static_cast<char>(lengthDigits[1]), static_cast<char>(lengthDigits[0]), '\0'};
        logErr("----------> 3SERIAL : ERROR dataLength %d   %s!!!!!!\n", static_cast<int>(value), msf);
    }
    return length;
}

void storeParameters(works* w, int length, const uint8_t* payload)
{
    bool audioOff = false;
    bool moved = false;
    {
        SerMutGuard g(w);
        if (!g.locked() || !w->trx.paramBlock)
            return;
        if (!w->trx.paramsSeen.exchange(true))
            *w->trx.paramBlock = TrxParams{};
        const int32_t before = w->trx.paramBlock->curFreq;
        audioOff = decodeParameterPayload(*w->trx.paramBlock, payload, length);
        moved = w->trx.paramBlock->curFreq != before;
    }
    if (moved && !w->meas.transmitting())
        w->loopWake.wake();
    if (audioOff)
        remoteAudioOff(w);
}

void storeFFT(works* w, int length, const uint8_t* payload)
{
    float levels[kPlotBins];
    int n = 0;
    for (int k = kSpectrumFirstBin; k < kSpectrumFirstBin + static_cast<int>(kPlotBins) && k < length; ++k)
        levels[n++] = static_cast<float>(payload[k]) - 192.0f;
    SerMutGuard g(w);
    if (!g.locked() || !w->trx.spectrum)
        return;
    // A short spectrum replaces only the bins it carries.
    std::memcpy(w->trx.spectrum->plot, levels, static_cast<std::size_t>(n) * sizeof(float));
    markSpectrumStored(w);
}

int rotateSpectrum(works* w, const uint8_t* spectrum, int length, uint8_t* out)
{
    int n = length - (kSpectrumMsgLen - kSpectrumRemoteMax);
    if (n <= 0)
        return 0;
    if (n > kSpectrumRemoteMax)
        n = kSpectrumRemoteMax;
    // The block is written by this thread only, so its own read needs no lock.
    const TrxParams* b = w->trx.paramBlock;
    int start = b ? spectrumRotationStart(*b) : kSpectrumFirstBin;
    for (int j = 0; j < n; ++j)
        out[j] = spectrum[(start + j) % kSpectrumRemoteMax];
    return n;
}

// Each request is taken (its bit cleared, the state that follows set) before its command
// goes out: a key pressed meanwhile sets a new request that is kept for the next message
// rather than cleared unseen, and whoever sees the bytes on the wire sees the new state.
void sendTuneCarrierRequests(works* w, int fd)
{
    auto& at = w->cfg.autoTuneEnable;
    if (uint8_t flags = at.fetch_and(static_cast<uint8_t>(~AT_ENDED)); flags & AT_ENDED) {
        at.fetch_or(AT_RX_SENT);
        sendCommand(w, fd, kTrxCmdReceive);
        logErr("SENT VEK RX;! (0x%x)\n", flags);
    }
    if (uint8_t flags = at.fetch_and(static_cast<uint8_t>(~AT_ASK_CARRIER)); flags & AT_ASK_CARRIER) {
        at.fetch_or(AT_CARRIER_ASKED);
        sendCommand(w, fd, kTrxCmdTuneCarrier);
        logErr("SENT VEK TX2;! (0x%x)\n", flags);
    }
    auto& mt = w->tuner.manualTxFlags;
    uint8_t m = mt.load();
    do {
        if (!(m & MTX_REQUEST))
            return;
        // With the antenna command still under way the carrier waits for its answer.
        if ((m & MTX_CARRIER_ON) && ((m & MTX_ANTENNA_ASKED) != 0) != ((m & MTX_ANTENNA_SET) != 0))
            return;
    } while (!mt.compare_exchange_weak(m, static_cast<uint8_t>(m & ~MTX_REQUEST)));
    if (!(m & MTX_CARRIER_ON)) {
        w->tuner.autoStartDelay.store(30);
        sendCommand(w, fd, kTrxCmdReceive);
        logErr("SENT VEK RX...\n");
    } else {
        sendCommand(w, fd, kTrxCmdTuneCarrier);
        logErr("SENT VEK TX2...\n");
    }
}

void Serial(works* w)
{
    if (!w->setup)
        return;
    myGeneration = w->trx.serGeneration.load();
    myModeWork = w->station.modeWorkIdx.load();
    emptyPolls = 0;
    logErr("VEKread start\n");
    // A transceiver switched on after the station, or its cable plugged in later, is
    // waited for.
    int fd = openPort(w, true);
    if (fd < 0)
        fd = awaitPort(w);

    while (fd >= 0 && loopShouldRun(w)) {
        if (bytesWaiting(fd) <= 0) {
            if (portHungUp(fd)) {
                fd = reopenPort(w, fd);
                continue;
            }
            emptyPolls += waitForBytes(w, fd);
            if (emptyPolls >= kSerPollTimeout) {
                serialLinkTimeout(w, kTimeoutIdle);
                emptyPolls = 0;
            }
            continue;
        }
        uint8_t type = 0;
        ssize_t r = ::read(fd, &type, 1);
        if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            fd = reopenPort(w, fd);  // end of file or a failing read: the device is gone
            continue;
        }
        if (r != 1) {
            logSys(LOG_ERR, "error %d", static_cast<int>(r));
            serialLinkTimeout(w, kTimeoutRead);
            sleepMs(1);
            continue;
        }
        emptyPolls = 0;
        if (type > kDataMsgMaxType)
            continue;
        uint8_t digits[4];
        uint8_t subType = 0;
        int length = decodeCmdParameters(w, digits, &subType);
        if (length < 0)
            continue;
        handleMessage(w, fd, type, subType, length);
    }
    // Leaving the use mode ends the link, and with it the failure it showed.
    if (w->running.load() != 0 && setupCell(w->setup, CELL_SERIAL) != '1') {
        clearLinkError(w, ERROR_STATE_DATALINK);
        DeleteErrore(w, ALARM_DATALINK_OPEN);
    }
    logErr("---------------------------------------Serial EXIT %x\n",
           static_cast<unsigned>(static_cast<unsigned char>(setupCell(w->setup, CELL_SERIAL))));
}

int StartThreadVEK(works* w)
{
    if (!w->setup || setupCell(w->setup, CELL_SERIAL) != '1' || w->running.load() == 0)
        return -1;
    // A thread from an earlier entry into the use mode may still be waiting on the port;
    // the new generation makes it stop at its next poll, and the join waits for that.
    w->trx.serGeneration.fetch_add(1);
    joinThread(thrSer, nullptr);
    w->trx.paramsSeen.store(false);
    return startThread(thrSer, Serial, w);
}
