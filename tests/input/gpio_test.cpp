// The front-panel thread against a register page in memory with the auxiliary
// controller's model on it, on a clock the test runs: debounce, short and long presses,
// auto-repeat, the second-function message, one button at a time, the service
// combination, the outputs, the poll schedule and the bit-banged exchange.
#include "core/globals.h"
#include "core/works.h"
#include "input/gpio.h"
#include "platform/log.h"
#include "sim/auxctl.h"
#include "ui/state.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Steps the front-panel code pass by pass on one thread, with an array as its register page and a
// clock that moves only when something sleeps, so timings repeat exactly. Button levels are
// written into the page before a pass; key calls come out in `calls`, command bytes reaching the
// controller model in `received`, and line levels during an exchange in `steps`. The sleep hook
// joins these: it advances the clock, lets the model react, then samples the lines. The rig also
// sets process-wide flags, so build one at a time and change those flags after construction.
struct Call {
    int key, held;
    double at;
};

// One step of an exchange as the controller's side sees it after the step.
struct Step {
    unsigned us;
    bool clock, data, dataOutput;
};

struct PanelRig {
    alignas(8) uint32_t mem[kGpioPageBytes / 4]{};
    std::unique_ptr<works> w = std::make_unique<works>();
    auxsim::Controller aux;
    // While false, the sleep hook skips the model, so the input lines keep their pulled-up level
    // as if no controller were fitted.
    bool auxOn = true;
    PanelIo io;
    PanelState st;
    double now = 1000.0;
    std::vector<Call> calls;
    int answer = 0;  // what the dispatch returns: the held mask to repeat, or 0
    std::vector<Step> steps;
    std::vector<uint8_t> received;
    LogCapture log;

    // record() is static and has no object of its own, so it finds the rig through this pointer. A
    // second rig alive at the same time would take over the first one's calls.
    static inline PanelRig* current = nullptr;
    // Clears the second-function message as part of taking a key. A short press has held 0 and so
    // returns 0 whatever `answer` says; a long press asks for repeats only when `answer` is set.
    static int record(works*, int key, int held)
    {
        current->calls.push_back({key, held, current->now});
        current->w->ui.uiMessages.fetch_and(~UIMSG_SECOND_FUNCTION);
        return held && current->answer ? held : 0;
    }

    explicit PanelRig(bool quietAux = true)
    {
        current = this;
        mem[GPLEV0 / 4] = 0xFFFFFFFFu;  // pull-ups, nothing pressed
        io.page.regs = mem;
        // The order matters: the model must see the new line levels before they are sampled, so
        // that a recorded step already holds the data bit it put out in response.
        io.sleepUs = [this](unsigned us) {
            now += us / 1e6;
            if (auxOn)
                aux.observe(io.page);
            // The sleep between passes has another length and is left out, so `steps` holds
            // exchange steps alone and can be indexed by position.
            if (us == kAuxStepUs)
                steps.push_back({us, line(GPSET0, GPIO_PIN_AUX_CLOCK), dataLine(),
                                 gpioFunction(io.page, GPIO_PIN_AUX_DATA) == GPIO_FSEL_OUTPUT});
        };
        io.nowSec = [this] { return now; };
        io.dispatch = record;
        aux.onCommand = [this](uint8_t cmd, uint8_t) { received.push_back(cmd); };
        w->running.store(1);
        // This is a global that outlives the rig. Setting it here undoes what an earlier test
        // stored, and a test wanting another time must store it after building the rig.
        TIME_LONG_PRESS.store(0.5);
        startInitThread.store(0);
        if (quietAux) {
            // No exchange slot comes while the buttons are timed.
            w->input.auxCmd.store(AUX_IDLE);
            // At 2 ms a pass, 1 << 30 passes is nearly 25 days on the test clock, far beyond what
            // these tests run.
            w->input.auxPollCountdown.store(1 << 30);
        }
        panelSetup(w.get(), io, st);
    }
    ~PanelRig()
    {
        startInitThread.store(0);
        current = nullptr;
    }

