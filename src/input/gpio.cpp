// The front-panel thread: outputs, the auxiliary controller link, button debounce, hold
// timing, long press and auto-repeat.
#include "input/gpio.h"

#include "core/globals.h"
#include "input/mailbox.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "ui/state.h"

#include <unistd.h>

#include <cstdlib>
#include <ctime>

namespace {

constexpr uint32_t bit(int pin)
{
    return 1u << pin;
}

void writeMasks(PanelIo& io, const PanelState& st)
{
    gpioWrite(io.page, GPSET0, st.setMask);
    gpioWrite(io.page, GPCLR0, st.clearMask);
}

// Moves a pin into one mask and out of the other, then writes both.
void drive(PanelIo& io, PanelState& st, int pin, bool high)
{
    if (high) {
        st.setMask |= bit(pin);
        st.clearMask &= ~bit(pin);
    } else {
        st.clearMask |= bit(pin);
        st.setMask &= ~bit(pin);
    }
    writeMasks(io, st);
}

// Both lines of the auxiliary controller's link into the set mask, written at once.
void latchAuxHigh(PanelIo& io, PanelState& st)
{
    st.setMask |= bit(GPIO_PIN_AUX_CLOCK) | bit(GPIO_PIN_AUX_DATA);
    st.clearMask &= ~(bit(GPIO_PIN_AUX_CLOCK) | bit(GPIO_PIN_AUX_DATA));
    writeMasks(io, st);
}

void refreshOutputs(works* w, PanelIo& io, PanelState& st)
{
    drive(io, st, GPIO_PIN_ALIVE, true);
    drive(io, st, GPIO_PIN_FW_UPDATE, !(w->ui.serviceFlags.load() & SERVICE_FW_UPDATE));
}

// Takes the idle link for `cmd`. Fails when another thread wrote a command straight
// into auxCmd ("Turn Off Hardware") since the link was seen idle: that one goes first.
bool claimLink(InputGroup& in, uint8_t cmd)
{
    uint8_t idle = AUX_IDLE;
    return in.auxCmd.compare_exchange_strong(idle, cmd);
}

// The slot of the next exchange: a posted command takes it before the next poll, and
// the polls go on where they stopped.
void scheduleAux(works* w)
{
    InputGroup& in = w->input;
    if (in.auxCmd.load() != AUX_IDLE)
        return;
    if (int left = in.auxPollCountdown.load(); left != 0) {
        in.auxPollCountdown.store(left - 1);
        return;
    }
    in.auxPollCountdown.store(kAuxSlotPasses);
    // A poster stores only into an empty mailbox, so the byte seen here is still the one
    // taken once the link is ours.
    if (const uint8_t pending = w->auxCmdPending.load(); pending != 0) {
        if (!claimLink(in, pending))
            return;
        takeAuxCmd(w);
        logErr("CMD TINY %0x\n", pending);
        return;
    }
    static constexpr uint8_t kPolls[4] = {AUX_POLL_V12, AUX_POLL_V15, AUX_POLL_VAMP, AUX_POLL_VERSION};
    const int idx = in.auxPollIdx.load();
    if (idx < 0 || idx > 3) {
        in.auxPollIdx.store(0);
        return;
    }
    if (claimLink(in, kPolls[idx]))
        in.auxPollIdx.store(idx + 1);
}

// Debounce: a change is taken on the sixth differing sample, and only while every
// other button is released.
void debounce(PanelState& st, const int sample[kPanelButtons])
{
    for (int i = 0; i < kPanelButtons; ++i) {
        if (sample[i] == st.level[i])
            continue;
        if (st.changeCount[i] <= 4) {
            ++st.changeCount[i];
            continue;
        }
        bool othersUp = true;
        for (int j = 0; j < kPanelButtons; ++j)
            if (j != i && st.level[j] != 1)
                othersUp = false;
        if (othersUp) {
            st.level[i] = sample[i];
            st.changeCount[i] = 0;
        }
    }
}

int dispatchKey(works* w, PanelIo& io, int key, int heldMask)
{
    KeyDispatchFn d = io.dispatch ? io.dispatch : w->input.keyDispatch.load();
    return d ? d(w, key, heldMask) : 0;
}

double thresholdFor(int repeatCount)
{
    if (repeatCount == 0)
        return TIME_LONG_PRESS.load();
    return repeatCount < kRepeatFastFrom ? kRepeatSlowSec : kRepeatFastSec;
}

// Hold timing, long press, auto-repeat, and the short press delivered on release.
void timeHolds(works* w, PanelIo& io, PanelState& st)
{
    for (int k = 1; k <= kPanelButtons; ++k) {
        const int i = k - 1;
        const unsigned b = 1u << i;
        if (st.timing == 0 && st.level[i] == 0) {
            st.timing |= b;
            st.holdStart = io.nowSec();
        }
        if ((st.timing & b) && st.level[i] == 0 && !(st.fired & b)) {
            const double over = io.nowSec() - st.holdStart - thresholdFor(st.repeatCount);
            if (over > -kSecondFunctionLeadSec)
                w->ui.uiMessages.fetch_or(UIMSG_SECOND_FUNCTION);
            if (over > 0) {
                st.fired |= b;
                if (dispatchKey(w, io, k, static_cast<int>(st.fired)) != 0) {
                    st.fired &= ~b;
                    ++st.repeatCount;
                    st.holdStart = io.nowSec();
                }
            }
        }
        if (st.level[i] != st.previous[i]) {
            // A hold that fired or repeated already did its work: its release is no
            // second, short press.
            if (st.level[i] == 1 && !(st.fired & b) && st.repeatCount == 0 && st.previous[i] != -1)
                dispatchKey(w, io, k, 0);
            st.previous[i] = st.level[i];
            if (st.level[i] == 1) {
                st.timing &= ~b;
                st.fired &= ~b;
                st.repeatCount = 0;
            }
        }
    }
}

// Buttons 4, 5 and 6 held through seven passes of the start-up screen switch the
// service display on.
void serviceCheck(works* w, PanelState& st, const int sample[kPanelButtons])
{
    if (sample[3] == 0 && sample[4] == 0 && sample[5] == 0) {
        if (st.serviceCount > 5)
            w->ui.debugMode.store(2);
        ++st.serviceCount;
    } else {
        st.serviceCount = 0;
    }
}

} // namespace

