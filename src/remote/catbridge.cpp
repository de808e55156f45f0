// Remote CAT bridge: the Cat thread, the only reader of the transceiver's CAT port.
#include "remote/catbridge.h"

#include "alarms/alarms.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/discovery.h"
#include "links/portretry.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/serial.h"
#include "remote/frames.h"

#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// Takes one bridge run through its stages: the start delay, the search for the port, the reply
// loop, and the way out through ExitCAT. The delay and the loop both depend on bridging(), so
// clearing either the running flag or the CELL_CAT cell ends the run. The starter works under its
// own lock and reads catLeaving to tell a working thread from one that is ending.
bool catEnabled(const works* w)
{
    return w->setup && setupCell(w->setup, CELL_CAT) == '1';
}

bool bridging(const works* w)
{
    return w->running.load() != 0 && catEnabled(w);
}

} // namespace

void catForwardReplies(works* w)
{
    const int fd = w->remote.catFD.load();
    char reply[kCatReplyMax + 1];
    bool failed = false;
    while (!failed && bridging(w)) {
        std::memset(reply, 0, sizeof reply);
        int count = 0;
        for (;;) {
            int waiting = 0;
            if (::ioctl(fd, FIONREAD, &waiting) < 0) {
                failed = true;
                break;
            }
            if (waiting <= 0) {
                if (portHungUp(fd)) {
                    failed = true;  // the transceiver went away: its port is dead
                    break;
                }
                clk::sleepFor(kCatIdleMs);
                if (!bridging(w))
                    break;
                continue;
            }
            ssize_t r = ::read(fd, reply + count, 1);
            if (r <= 0) {
                failed = true;
                break;
            }
            if (!bridging(w))
                break;
            if (reply[count] == ';') {
                reply[count + 1] = '\0';
                sendWebSockCatFrame(w, reply, count + 1);
                break;
            }
            if (++count >= kCatReplyMax) {
                // No ";" in a whole buffer: what came is dropped, the next byte starts over.
                std::memset(reply, 0, sizeof reply);
                count = 0;
            }
        }
    }
}

namespace {
// Looks for the port again and again, quietly, with the transceiver links' growing pause,
// while the bridge runs. The descriptor found (also in catFD), or -1 once it stopped.
int awaitCatBridgePort(works* w)
{
    return retryPortOpen([w] { return VerifyCAT(w, false) == 0 ? w->remote.catFD.load() : -1; },
                         [w] { return bridging(w); },
                         [w](int ms) { sleepWhileRunning(w, ms, bridging, kCatIdleMs); });
}

// The dead port is closed under the writers' lock, so no client command is written to
// its number once another file may have it.
void dropCatBridgePort(works* w)
{
    std::lock_guard<std::mutex> g(w->remote.catWriteLock);
    int fd = w->remote.catFD.exchange(0);
    if (fd > 0)
        ::close(fd);
}
} // namespace

void Cat(works* w)
{
    w->remote.status_cat.store(0);
    sleepWhileRunning(w, clk::stationMs(kCatStartDelayMs), bridging, kCatIdleMs);
    char port[kPortRunCells + 1];
    setupTextRun(w->setup, CELL_CAT_PORT, kPortRunCells, port);
    // A transceiver switched on after the remote start, or one whose port goes away while
    // bridging (switched off, its USB cable pulled), is looked for until it answers: the
    // remote CAT alarm is listed meanwhile and goes once the port answers again.
    bool missing = false;
    if (bridging(w)) {
        // VerifyCAT reports a port that does not answer itself ("Unable to open device").
        missing = VerifyCAT(w) != 0;
    }
    while (bridging(w)) {
        if (missing) {
            AddErrore(w, ALARM_REMOTE_CAT);
            if (awaitCatBridgePort(w) <= 0)
                break;
            DeleteErrore(w, ALARM_REMOTE_CAT);
        }
        logSys(LOG_INFO, "OK works->catFD=%d (%s)", w->remote.catFD.load(), port);
        w->remote.status_cat.store(1);
        catForwardReplies(w);
        w->remote.status_cat.store(0);
        if (!bridging(w))
            break;
        logSys(LOG_ERR, "CAT: port %s hung up or failed, searching again", port);
        logErr("CAT: port %s hung up or failed, searching again\n", port);
        dropCatBridgePort(w);
        missing = true;
    }
    w->remote.catLeaving.store(1);
    ExitCAT(w);
}

int StartThreadCAT(works* w)
{
    if (!catEnabled(w) || w->running.load() == 0)
        return -1;
    static std::mutex startLock;
    std::lock_guard<std::mutex> g(startLock);
    if (threadAlive(thrCat)) {
        if (!w->remote.catLeaving.load())
            return 0;
        // On its way out through ExitCAT, which clears the flag this start wants set.
        waitThreadEnd(thrCat, 1000);
    }
    joinThread(thrCat, nullptr);
    // An ending bridge has put '0' here; without this line the new thread would find bridging()
    // false and leave at once.
    setSetupCell(w->setup, CELL_CAT, '1');
    w->remote.catLeaving.store(0);
    return startThread(thrCat, Cat, w);
}

void ExitCAT(works* w)
{
    {
        // Under the writers' lock: a client command is never written to a descriptor
        // number that was closed meanwhile and may already name another file.
        std::lock_guard<std::mutex> g(w->remote.catWriteLock);
        int fd = w->remote.catFD.exchange(0);
        if (fd > 0)
            ::close(fd);
    }
    w->remote.remoteError.store(1);
    if (w->setup)
        setSetupCell(w->setup, CELL_CAT, '0');
    AddErrore(w, ALARM_REMOTE_CAT);
}

CatWrite writeCatBridgeCommand(works* w, const uint8_t* data, std::size_t n)
{
    std::lock_guard<std::mutex> g(w->remote.catWriteLock);
    const int fd = w->remote.catFD.load();
    if (fd <= 0) {
        errno = EBADF;
        return CatWrite::NotOpen;
    }
    if (n == 0 || serialWriteAll(fd, data, n) == static_cast<long>(n))
        return CatWrite::Written;
    return CatWrite::Failed;
}

bool writeCatBridgePort(works* w, const uint8_t* data, std::size_t n)
{
    return writeCatBridgeCommand(w, data, n) == CatWrite::Written;
}