    // The page is ordinary memory and keeps what was written, so reading GPSET0 here gives the
    // outputs last set high.
    bool line(uint32_t reg, int pin) const { return (mem[reg / 4] >> pin) & 1u; }
    // The data line as the other end sees it: the station's latch while it drives, the
    // level the controller puts there while the station listens.
    bool dataLine() const
    {
        return gpioFunction(io.page, GPIO_PIN_AUX_DATA) == GPIO_FSEL_OUTPUT ? line(GPSET0, GPIO_PIN_AUX_DATA)
                                                                           : line(GPLEV0, GPIO_PIN_AUX_DATA);
    }
    // Samples first and sleeps afterwards, so a button changed between two passes is seen at the
    // very time it changed.
    void pass()
    {
        panelPass(w.get(), io, st);
        io.sleepUs(kPanelPassUs);
    }
    void passes(int n)
    {
        for (int i = 0; i < n; ++i)
            pass();
    }
    // Runs whole passes, so the clock may end up to one pass beyond the requested time; the
    // tolerances in the tests allow for that.
    void runFor(double seconds)
    {
        const double end = now + seconds;
        while (now < end)
            pass();
    }
    // Buttons count from 1 and are active low: k = 3 clears the level bit two above
    // GPIO_PIN_BUTTON1 when pressed and sets it again when let go.
    void button(int k, bool down) { auxsim::setLevels(io.page, 1u << (GPIO_PIN_BUTTON1 + k - 1), !down); }
    void hold(int k, double seconds)
    {
        button(k, true);
        runFor(seconds);
        button(k, false);
    }
};

} // namespace

TEST(PanelButtons, ShortPressIsDeliveredOnceOnRelease)
{
    PanelRig r;
    r.runFor(0.05);
    r.button(3, true);
    // Well past debounce but below the 0.5 s long-press time, so the press is still undecided and
    // must wait for the release.
    r.runFor(0.2);
    EXPECT_TRUE(r.calls.empty()) << "nothing while the button is down";
    r.button(3, false);
    const double released = r.now;
    r.runFor(0.3);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].key, 3);
    EXPECT_EQ(r.calls[0].held, 0);
    // Six differing samples, 2 ms apart, before the release counts.
    EXPECT_NEAR(r.calls[0].at - released, 0.012, 0.0025);
}

TEST(PanelButtons, BounceShorterThanSixSamplesIsNoPress)
{
    PanelRig r;
    r.runFor(0.02);
    r.button(2, true);
    // Five low samples, one short of the six that count as a change.
    r.passes(5);
    r.button(2, false);
    r.runFor(0.2);
    EXPECT_TRUE(r.calls.empty());
}

TEST(PanelButtons, LongPressAfterTheLongPressTimeAndNothingOnRelease)
{
    for (double longPress : {0.5, 1.2}) {
        PanelRig r;
        TIME_LONG_PRESS.store(longPress);
        r.runFor(0.02);
        r.button(6, true);
        r.runFor(0.012);  // debounce
        // The long-press time runs from the accepted press, not from the first contact, so the
        // reference is taken after the debounce time.
        const double timed = r.now;
        r.runFor(longPress + 0.5);
        r.button(6, false);
        r.runFor(0.2);
        ASSERT_EQ(r.calls.size(), 1u) << longPress;
        EXPECT_EQ(r.calls[0].key, 6);
        // The held mask has bit key - 1 set: key 6 gives 1 << 5 = 0x20. A short press carries 0
        // instead, which is how the dispatch tells them apart.
        EXPECT_EQ(r.calls[0].held, 0x20);
        EXPECT_NEAR(r.calls[0].at - timed, longPress, 0.005) << longPress;
    }
}

