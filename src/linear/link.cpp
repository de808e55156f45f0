// The link to the amplifier controller: command choice, retries, framing, the port and
// the thread that owns it. Only the link thread touches the port and the link state.
#include "linear/link.h"

#include "alarms/alarms.h"
#include "atu/tunectl.h"
#include "atu/tuneword.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "linear/commands.h"
#include "linear/crc.h"
#include "linear/decode.h"
#include "linear/status.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "platform/serial.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

std::atomic<int> counterrortimeout{};
std::atomic<bool> linPausesOff{false};

namespace {
constexpr const char* kDefaultPort = "/dev/ttyAMA0";
constexpr int kReopenFirstMs = 500;   // first wait before reopening a lost port
constexpr int kReopenMaxMs = 5000;
constexpr int kWriteTimeoutMs = 200;  // a port that takes no bytes for this long has failed

// Set while a link thread is inside Linear(); keeps a second one from starting.
std::atomic<bool> linkAlive{false};

std::string portSetting(works* w)
{
    if (!w->setup)
        return kDefaultPort;
    const char* run = w->setup->cell + CELL_LIN_PORT;
    return std::string(run, strnlen(run, kPortRunCells));
}

bool linkEnabled(const works* w)
{
    return !w->setup || setupCell(w->setup, CELL_LINEAR) == '1';
}


void closePort(works* w)
{
    int fd = w->link.linFD.exchange(-1);
    if (fd >= 0)
        ::close(fd);
}

void failOpen(works* w, const char* what, const std::string& path, bool report)
{
    if (!report)
        return;
    logSys(LOG_ERR, "%s %s", what, path.c_str());
    logErr("%s %s\n", what, path.c_str());
    setLinkError(w, ERROR_STATE_LINEAR, "Linear: %s %s", what, path.c_str());
}

// Sends `text` and echoes it the way its command wants.
int sendText(works* w, const char* text)
{
    return writeLinearPort(w->link.linFD.load(), text, static_cast<int>(std::strlen(text)), w);
}
} // namespace

void linPause(int ms)
{
    if (!linPausesOff.load(std::memory_order_relaxed))
        clk::sleepFor(ms);
}

// ---------------------------------------------------------------------------------------
// Command choice and retries.

void NextCmdPriority(works* w, int defaultCode)
{
    LinkGroup& l = w->link;
    l.retryCount.store(0);
    if (l.cmdFlush.load()) {
        int code;
        if (takeCmdLinear(w, &code)) {
            w->link.linearProcessStatus.store(code);
            logErr("cmd ext: %d\n", code);
            return;
        }
        l.cmdFlush.store(0);
        w->link.linearProcessStatus.store(defaultCode);
        if (w->alarm.errCmdPhase.load() == 1) {
            logErr(">>> ERRORI: Send All CMD for Error\n");
            w->alarm.errCmdPhase.store(2);
        }
        return;
    }
    w->link.linearProcessStatus.store(defaultCode);
}

void LastCmdSent(works* w, char c1, char c2, int code)
{
    w->link.expectPrefix[0] = c1;
    w->link.expectPrefix[1] = c2;
    w->link.expectPrefix[2] = '\0';
    w->link.lastCmd = code;
}

void GestRetrayCMD(works* w)
{
    LinkGroup& l = w->link;
    const char p0 = l.expectPrefix[0], p1 = l.expectPrefix[1];
    l.retryTotal.fetch_add(1);
    if (l.retryCount.load() > 2) {
        char line[8];
        std::snprintf(line, sizeof line, "Err %c%c", p0, p1);
        setAlarmLine2(w, ALARM_COMM, line);
        if (w->alarm.commAlarmHold.load() == 0) {
            AddErrore(w, ALARM_COMM);
            w->alarm.commAlarmHold.store(2000);
        }
        logErr("---------------------------------------STOP RETRAY!! %c%c (%d, %d) Restart da ST "
               "(Timer: %i)\n",
               p0, p1, l.retryTotal.load(), l.retryCount.load(), w->alarm.commAlarmHold.load());
        l.retryStops.fetch_add(1);
        w->link.linearProcessStatus.store(LIN_ST);
        l.retryCount.store(0);
        return;
    }
    l.retryCount.fetch_add(1);
    w->link.linearProcessStatus.store(l.lastCmd);
    logErr("--------------------------------------- ERROR LINEAR: RETRAY %c%c (%d , %d)\n", p0, p1,
           l.retryTotal.load(), l.retryCount.load());
}