uint8_t auxExchange(PanelIo& io, PanelState& st, uint8_t cmd)
{
    for (int i = 7; i >= 0; --i) {
        drive(io, st, GPIO_PIN_AUX_CLOCK, true);
        io.sleepUs(kAuxStepUs);
        drive(io, st, GPIO_PIN_AUX_DATA, (cmd >> i) & 1);
        io.sleepUs(kAuxStepUs);
        drive(io, st, GPIO_PIN_AUX_CLOCK, false);
        io.sleepUs(kAuxStepUs);
    }
    // The controller answers on the data line now; the latch is left high for when the
    // pin drives again.
    gpioSetInput(io.page, GPIO_PIN_AUX_DATA);
    latchAuxHigh(io, st);
    for (int i = 0; i < 3; ++i)
        io.sleepUs(kAuxStepUs);
    unsigned value = 0;
    for (int i = 0; i < 12; ++i) {
        drive(io, st, GPIO_PIN_AUX_CLOCK, false);
        io.sleepUs(kAuxStepUs);
        value = (value << 1) | ((gpioRead(io.page, GPLEV0) >> GPIO_PIN_AUX_DATA) & 1u);
        drive(io, st, GPIO_PIN_AUX_CLOCK, true);
        io.sleepUs(kAuxStepUs);
    }
    gpioSetOutput(io.page, GPIO_PIN_AUX_DATA);
    latchAuxHigh(io, st);
    return static_cast<uint8_t>(value & 0xFF);
}

void panelSetup(works* w, PanelIo& io, PanelState& st)
{
    gpioSetOutput(io.page, GPIO_PIN_AUX_DATA);
    gpioSetOutput(io.page, GPIO_PIN_AUX_CLOCK);
    gpioSetOutput(io.page, GPIO_PIN_ALIVE);
    // The firmware-update line goes high before it drives, so the amplifier controller
    // never sees a low pulse that would arm its update.
    st.setMask |= bit(GPIO_PIN_FW_UPDATE);
    writeMasks(io, st);
    gpioSetOutput(io.page, GPIO_PIN_FW_UPDATE);
    for (int k = 0; k < kPanelButtons; ++k)
        gpioSetInput(io.page, GPIO_PIN_BUTTON1 + k);

    gpioWrite(io.page, GPPUD, GPPUD_PULL_UP);
    gpioWrite(io.page, GPPUDCLK0, kButtonPinMask);
    gpioWrite(io.page, GPPUD, 0);
    gpioWrite(io.page, GPPUDCLK0, 0);

    logSys(LOG_INFO, "GPIO loop start\n");
    logErr(" t1 %d %d, t2 %d %d, t3 %d %d, t4 %d %d, t5 %d %d, t6 %d %d\n", st.level[0], st.previous[0],
           st.level[1], st.previous[1], st.level[2], st.previous[2], st.level[3], st.previous[3], st.level[4],
           st.previous[4], st.level[5], st.previous[5]);
    (void)w;
}

void panelPass(works* w, PanelIo& io, PanelState& st)
{
    refreshOutputs(w, io, st);

    scheduleAux(w);
    if (const uint8_t cmd = w->input.auxCmd.load(); cmd != AUX_IDLE) {
        const uint8_t reply = auxExchange(io, st, cmd);
        w->input.auxReply[cmd & 3].store(reply);
        // A command written straight into auxCmd during the exchange stays for the next pass.
        uint8_t sent = cmd;
        w->input.auxCmd.compare_exchange_strong(sent, AUX_IDLE);
    }

    int sample[kPanelButtons];
    for (int k = 0; k < kPanelButtons; ++k)
        sample[k] = static_cast<int>((gpioRead(io.page, GPLEV0) >> (GPIO_PIN_BUTTON1 + k)) & 1u);
    // A remote press made while the start-up screen shows has nothing to act on.
    const int remote = w->input.remoteButton.exchange(0);
    if (startInitThread.load() != 0) {
        serviceCheck(w, st, sample);
        return;
    }
    debounce(st, sample);
    timeHolds(w, io, st);
    const int key = remote & ~kRemoteButtonLong;
    if (key >= 1 && key <= kPanelButtons)
        dispatchKey(w, io, key, (remote & kRemoteButtonLong) ? (1 << (key - 1)) : 0);
}

void GPIO(works* w)
{
    logSys(LOG_INFO, "GPIO operations start\n");
    PanelIo io;
    switch (gpioOpenPage(io.page)) {
    case GpioOpen::Ok:
        break;
    case GpioOpen::OpenFailed:
        std::exit(8);
    case GpioOpen::MapFailed:
        std::exit(-1);
    }
    io.sleepUs = [](unsigned us) { usleep(us); };
    // Hold times are the operator's time: a monotonic clock, not the process's CPU time,
    // which runs slower than the buttons are held while the station idles.
    io.nowSec = [] { return std::chrono::duration<double>(clk::now().time_since_epoch()).count(); };
    PanelState st;
    panelSetup(w, io, st);
    while (w->running.load()) {
        panelPass(w, io, st);
        io.sleepUs(kPanelPassUs);
    }
    gpioClosePage(io.page);
    logSys(LOG_INFO, "GPIO operations end\n");
}