TEST(PanelButtons, AutoRepeatEveryTenthThenEveryFiftiethOfASecond)
{
    PanelRig r;
    r.answer = 1;
    r.runFor(0.02);
    r.button(3, true);
    r.runFor(0.012);
    const double timed = r.now;
    // Long enough for both rates: the first call comes at 0.5 s, fourteen slower repeats end near
    // 1.9 s, and the rest leaves room for at least 25 fast ones, hence more than 30 calls.
    r.runFor(2.5);
    r.button(3, false);
    r.runFor(0.2);
    ASSERT_GT(r.calls.size(), 30u);
    EXPECT_NEAR(r.calls[0].at - timed, 0.5, 0.005);
    for (std::size_t i = 1; i < r.calls.size(); ++i) {
        EXPECT_EQ(r.calls[i].key, 3);
        EXPECT_EQ(r.calls[i].held, 0x04) << "call " << i + 1 << ": repeats only, no short press on release";
        // Calls 2 to 15 a tenth apart, from the sixteenth on a fiftieth; each lands on
        // the first 2 ms pass past its interval.
        const double want = i < 15 ? 0.1 : 0.02;
        // i counts from 0, so i = 14 is the fifteenth call and the last with the slow interval.
        // The upper bound adds one 2 ms pass and a little for rounding.
        EXPECT_GE(r.calls[i].at - r.calls[i - 1].at, want) << "call " << i + 1;
        EXPECT_LE(r.calls[i].at - r.calls[i - 1].at, want + 0.0021) << "call " << i + 1;
    }
}

TEST(PanelButtons, SecondFunctionMessageComesAQuarterOfASecondEarly)
{
    // 0.15 s before every threshold: before the long press and before each repeat.
    PanelRig r;
    r.runFor(0.02);
    r.button(1, true);
    r.runFor(0.012);
    const double timed = r.now;
    double firstSeen = 0;
    while (r.calls.empty()) {
        r.pass();
        // The flag is looked at after every pass because record() clears it again; checking once
        // at the end would miss it. The time noted is at most one pass late.
        if (!firstSeen && (r.w->ui.uiMessages.load() & UIMSG_SECOND_FUNCTION))
            firstSeen = r.now;
    }
    EXPECT_NEAR(firstSeen - timed, 0.5 - 0.15, 0.005);
    EXPECT_EQ(r.w->ui.uiMessages.load() & UIMSG_SECOND_FUNCTION, 0) << "the dispatch clears it";
}

TEST(PanelButtons, SecondButtonIsIgnoredWhileOneIsHeld)
{
    PanelRig r;
    r.runFor(0.02);
    r.button(1, true);
    r.runFor(0.3);
    // Button 4 is down for 0.1 s, about 50 samples, so it is the held button 1 and not debouncing
    // that keeps it from being delivered.
    r.button(4, true);  // down while 1 is held ...
    r.runFor(0.1);
    r.button(4, false);  // ... and up again before 1 lets go
    r.runFor(0.5);
    r.button(1, false);
    r.runFor(0.3);
    ASSERT_EQ(r.calls.size(), 1u);
    EXPECT_EQ(r.calls[0].key, 1);
    EXPECT_EQ(r.calls[0].held, 0x01);
}

TEST(PanelButtons, ARemotePressIsDispatchedOnceLikeThePanelsOwn)
{
    PanelRig r;
    // A remote press needs no debouncing or release, so three passes are enough for it to be taken
    // and dispatched, and for a wrong second dispatch to show.
    r.w->input.remoteButton.store(3);
    r.passes(3);
    r.w->input.remoteButton.store(6 | kRemoteButtonLong);
    r.passes(3);
    r.w->input.remoteButton.store(9);  // no such button
    r.passes(3);
    ASSERT_EQ(r.calls.size(), 2u);
    EXPECT_EQ(r.calls[0].key, 3);
    EXPECT_EQ(r.calls[0].held, 0);
    EXPECT_EQ(r.calls[1].key, 6);
    EXPECT_EQ(r.calls[1].held, 1 << 5);
    // During the start-up screen a remote press has nothing to act on: it is dropped.
    startInitThread.store(1);
    // The pass has to consume the press while the start-up flag is still up. The passes after the
    // flag is lowered show that it was not merely put off.
    r.w->input.remoteButton.store(2);
    r.pass();
    startInitThread.store(0);
    r.passes(3);
    EXPECT_EQ(r.calls.size(), 2u);
}