namespace {
// After a status reply: the next queued command, else the measured frequency; while a
// search runs, one search step and then the tune word it chose (also when the step
// ended the search: the word is then the best setting found).
void nextAfterStatus(works* w)
{
    std::atomic<int>& state = w->link.linearProcessStatus;
    switch (w->tuner.autoTuneRunning.load()) {
    case 0: {
        int code;
        state.store(takeCmdLinear(w, &code) ? code : LIN_FM);
        break;
    }
    case 1:
        autoTuneStep(w);
        state.store(LIN_MT_SEND);
        break;
    // Back to running only if no other thread ended the search meanwhile: an abort from
    // the TUNE key must not be revived.
    case 2: {
        int request = 2;
        state.store(LIN_CP);
        w->tuner.autoTuneRunning.compare_exchange_strong(request, 1);
        break;
    }
    case 3: {
        int request = 3;
        state.store(LIN_ST);
        w->tuner.autoTuneRunning.compare_exchange_strong(request, 1);
        break;
    }
    default:
        state.store(LIN_ST);
        break;
    }
}
} // namespace

void handleLinearReply(works* w, const char* frame, int length)
{
    LinStatusFrame status;
    switch (DecodeCatCmd(w, frame, length, &status)) {
    case LinReply::Empty:
        // Keep waiting for the reply (the time-out still runs).
        w->link.linearProcessStatus.store(LIN_WAIT);
        return;
    case LinReply::Status:
        applyStatus(w, status);
        // The pause comes before the choice of what follows the status: a command queued
        // meanwhile (band following reacts to this very reply) goes out after the pause,
        // not one whole status cycle later. The bytes and the pause are the same.
        linPause(10);
        nextAfterStatus(w);
        w->link.statusCount.fetch_add(1);
        return;
    case LinReply::Decoded:
        NextCmdPriority(w, LIN_ST);
        linPause(20);
        return;
    case LinReply::Rejected:
    case LinReply::Unknown:
        GestRetrayCMD(w);
        linPause(20);
        return;
    }
}

void SetAttenuatorCMD(works* w, int step, int code)
{
    const LinCommand* c = linCommandFor(LIN_AT);
    LinCommandText t{};
    std::snprintf(t.text, sizeof t.text, c->format, (step >> 1) & 1, step & 1);
    LastCmdSent(w, c->prefix[0], c->prefix[1], code);
    sendText(w, t.text);
    logErr(c->echo, t.text);
    w->link.linearProcessStatus.store(LIN_WAIT);
}

// ---------------------------------------------------------------------------------------
// The port.

int writeLinearPort(int fd, const char* text, int length, works* w)
{
    counterrortimeout.store(0);
    if (fd < 0 || length < 0)
        return -1;
    // The CRC digits and the text leave in one piece; a short write continues with the rest.
    char frame[8 + 256];
    if (length > static_cast<int>(sizeof frame) - 3)
        return -1;
    std::snprintf(frame, 3, "%02x", Sys_Crc8Calculation(text, length));
    std::memcpy(frame + 2, text, static_cast<size_t>(length));
    const size_t total = static_cast<size_t>(length) + 2;
    size_t done = 0;
    while (done < total) {
        ssize_t n = ::write(fd, frame + done, total - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, kWriteTimeoutMs) > 0 && !(p.revents & (POLLERR | POLLHUP | POLLNVAL)))
                continue;
        }
        return -1;
    }
    counterrortimeout.store(0);
    return 0;
}

namespace {
int openPort(works* w, bool report)
{
    const std::string setting = portSetting(w);
    if (report)
        logSys(LOG_INFO, "Init Linear Port %s", setting.c_str());
    // Everything off but 115200 baud, 8 bits, the receiver, hang-up on close and no
    // modem control; bytes with parity errors are dropped; pending input is flushed.
    const SerialConfig cfg{.baud = B115200, .stopBits = 1, .flush = false, .fromZero = true,
                           .hangUpOnClose = true, .ignoreParity = true, .vmin = 1, .vtime = 5,
                           .flushInput = true};
    const char* stage = nullptr;
    int fd = serialOpen(rootPath(setting), cfg, &stage);
    if (fd < 0) {
        const bool opening = stage && std::strcmp(stage, "open") == 0;
        failOpen(w, opening ? "Unable to open device" : "Unable to set comm port", setting, report);
        return -1;
    }
    w->link.linFD.store(fd);
    logErr("OK works->linFD=%d (%s) stato:%d\n", fd, setting.c_str(), w->link.linearProcessStatus.load());
    logSys(LOG_INFO, "OK works->linFD=%d (%s)", fd, setting.c_str());
    return fd;
}
} // namespace

int OpenLinear(works* w)
{
    closePort(w);
    return openPort(w, true);
}

