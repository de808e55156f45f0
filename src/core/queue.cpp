// The amplifier command ring. Producers on any thread append under one lock so two of
// them never interleave their slot and index stores; the slot is published before the
// write index (release), and the link thread reads the index (acquire) before the slot.
// The ring holds at most 29 codes (equal indices mean empty). A full ring never drops a
// code it accepted: the producer waits briefly for the link thread, and when there is
// still no room it refuses the new code and says so.
#include "core/queue.h"

#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"


namespace {
thread_local bool onLinkThread = false;

int nextSlot(int i)
{
    return (i + 1) % kCmdQueueSlots;
}

bool ringFull(LinkGroup& l, int wr)
{
    return nextSlot(wr) == l.cmdQueueRd.load(std::memory_order_acquire);
}
} // namespace

void markLinkThread(bool isLink)
{
    onLinkThread = isLink;
}

bool isLinkThread()
{
    return onLinkThread;
}

int IncPNTIn_CMDLinear(int code, works* w)
{
    LinkGroup& l = w->link;
    std::lock_guard<std::mutex> g(l.cmdAppendLock);
    int wr = l.cmdQueueWr.load(std::memory_order_relaxed);
    if (ringFull(l, wr)) {
        // Waiting only helps while a link thread is draining the ring, and never on
        // that thread itself. The lock stays held so codes keep their order.
        if (!onLinkThread && l.linkRunning.load()) {
            const clk::TimePoint since = clk::now();
            while (ringFull(l, wr) && clk::msSince(since) < kCmdQueueFullWaitMs)
                clk::sleepFor(1);
        }
        if (ringFull(l, wr)) {
            l.cmdRefused.fetch_add(1);
            logSys(LOG_ERR, "Linear: command queue full, command %d refused", code);
            logErr("Linear: command queue full, command %d refused\n", code);
            return -1;
        }
    }
    l.cmdQueue[wr].store(code, std::memory_order_relaxed);
    l.cmdQueueWr.store(nextSlot(wr), std::memory_order_release);
    return 0;
}

int takeCmdLinear(works* w, int* code)
{
    LinkGroup& l = w->link;
    int rd = l.cmdQueueRd.load(std::memory_order_relaxed);
    if (rd == l.cmdQueueWr.load(std::memory_order_acquire))
        return 0;
    *code = l.cmdQueue[rd].load(std::memory_order_relaxed);
    l.cmdQueue[rd].store(0, std::memory_order_relaxed);
    l.cmdQueueRd.store(nextSlot(rd), std::memory_order_release);
    return 1;
}

int cmdQueueEmpty(works* w)
{
    return w->link.cmdQueueRd.load(std::memory_order_acquire) ==
           w->link.cmdQueueWr.load(std::memory_order_acquire);
}

int cmdQueuePending(works* w)
{
    int rd = w->link.cmdQueueRd.load(std::memory_order_acquire);
    int wr = w->link.cmdQueueWr.load(std::memory_order_acquire);
    return (wr - rd + kCmdQueueSlots) % kCmdQueueSlots;
}

void AttivaDisattivaProtezione(works* w, int on)
{
    if (on) {
        IncPNTIn_CMDLinear(LIN_MP1, w);
        IncPNTIn_CMDLinear(LIN_AT_PROT, w);
        logErr("PROTEZIONE ON -------------\n");
    } else {
        IncPNTIn_CMDLinear(LIN_MP0, w);
        logErr("PROTEZIONE OFF -------------\n");
    }
}