TEST(PanelButtons, ServiceCombinationOnlyDuringTheStartUpScreen)
{
    // Six passes with all three buttons down are too few and the seventh switches the mode; 40
    // passes show it stays at 2. Outside the start-up screen even 400 passes, 0.8 s, do nothing.
    struct Case {
        int startScreen, passes, debugMode;
    } cases[] = {{1, 6, 0}, {1, 7, 2}, {1, 40, 2}, {0, 400, 0}};
    for (const Case& c : cases) {
        PanelRig r;
        // Must follow the rig's construction, which clears this flag.
        startInitThread.store(c.startScreen);
        r.pass();
        for (int k : {4, 5, 6})
            r.button(k, true);
        r.passes(c.passes);
        EXPECT_EQ(r.w->ui.debugMode.load(), c.debugMode) << c.startScreen << " " << c.passes;
        if (c.startScreen) {
            EXPECT_TRUE(r.calls.empty()) << "no key reaches the dispatch during the start-up screen";
        }
    }
    // One of the three let go restarts the count.
    PanelRig r;
    startInitThread.store(1);
    for (int k : {4, 5, 6})
        r.button(k, true);
    // Five passes, one with button 5 up, then six more: eleven with all three down, but the
    // longest unbroken run is six. Only the next pass completes seven in a row.
    r.passes(5);
    r.button(5, false);
    r.pass();
    r.button(5, true);
    r.passes(6);
    EXPECT_EQ(r.w->ui.debugMode.load(), 0);
    r.pass();
    EXPECT_EQ(r.w->ui.debugMode.load(), 2);
}

TEST(PanelOutputs, AliveLineHighAndFirmwareLineLowOnlyWhileArmed)
{
    PanelRig r;
    EXPECT_TRUE(r.line(GPSET0, GPIO_PIN_FW_UPDATE)) << "high before the pin drives";
    for (int pin : {GPIO_PIN_AUX_DATA, GPIO_PIN_AUX_CLOCK, GPIO_PIN_ALIVE, GPIO_PIN_FW_UPDATE})
        EXPECT_EQ(gpioFunction(r.io.page, pin), GPIO_FSEL_OUTPUT) << pin;
    for (int k = 0; k < kPanelButtons; ++k)
        EXPECT_EQ(gpioFunction(r.io.page, GPIO_PIN_BUTTON1 + k), GPIO_FSEL_INPUT);
    r.pass();
    EXPECT_TRUE(r.line(GPSET0, GPIO_PIN_ALIVE));
    EXPECT_TRUE(r.line(GPSET0, GPIO_PIN_FW_UPDATE));
    r.w->ui.serviceFlags.store(SERVICE_FW_UPDATE);
    r.pass();
    // Both registers are checked because memory keeps old bits: driving the line low must take its
    // bit out of GPSET0 as well as put it into GPCLR0, and the reverse when it goes high.
    EXPECT_FALSE(r.line(GPSET0, GPIO_PIN_FW_UPDATE));
    EXPECT_TRUE(r.line(GPCLR0, GPIO_PIN_FW_UPDATE));
    r.w->ui.serviceFlags.store(0);
    r.pass();
    EXPECT_TRUE(r.line(GPSET0, GPIO_PIN_FW_UPDATE));
    EXPECT_FALSE(r.line(GPCLR0, GPIO_PIN_FW_UPDATE));
}