// ---------------------------------------------------------------------------------------
// Sending a command state.

int sendLinearCmd(works* w, int code)
{
    const LinCommand* c = linCommandFor(code);
    if (!c) {
        logErr("Linear: no command for code %d\n", code);
        w->link.linearProcessStatus.store(LIN_ST);
        return 0;
    }
    if (c->holdsTuneWord)
        WaitSemaforoTuneval(w);
    LinCommandText t{};
    if (c->fill)
        c->fill(w, code, c->format, t);
    else
        std::snprintf(t.text, sizeof t.text, "%s", c->format);
    LastCmdSent(w, c->prefix[0], c->prefix[1], code);
    const int rc = sendText(w, t.text);
    if (c->holdsTuneWord)
        StopSemaforoTuneval(w);
    if (c->echo)
        logErr(c->echo, t.text);
    if (c->sent)
        c->sent(w, code, t);
    w->link.linearProcessStatus.store(c->nextState);
    return rc;
}

// ---------------------------------------------------------------------------------------
// Frames.

int linFrameAdd(LinFrame& f, char c)
{
    if (c != ';') {
        if (f.CounterLinear >= kLinFrameMax) {
            f.CounterLinear = 0;
            logErr("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n");
        }
        f.buf[f.CounterLinear++] = c;
        return 0;
    }
    f.buf[f.CounterLinear++] = ';';
    f.buf[f.CounterLinear] = '\0';
    return 1;
}

int linFrameCheck(const LinFrame& f)
{
    if (f.CounterLinear < 3)
        return -1;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", Sys_Crc8Calculation(f.buf + 2, f.CounterLinear - 2));
    auto up = [](char c) { return (c >= 'a' && c <= 'f') ? static_cast<char>(c - 'a' + 'A') : c; };
    if (up(f.buf[0]) == digits[0] && up(f.buf[1]) == digits[1])
        return 1;
    logErr("**** CHK ERROR!! %s %s\n", digits, f.buf);
    return 0;
}

LinFrameMatch linFrameAnswers(const works* w, const LinFrame& f)
{
    // Too short to carry letters: the decoder says what it is.
    if (f.CounterLinear < 4)
        return LinFrameMatch::Answers;
    const char c0 = f.buf[2], c1 = f.buf[3];
    const LinCommand* got = linCommandForReply(c0, c1);
    if (!got)
        return LinFrameMatch::Unknown;
    if (got->code == kLinReplyOnly)
        return LinFrameMatch::Answers;  // the controller sends these unasked
    const LinCommand* sent = linCommandFor(w->link.lastCmd);
    if (!sent || (sent->letters[0] == c0 && sent->letters[1] == c1))
        return LinFrameMatch::Answers;
    return LinFrameMatch::Other;
}

void linFrameDecode(works* w, LinFrame& f)
{
    const int len = f.CounterLinear;
    handleLinearReply(w, f.buf + (len < 2 ? len : 2), len);
    f.CounterLinear = 0;
    f.buf[0] = '\0';
}

// ---------------------------------------------------------------------------------------
// The thread.

namespace {
enum class WaitResult { None, Byte, Lost };

// What one read took from the port and the link has not looked at yet. A reply that
// arrives in one piece costs one poll and one read, not one of each per character.
struct RxBuffer {
    char data[256];
    int len = 0, pos = 0;
    void clear() { len = pos = 0; }
};

// The next byte of the reply: from what was read before, else blocked on the port and the
// stop event until a byte comes or `deadline` passes (None: no byte, the stop, or the
// deadline; the caller looks). Lost: the read did not give a byte (its result in
// *readResult), or the port reported an error.
WaitResult nextByte(works* w, int fd, RxBuffer& rx, clk::TimePoint deadline, char* c, long* readResult)
{
    if (rx.pos < rx.len) {
        *c = rx.data[rx.pos++];
        return WaitResult::Byte;
    }
    pollfd p{fd, POLLIN, 0};
    int r = pollWhileRunning(w, &p, 1, deadline);
    if (r == 0 || (r < 0 && errno == EINTR))
        return WaitResult::None;
    *readResult = -1;
    if (r < 0 || (p.revents & (POLLERR | POLLNVAL)))
        return WaitResult::Lost;
    ssize_t n = ::read(fd, rx.data, sizeof rx.data);
    *readResult = n;
    if (n > 0) {
        rx.len = static_cast<int>(n);
        rx.pos = 1;
        *c = rx.data[0];
        return WaitResult::Byte;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR))
        return WaitResult::None;
    return WaitResult::Lost;
}
} // namespace

