// Auxiliary-controller mailbox.
#include "input/mailbox.h"

#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"


bool postAuxCmd(works* w, uint8_t code)
{
    for (;;) {
        if (!threadAlive(thrGPIO) || !w->running.load())
            return false;
        // Reset on every pass: a failed exchange overwrites it with the byte found, and the next
        // try would then replace that still pending byte.
        uint8_t empty = 0;
        if (w->auxCmdPending.compare_exchange_weak(empty, code))
            return true;
        clk::sleepFor(1);
    }
}

uint8_t takeAuxCmd(works* w)
{
    return w->auxCmdPending.exchange(0);
}