TEST(AuxLink, BootCommandFirstThenPollsWithAPostedCommandInTheNextSlot)
{
    PanelRig r(false);
    r.pass();
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0], AUX_BOOT);
    EXPECT_EQ(r.w->input.auxReply[0].load(), 0x12) << "the boot command's answer, by its low bits";
    // Three commands are the boot command and two polls, so the posted one must come fourth. It
    // takes a slot of its own and pushes the next poll back instead of replacing it.
    while (r.received.size() < 3)
        r.pass();
    r.w->auxCmdPending.store(AUX_REMOTE_ON);
    while (r.received.size() < 8)
        r.pass();
    // After the two low bits' slot 0 poll the index runs past 3 and one slot stays empty.
    const std::vector<uint8_t> want{AUX_BOOT,      AUX_POLL_V12,  AUX_POLL_V15,     AUX_REMOTE_ON,
                                    AUX_POLL_VAMP, AUX_POLL_VERSION, AUX_POLL_V12, AUX_POLL_V15};
    EXPECT_EQ(r.received, want);
    EXPECT_EQ(r.w->auxCmdPending.load(), 0);
    EXPECT_TRUE(r.log.contains("CMD TINY 95\n"));
    EXPECT_EQ(r.w->input.auxReply[1].load(), r.aux.reading[1]);
    EXPECT_EQ(r.w->input.auxReply[2].load(), r.aux.reading[2]);
    EXPECT_EQ(r.w->input.auxReply[3].load(), r.aux.reading[3]);
    EXPECT_EQ(r.w->input.auxCmd.load(), AUX_IDLE);
}

TEST(AuxLink, PowerOffWrittenDuringAnExchangeIsSentNext)
{
    // "Turn Off Hardware" writes its command straight into auxCmd from another thread,
    // here in the middle of a poll's exchange.
    PanelRig r(false);
    r.pass();  // the boot command
    // Makes the next pass an exchange slot at once instead of after a full countdown.
    r.w->input.auxPollCountdown.store(0);
    // Keeps a copy of the rig's hook, since the replacement must still move the clock and run the
    // model.
    const std::function<void(unsigned)> plain = r.io.sleepUs;
    int steps = 0;
    r.io.sleepUs = [&](unsigned us) {
        plain(us);
        // Command bits take three steps each, so step 20 lies in the seventh bit of the poll. The
        // count carries on into later exchanges, so the store happens once.
        if (us == kAuxStepUs && ++steps == 20)
            r.w->input.auxCmd.store(AUX_POWER_OFF);
    };
    r.pass();
    // The second pass must send it without waiting for a slot. Marking auxCmd idle unconditionally
    // after the poll would wipe out the command written meanwhile.
    r.pass();
    const std::vector<uint8_t> want{AUX_BOOT, AUX_POLL_V12, AUX_POWER_OFF};
    EXPECT_EQ(r.received, want);
    EXPECT_TRUE(r.aux.poweredOff);
    EXPECT_EQ(r.w->input.auxCmd.load(), AUX_IDLE);
}

TEST(AuxLink, SlotsAreTwoHundredPassesApart)
{
    PanelRig r(false);
    // Drops the boot command, so the first pass already sends a poll and slot positions count from
    // pass 0.
    r.w->input.auxCmd.store(AUX_IDLE);
    std::vector<int> at;
    for (int p = 0; p < 1000; ++p) {
        const std::size_t before = r.received.size();
        r.pass();
        if (r.received.size() != before)
            at.push_back(p);
    }
    // Commands in slots 1, 2, 3, 4; slot 5 is the empty one.
    ASSERT_EQ(at.size(), 4u);
    // The countdown takes kAuxSlotPasses passes and the sending pass one more. With 200 that gives
    // passes 0, 201, 402 and 603; the empty slot falls on 804 and the next one after the loop
    // ends.
    for (std::size_t i = 0; i < at.size(); ++i)
        EXPECT_EQ(at[i], static_cast<int>(i) * (kAuxSlotPasses + 1));
}