void Linear(works* w)
{
    markLinkThread(true);
    linkAlive.store(true);
    LinkGroup& l = w->link;
    w->link.linearProcessStatus.store(LIN_ST);
    bool reportOpenFailure = OpenLinear(w) >= 0;  // the first failure of a series is reported
    l.linkRunning.store(1);
    LinFrame frame;
    RxBuffer rx;
    int reopenMs = kReopenFirstMs;
    clk::TimePoint sentAt = clk::now();

    while (w->running.load() && linkEnabled(w)) {
        const int fd = l.linFD.load();
        const int state = w->link.linearProcessStatus.load();
        if (state == LIN_UPDATE) {
            // The controller belongs to its firmware update now: nothing to do but end
            // with the station.
            sleepWhileRunning(w, 1000);
            continue;
        }
        if (fd < 0) {
            // No port: wait, longer each time, and try again.
            sleepWhileRunning(w, reopenMs, linkEnabled);
            reopenMs = std::min(reopenMs * 2, kReopenMaxMs);
            if (!w->running.load() || !linkEnabled(w))
                break;
            if (openPort(w, reportOpenFailure) < 0) {
                reportOpenFailure = false;
                continue;
            }
            reportOpenFailure = true;
            reopenMs = kReopenFirstMs;
            clearLinkError(w, ERROR_STATE_LINEAR);
            frame.CounterLinear = 0;
            rx.clear();
            // A command caught by the failure goes out again.
            if (state == LIN_WAIT || state == LIN_DECODE)
                w->link.linearProcessStatus.store(l.lastCmd);
            continue;
        }

        if (state == LIN_WAIT) {
            char c;
            long rr = 0;
            const clk::TimePoint deadline = sentAt + std::chrono::milliseconds(kLinReplyTimeoutMs);
            const WaitResult r = nextByte(w, fd, rx, deadline, &c, &rr);
            if (r == WaitResult::Lost) {
                logSys(LOG_ERR, "timeout %d\n", static_cast<int>(rr));
                frame.CounterLinear = 0;
                GestRetrayCMD(w);
                linPause(20);
                // A port that hung up or fails its reads is closed and opened again.
                closePort(w);
                rx.clear();
                continue;
            }
            if (r == WaitResult::None) {
                const long long waited = clk::msSince(sentAt);
                counterrortimeout.store(static_cast<int>(std::min<long long>(waited, kLinReplyTimeoutMs)));
                if (waited >= kLinReplyTimeoutMs) {
                    frame.CounterLinear = 0;  // a partial reply does not survive the resend
                    GestRetrayCMD(w);
                }
                continue;
            }
            if (linFrameAdd(frame, c)) {
                if (linFrameCheck(frame) == 0)
                    linPause(20);
                w->link.linearProcessStatus.store(LIN_DECODE);
            } else if (clk::msSince(sentAt) >= kLinReplyTimeoutMs) {
                // Bytes keep coming but never a whole reply.
                frame.CounterLinear = 0;
                GestRetrayCMD(w);
            }
            continue;
        }
        if (state == LIN_DECODE) {
            const LinFrameMatch match = linFrameAnswers(w, frame);
            if (match != LinFrameMatch::Answers) {
                // Whatever else waits on the line is as stale as this frame (a reply to an
                // earlier try, line noise): it goes, so that the resend's reply is the
                // next frame and the cycle is back in step.
                ::tcflush(fd, TCIFLUSH);
                rx.clear();
            }
            if (match == LinFrameMatch::Other) {
                logErr("---------------------------------------reply %s to another command, %c%c sent\n",
                       frame.buf, w->link.expectPrefix[0], w->link.expectPrefix[1]);
                frame.CounterLinear = 0;
                GestRetrayCMD(w);
                linPause(20);
                continue;
            }
            linFrameDecode(w, frame);
            continue;
        }
        // A command state.
        sentAt = clk::now();
        frame.CounterLinear = 0;
        if (sendLinearCmd(w, state) != 0) {
            logSys(LOG_ERR, "Linear: write to %s failed, reopening", portSetting(w).c_str());
            closePort(w);
            rx.clear();
        }
    }
    closePort(w);
    // The writes the link handed over are on disk once the link thread has ended.
    persistDrain();
    l.linkRunning.store(0);
    markLinkThread(false);
    linkAlive.store(false);
}

int StartThreadLinear(works* w)
{
    if (!linkEnabled(w))
        return 0;
    if (linkAlive.load())
        return 0;
    // A link thread that ended by itself is collected before a new one starts.
    joinThread(thrLin, nullptr);
    linkAlive.store(true);
    int rc = startThread(thrLin, Linear, w);
    if (rc != 0)
        linkAlive.store(false);
    return rc;
}