TEST(AuxLink, ExchangeBitTimingAndTheReplyReadFromTheModel)
{
    struct Case {
        uint8_t cmd, reading;
    } cases[] = {{AUX_POLL_VAMP, 0xA5}, {AUX_BOOT, 0x5A}, {AUX_POWER_OFF, 0x81}, {AUX_POLL_V12, 0x00}};
    for (const Case& c : cases) {
        PanelRig r;
        // The model picks its answer by the command's two low bits, so the reading is placed under
        // that index.
        r.aux.reading[c.cmd & 3] = c.reading;
        r.steps.clear();
        const uint8_t reply = auxExchange(r.io, r.st, c.cmd);
        EXPECT_EQ(reply, c.reading) << std::hex << int(c.cmd);
        ASSERT_EQ(r.received.size(), 1u);
        EXPECT_EQ(r.received[0], c.cmd);
        // 8 command bits of 3 steps, 3 turn-around steps and 12 reply clocks of 2 steps: 24 + 3 +
        // 24 = 51.
        ASSERT_EQ(r.steps.size(), 51u) << "51 steps of 200 microseconds";
        for (int i = 0; i < 8; ++i) {
            const bool b = (c.cmd >> (7 - i)) & 1;
            const Step* s = &r.steps[3 * i];
            EXPECT_TRUE(s[0].clock && s[0].dataOutput) << "bit " << i << ": clock up";
            EXPECT_TRUE(s[1].clock) << "bit " << i << ": data set with the clock high";
            EXPECT_EQ(s[1].data, b) << "bit " << i;
            EXPECT_FALSE(s[2].clock) << "bit " << i << ": taken on the falling edge";
            EXPECT_EQ(s[2].data, b) << "bit " << i;
        }
        // The station releases the data line while the clock rests high, so the two ends do not
        // drive it together.
        for (int i = 24; i < 27; ++i)
            EXPECT_TRUE(r.steps[i].clock && !r.steps[i].dataOutput) << "turn-around step " << i;
        for (int i = 0; i < 12; ++i) {
            const Step* s = &r.steps[27 + 2 * i];
            // The first four reply clocks carry zeros, then the byte follows with its highest bit
            // first: i = 4 reads bit 7 and i = 11 bit 0, so 0xA5 arrives as 0000 1010 0101.
            const bool want = i >= 4 && ((c.reading >> (11 - i)) & 1);
            EXPECT_FALSE(s[0].clock);
            EXPECT_EQ(s[0].data, want) << "reply bit " << i;
            EXPECT_TRUE(s[1].clock);
            EXPECT_FALSE(s[0].dataOutput);
        }
        // The exchange must leave the station driving data again with both lines high, the state
        // the next exchange starts from.
        EXPECT_EQ(gpioFunction(r.io.page, GPIO_PIN_AUX_DATA), GPIO_FSEL_OUTPUT);
        EXPECT_TRUE(r.line(GPSET0, GPIO_PIN_AUX_CLOCK));
        EXPECT_TRUE(r.line(GPSET0, GPIO_PIN_AUX_DATA));
    }
}

TEST(AuxLink, NoControllerReadsAllOnes)
{
    PanelRig r;
    r.auxOn = false;
    EXPECT_EQ(auxExchange(r.io, r.st, AUX_POLL_VAMP), 0xFF);
    // The model saw nothing of the exchange before, so it starts this one from its first bit and
    // answers normally.
    r.auxOn = true;
    EXPECT_EQ(auxExchange(r.io, r.st, AUX_POLL_VAMP), r.aux.reading[3]);
    EXPECT_TRUE(r.aux.poweredOff == false);
    auxExchange(r.io, r.st, AUX_POWER_OFF);
    EXPECT_TRUE(r.aux.poweredOff);
}

TEST(AuxModel, ReadingsOfAHealthySixtyWattAmplifier)
{
    auxsim::Controller c;
    EXPECT_NEAR(auxsim::voltsForAdc(c.reading[1], false), 12.0, 0.05);
    EXPECT_NEAR(auxsim::voltsForAdc(c.reading[2], false), 15.0, 0.05);
    EXPECT_NEAR(auxsim::voltsForAdc(c.reading[3], false), 13.8, 0.05);
    // Voltages out of range stop at the ends of the byte instead of wrapping round to a plausible
    // reading.
    EXPECT_EQ(auxsim::adcForVolts(99.0, false), 255);
    EXPECT_EQ(auxsim::adcForVolts(-1.0, false), 0);
    auxsim::Controller big(true);
    EXPECT_NEAR(auxsim::voltsForAdc(big.reading[3], true), 13.8, 0.2);
}
