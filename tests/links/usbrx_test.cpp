// The USB receiver thread on a scripted bus: the start-up requests and messages, every
// way the start can fail (each ends with alarm 5 and nothing left open), the stream's
// error count, the transform divider, the source flag, and a host with no USB at all.
#include "alarms/alarms.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/fft.h"
#include "links/trxparams.h"
#include "links/usbrx.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "platform/usb.h"
#include "support/process.h"
#include "support/record.h"
#include "support/tempdir.h"
#include "support/usbfake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

namespace {
// Guards `sent`, which the receiver thread fills while the test thread reads it. Both sit at file
// level because the sink is a plain function pointer and cannot carry a fixture with it.
std::mutex sentLock;
std::vector<std::vector<uint8_t>> sent;

// Stands in for the line sink and copies the bytes, so a test can look at a line long after the
// call that delivered it has returned.
void takeLine(works*, const uint8_t* line, int length)
{
    std::lock_guard<std::mutex> g(sentLock);
    sent.emplace_back(line, line + length);
}

// A running record whose receiver thread streams lines to an authorised remote client,
// every `divide`-th line: the spectrum taken from the USB receiver, 2,048 points long.
void prepareReceiverRecord(works* w, Kovasetup& setup, int divide)
{
    // The record keeps only a pointer, so the setup block has to outlive the receiver thread.
    // Callers stop and join the thread before their `Kovasetup` goes out of scope.
    w->setup = &setup;
    w->running.store(1);
    w->alarm.alarmsMuted.store(0);
    w->remote.wsAuthorized.store(1);
    w->cfg.fftDivide.store(divide);
    // Cells hold characters, not numbers: '1' is on and '0' is off. CELL_FFT is also the switch
    // the tests use to end the thread.
    setSetupCell(&setup, CELL_FFT, '1');
    setSetupCell(&setup, CELL_FFTSRC, '1');
    setSetupCell(&setup, CELL_1600, '0');
}

// Holds the scripted bus, the log and one record for a test. The thread uses these members through
// pointers, so the destructor body ends it first; the members are destroyed only after that body
// has finished.
struct UsbRxFixture : ::testing::Test {
    FakeUsb usb;
    LogCapture log;
    std::unique_ptr<works> w = recordWithAlarms();
    Kovasetup setup{};
    // Read by the member initialiser, which runs before the constructor body installs `takeLine`,
    // so it holds the real previous sink.
    void (*sinkBefore)(works*, const uint8_t*, int) = fftLineSink;

    UsbRxFixture()
    {
        prepareReceiverRecord(w.get(), setup, 1);
        fftLineSink = takeLine;
        // `sent` outlives each fixture. Without this, lines from an earlier test would spoil the
        // counts of the next one.
        std::lock_guard<std::mutex> g(sentLock);
        sent.clear();
    }
    // Also covers a test that left early on a failed assertion with the stream still running. The
    // sink goes back only after the join, so the thread never sees it change under its feet. After
    // `stop()` the thread is already joined and this join is a second one.
    ~UsbRxFixture() override
    {
        setSetupCell(&setup, CELL_FFT, '0');
        joinThread(thrFFT, nullptr);
        fftLineSink = sinkBefore;
    }
    // Runs the thread to its end (the start fails, or the test has stopped it).
    void runToEnd()
    {
        ASSERT_EQ(StartVekReadFFT(w.get()), 0);
        // The wait is bounded, so a start that hangs shows up as a failure here. A failed ASSERT
        // leaves only this helper, not the test that called it.
        ASSERT_TRUE(waitFor([&] { return !threadAlive(thrFFT); }, 5000));
        joinThread(thrFFT, nullptr);
    }
    void start()
    {
        ASSERT_EQ(StartVekReadFFT(w.get()), 0);
        // Returns only once the whole set of transfers is queued. The tests can then call
        // `usb.complete` right away and know there is a transfer to finish; on failure the log
        // shows how far the start got.
        ASSERT_TRUE(usb.waitInFlight(kUsbTransfers, 5000)) << log.stderrText();
    }
    void stop()
    {
        setSetupCell(&setup, CELL_FFT, '0');
        ASSERT_TRUE(waitFor([&] { return !threadAlive(thrFFT); }, 5000));
        joinThread(thrFFT, nullptr);
    }
    std::vector<std::string> sys() const { return log.syslogLines(); }
    bool logged(const std::string& line, int priority) const
    {
        // Looks for one exact syslog entry with its priority, wherever it stands in the log. Tests
        // that care about order compare `sys()` instead.
        for (const auto& e : log.entries())
            if (e.syslog && e.text == line && e.priority == priority)
                return true;
        return false;
    }
    // Nothing of the receiver left behind: no list, no transfer, no open device.
    void expectAllReleased()
    {
        std::lock_guard<std::mutex> g(usb.lock);
        EXPECT_EQ(usb.listsOut, 0);
        EXPECT_EQ(usb.allocated, usb.freed);
        // Closes are compared with opens rather than with 1, so the check states the pairing
        // itself. The library exit, in contrast, must have happened exactly once.
        const long opens = std::count(usb.calls.begin(), usb.calls.end(), "open");
        EXPECT_EQ(std::count(usb.calls.begin(), usb.calls.end(), "close"), opens);
        EXPECT_EQ(std::count(usb.calls.begin(), usb.calls.end(), "exit"), 1);
        EXPECT_EQ(w->trx.usb.status_usb_open.load(), 0);
    }
    // The three marks of an ended receiver: alarm 5 is raised, the FFT cell is back to '0' and the
    // remote side's error flag is set.
    void expectEndedWithAlarm()
    {
        EXPECT_EQ(ExistError(w.get(), 5), 1);
        EXPECT_EQ(setupCell(&setup, CELL_FFT), '0');
        EXPECT_EQ(w->remote.remoteError.load(), 1);
    }
    std::vector<std::vector<uint8_t>> lines()
    {
        // Returns a copy made under the lock, so callers can index it while the thread goes on
        // adding lines.
        std::lock_guard<std::mutex> g(sentLock);
        return sent;
    }
};

// A good buffer of 8,192 values, taken as 4,096 pairs. The first value of each pair is constant
// and the second stays 0, which is a signal at zero frequency, so its energy falls around bin 0.
FakeCompletion dc(int32_t value)
{
    FakeCompletion c;
    c.samples.assign(8192, 0);
    for (std::size_t i = 0; i < c.samples.size(); i += 2)
        c.samples[i] = value;
    return c;
}

// A transfer that ends with the given libusb status instead of success; no samples are set.
FakeCompletion failed(int status)
{
    FakeCompletion c;
    c.status = status;
    return c;
}
} // namespace

TEST_F(UsbRxFixture, StartsTheReceiverWithItsRequestsAndMessagesThenStopsCleanly)
{
    // A device that is not the receiver comes first, so the scan has to pass over it: it is listed
    // as 0 with a closing 0, and the receiver as 1 with a closing 1.
    usb.devices.push_back(FakeUsbDevice{0x1d6b, 0x0002});
    usb.addReceiver(kHxrVekProductId);
    // A bound kernel driver adds the detach step, which has to come before the interface is
    // claimed.
    usb.devices.back().kernelDriver = true;
    start();
    stop();
    // The whole syslog in order. An added, lost or moved message fails the comparison, even one
    // that looks harmless.
    const std::vector<std::string> expected = {
        "Operations init zarv-comms version 1.0\n",
        "0 vid 1d6b pid 0002 0\n",
        "1 vid 3a7c pid 0001 1\n",
        "HXR Device Opened\n",
        "Kernel Driver Active\n",
        "Kernel Driver Detached\n",
        "Interface claimed\n",
        "USB Driver Version: 1.2\n",
        "HW Version: 3.4\n",
        "HXR VEK ",
        "Serial: HXR0000000000000000000000000042\n",
        "Device caught\n",
        "libusb devices list freed\n",
        "Global Offset: 1.500000\n",
        "LP Offset: 6.000000\n",
        "ATT Offset: 10.000000\n",
        "Stop FIFO\n",
        "Init FIFO\n",
        "SYN Enabled\n",
        "libusb_alloc_transfer succedeed\n",
        "libusb_submit_transfer succedeed\n",
        "SYN transfer starting\n",
        "libusb_handle events completed (0)\n",
        "VEKRead Operations end\n",
    };
    EXPECT_EQ(sys(), expected);
    EXPECT_EQ(log.stderrText().rfind("Operations init zarv-comms version 1.0\n", 0), 0u);
    // Each control entry shows the request, value, index and length in that order after C0. The
    // stream is stopped, the FIFO set up and the stream enabled before the first submission. On
    // the way out the transfers are cancelled before the interface is released, the device closed
    // and the library left.
    const std::vector<std::string> calls = {
        "open", "detach", "claim",
        "ctrl C0 FF 0000 0000 2 0", "ctrl C0 A2 404C 0151 2 0", "ctrl C0 A2 4000 0151 32 0",
        "ctrl C0 A2 4028 0151 4 0", "ctrl C0 A2 402C 0151 4 0", "ctrl C0 A2 4030 0151 4 0",
        "ctrl C0 E1 0000 E900 1 0", "ctrl C0 E1 0000 E800 1 0", "ctrl C0 E1 0001 E900 1 0",
        "submit 0", "submit 1", "submit 2", "submit 3",
        "cancel 0", "cancel 1", "cancel 2", "cancel 3", "release", "close", "exit"};
    EXPECT_EQ(usb.calls, calls);
    expectAllReleased();
    // A stop ends through the same exit as a failure; the remote group's stop clears it.
    expectEndedWithAlarm();
}

TEST_F(UsbRxFixture, EveryFailedStartEndsWithAlarmFiveAndLeavesNothingOpen)
{
    // `arrange` is a plain function pointer, so the lambdas in the table capture nothing and work
    // only on the bus passed to them. `lastLine` must be the final syslog line, which proves the
    // start went no further.
    struct Case {
        const char* name;
        void (*arrange)(FakeUsb&);
        const char* lastLine;
        int priority;
    };
    // The cases follow the start from library set-up to the first submission. Short answers count
    // as failures just like refused ones: 16 bytes of serial where 32 are asked for, or 2 bytes of
    // LP offset where 4 are. The numbers in brackets are the bytes received or libusb's negative
    // error code, such as -9 for a pipe error.
    const Case cases[] = {
        {"no receiver", [](FakeUsb& u) { u.devices.push_back(FakeUsbDevice{0x0424, 0x9514}); },
         "Cannot find HXR Device\n", LOG_ERR},
        {"library", [](FakeUsb& u) { u.initResult = LIBUSB_ERROR_OTHER; }, "Init Error -99\n", LOG_ERR},
        {"device list", [](FakeUsb& u) { u.listError = LIBUSB_ERROR_NO_MEM; }, "Get Device Error\n", LOG_ERR},
        {"open", [](FakeUsb& u) { u.addReceiver(kHxrVekProductId); u.devices[0].openFails = true; },
         "Cannot open HXR Device\n", LOG_ERR},
        {"claim", [](FakeUsb& u) { u.addReceiver(kHxrVekProductId); u.devices[0].claimFails = true; },
         "Cannot claim Interface\n", LOG_ERR},
        {"RX2", [](FakeUsb& u) { u.addReceiver(kHxrRx2ProductId); }, "HXR RX2 ", LOG_ERR},
        {"RX1", [](FakeUsb& u) { u.addReceiver(kHxrRx1ProductId); }, "HXR RX1 ", LOG_ERR},
        {"serial", [](FakeUsb& u) { u.addReceiver(kHxrVekProductId); u.answer(0xA2, 0x4000, 0x0151, std::vector<uint8_t>(16, 'x')); },
         "Serial read failed (16)\n", LOG_ERR},
        {"global offset", [](FakeUsb& u) { u.addReceiver(kHxrVekProductId); u.refuse(0xA2, 0x4028, 0x0151, LIBUSB_ERROR_PIPE); },
         "Global Offset failed (-9)\n", LOG_ERR},
        {"LP offset", [](FakeUsb& u) { u.addReceiver(kHxrVekProductId); u.answer(0xA2, 0x402C, 0x0151, {1, 2}); },
         "LP Offset failed (2)\n", LOG_ERR},
        {"ATT offset", [](FakeUsb& u) { u.addReceiver(kHxrVekProductId); u.refuse(0xA2, 0x4030, 0x0151, LIBUSB_ERROR_TIMEOUT); },
         "ATT Offset failed (-7)\n", LOG_ERR},
        {"first submission", [](FakeUsb& u) { u.addReceiver(kHxrVekProductId); u.failSubmission = 0; },
         "libusb_submit_transfer failed (-1)\n", LOG_ERR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new bus for each case, so its call list and counters start empty. It can go at the end
        // of the round because `runToEnd` has joined the thread.
        FakeUsb fresh;
        c.arrange(fresh);
        log.clear();
        // A fresh record, since alarm 5 from the case before would make this one pass by itself.
        // The setup block is shared, and the previous failure left its FFT cell at '0', so it has
        // to be switched on again.
        w = recordWithAlarms();
        w->setup = &setup;
        w->running.store(1);
        w->alarm.alarmsMuted.store(0);
        setSetupCell(&setup, CELL_FFT, '1');
        runToEnd();
        const auto lines = sys();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back(), c.lastLine);
        EXPECT_TRUE(logged(c.lastLine, c.priority));
        EXPECT_EQ(ExistError(w.get(), 5), 1);
        EXPECT_EQ(setupCell(&setup, CELL_FFT), '0');
        EXPECT_EQ(w->remote.remoteError.load(), 1);
        std::lock_guard<std::mutex> g(fresh.lock);
        EXPECT_EQ(fresh.listsOut, 0);
        EXPECT_EQ(fresh.allocated, fresh.freed);
        EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "close"),
                  std::count(fresh.calls.begin(), fresh.calls.end(), "open"));
        // A submission is recorded even when it fails. If the first one fails, nothing is in
        // flight to cancel and the difference is 1; the other cases never reach a submission and
        // give 0 - 0.
        EXPECT_EQ(std::count(fresh.calls.begin(), fresh.calls.end(), "submit 0") -
                      std::count(fresh.calls.begin(), fresh.calls.end(), "cancel 0"),
                  c.name == std::string("first submission") ? 1 : 0);
    }
}

TEST_F(UsbRxFixture, TheFourthSubmissionFailingNamesItsPlaceAndCancelsTheOthers)
{
    usb.addReceiver(kHxrVekProductId);
    // Counted from zero, so transfers 0 to 2 are already in flight when the last one is refused.
    usb.failSubmission = 3;
    runToEnd();
    const std::string last = sys().back();
    // Only the start of the message is compared; what follows "VEKRead:" is left open.
    EXPECT_EQ(last.rfind("libusb_submit_transfer failed (-1), VEKRead:", 0), 0u) << last;
    expectEndedWithAlarm();
    std::lock_guard<std::mutex> g(usb.lock);
    for (const char* c : {"cancel 0", "cancel 1", "cancel 2"})
        EXPECT_NE(std::find(usb.calls.begin(), usb.calls.end(), c), usb.calls.end()) << c;
    // The refused transfer was allocated too, so it has to be freed along with the three that were
    // cancelled.
    EXPECT_EQ(usb.allocated, 4);
    EXPECT_EQ(usb.freed, 4);
}

TEST_F(UsbRxFixture, AWrongStreamEnableAnswerIsLoggedAndTheStreamStartsAnyway)
{
    usb.addReceiver(kHxrVekProductId);
    // The answer has the right length, one byte, but the wrong content. The log shows both as (1
    // 17): the count, then the byte in hexadecimal.
    usb.answer(0xE1, 1, 0xE900, {0x17});
    usb.refuse(0xE1, 0, 0xE800, LIBUSB_ERROR_PIPE);
    // `start()` succeeds only with the transfers in flight, so passing it already proves that
    // neither bad answer stops the start.
    start();
    EXPECT_TRUE(logged("Init FIFO failed (-9)\n", LOG_ERR));
    EXPECT_TRUE(logged("Enable SYN failed (1 17)\n", LOG_ERR));
    EXPECT_TRUE(logged("SYN Enabled\n", LOG_INFO));
    stop();
}

TEST_F(UsbRxFixture, TenFailedTransfersThenAGoodOneKeepTheStreamElevenStopIt)
{
    usb.addReceiver(kHxrVekProductId);
    start();
    // Every failure kind, with its own message and the transfer's index.
    const std::pair<int, const char*> kinds[] = {
        {LIBUSB_TRANSFER_ERROR, "CB result: Error %d\n"},
        {LIBUSB_TRANSFER_TIMED_OUT, "CB result: Timedout %d\n"},
        {LIBUSB_TRANSFER_CANCELLED, "CB result: Cancelled %d\n"},
        {LIBUSB_TRANSFER_STALL, "CB result: Stalled %d\n"},
        {LIBUSB_TRANSFER_NO_DEVICE, "CB result: Nodevice %d\n"},
        {LIBUSB_TRANSFER_OVERFLOW, "CB result: Overflowed %d\n"},
    };
    // Six kinds over four transfers taken in turn: for i = 7 that is a time-out on transfer 3.
    // Pairs repeat only after twelve rounds, so the ten expected lines all differ and each one
    // proves its own failure.
    for (int i = 0; i < 10; ++i)
        usb.complete(failed(kinds[i % 6].first));
    ASSERT_TRUE(usb.waitDelivered(5000));
    EXPECT_EQ(w->trx.usb.err_counter.load(), 10);
    for (int i = 0; i < 10; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, kinds[i % 6].second, i % 4);
        EXPECT_TRUE(logged(line, LOG_ERR)) << line;
    }
    // One good transfer sets the error count back to zero, so the limit applies to failures in a
    // row and not to the total.
    usb.complete(dc(1 << 20));
    ASSERT_TRUE(usb.waitDelivered(5000));
    EXPECT_EQ(w->trx.usb.err_counter.load(), 0);
    EXPECT_TRUE(threadAlive(thrFFT));
    EXPECT_EQ(ExistError(w.get(), 5), 0);
    // The single line comes from the good buffer; the ten failed transfers produced none.
    EXPECT_EQ(lines().size(), 1u);

    // Ten in a row were tolerated above, so the eleventh is the one that ends the thread, and the
    // counter stays at 11.
    usb.complete(failed(LIBUSB_TRANSFER_TIMED_OUT), 11);
    ASSERT_TRUE(waitFor([&] { return !threadAlive(thrFFT); }, 5000));
    joinThread(thrFFT, nullptr);
    EXPECT_EQ(w->trx.usb.err_counter.load(), 11);
    bool counted = false;
    for (const std::string& l : sys())
        counted = counted || l.rfind("libusb_err_counter (11), VEKRead:", 0) == 0;
    EXPECT_TRUE(counted);
    expectEndedWithAlarm();
    expectAllReleased();
}

TEST_F(UsbRxFixture, WithDivideThreeBuffersOneFourAndSevenAreTransformed)
{
    usb.addReceiver(kHxrVekProductId);
    // Set before the start, so the count of buffers begins with this divider. The first buffer is
    // transformed and the next two are skipped.
    w->cfg.fftDivide.store(3);
    start();
    // Buffer k carries a DC level of k: its line's byte 427 (bin 0) tells which it was.
    for (int k = 1; k <= 9; ++k)
        usb.complete(dc(k << 22));
    ASSERT_TRUE(usb.waitDelivered(5000));
    stop();
    const auto got = lines();
    ASSERT_EQ(got.size(), 3u);
    // Gain 10^((21.4 - 1.5) / 20) on samples of k 2^22 / 2^31, under a window of mean
    // 0.35875, over N/2 = 1024 of 2,048 points.
    auto expected = [](int k) {
        // Worked for k = 1: the gain is about 9.886 and the level 2^22 / 2^31 = 1/512, so v is
        // about 0.0193. Times 0.35875 and 2 this gives -37.17 dB.
        const double v = static_cast<float>(k * (1 << 22) * (std::pow(10.0, (21.4 - 1.5) / 20.0) / 2 / 1024 / 1024 / 1024));
        // The cast drops the fraction towards zero before 192 is added: -37.17 becomes -37 and the
        // byte 155, where rounding down would give 154. Buffers 4 and 7 give 167 and 172, and no
        // other buffer from 1 to 9 shares one of these values.
        return 192 + static_cast<int>(20 * std::log10(v * 0.35875 * 2));
    };
    EXPECT_EQ(got[0][427], expected(1));
    EXPECT_EQ(got[1][427], expected(4));
    EXPECT_EQ(got[2][427], expected(7));
    // The 1.5 is the global offset read from the receiver at the start, which is taken off the
    // gain.
    EXPECT_NEAR(w->trx.usb.recalc.load(), std::pow(10.0, (21.4 - 1.5) / 20.0), 1e-6);
}

TEST_F(UsbRxFixture, NothingIsTransformedForTheDataLinkSourceOrWithoutAClient)
{
    usb.addReceiver(kHxrVekProductId);
    start();
    setSetupCell(&setup, CELL_FFTSRC, '0');
    usb.complete(dc(1 << 24), 3);
    // The three buffers must be through before the cell changes; one still waiting would be judged
    // by the new setting and could produce a line.
    ASSERT_TRUE(usb.waitDelivered(5000));
    setSetupCell(&setup, CELL_FFTSRC, '1');
    w->remote.wsAuthorized.store(0);
    usb.complete(dc(1 << 24), 3);
    ASSERT_TRUE(usb.waitDelivered(5000));
    EXPECT_TRUE(lines().empty());
    // Every buffer went back to the receiver.
    EXPECT_TRUE(usb.waitInFlight(kUsbTransfers, 1000));
    // The counter-check: with both conditions met again, one buffer gives one line, so the silence
    // before was not a dead stream.
    w->remote.wsAuthorized.store(1);
    usb.complete(dc(1 << 24));
    ASSERT_TRUE(usb.waitDelivered(5000));
    EXPECT_EQ(lines().size(), 1u);
    stop();
}

TEST_F(UsbRxFixture, SwitchingTheSizeBetweenTwoBuffersChangesTheLine)
{
    usb.addReceiver(kHxrVekProductId);
    start();
    usb.complete(dc(1 << 22));
    ASSERT_TRUE(usb.waitDelivered(5000));
    // Changed while the stream runs, after the first buffer is done. The next buffer has to pick
    // up the new size without a restart.
    setSetupCell(&setup, CELL_1600, '1');
    usb.complete(dc(1 << 22));
    ASSERT_TRUE(usb.waitDelivered(5000));
    stop();
    const auto got = lines();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].size(), 854u);
    EXPECT_EQ(got[1].size(), 1706u);
    EXPECT_EQ(w->trx.usb.fft.oldEnable1600, '1');
}

TEST_F(UsbRxFixture, AStreamThatRunsIsNotStartedTwice)
{
    usb.addReceiver(kHxrVekProductId);
    start();
    // A second start reports success as well, so the return value cannot tell the two apart; the
    // single "open" below does.
    EXPECT_EQ(StartVekReadFFT(w.get()), 0);
    stop();
    std::lock_guard<std::mutex> g(usb.lock);
    EXPECT_EQ(std::count(usb.calls.begin(), usb.calls.end(), "open"), 1);
}

TEST(UsbRx, AHostWithoutTheReceiverGetsAlarmFiveNotACrash)
{
    // The real USB library on this machine, whatever it has (or has not) plugged in.
    setUsbBus(&libusbBus());
    LogCapture log;
    auto w = recordWithAlarms();
    Kovasetup setup{};
    w->setup = &setup;
    w->running.store(1);
    w->alarm.alarmsMuted.store(0);
    setSetupCell(&setup, CELL_FFT, '1');
    // Called directly on the test's own thread, so there is nothing to wait for or join: when it
    // returns, the start has ended.
    VEKRead(w.get());
    // The chosen bus is global, so it is cleared before the checks and does not carry over into
    // later tests.
    setUsbBus(nullptr);
    const std::string last = log.syslogLines().back();
    EXPECT_TRUE(last == "Cannot find HXR Device\n" || last.rfind("Init Error ", 0) == 0) << last;
    EXPECT_EQ(ExistError(w.get(), 5), 1);
    EXPECT_EQ(setupCell(&setup, CELL_FFT), '0');
}

TEST(UsbRx, UnderARootTheRootsReceiverStreamsASpectrum)
{
    TempRoot root;
    ShellRecorder shell;
    // No fake bus here: the devices found come from this `lsusb` text, and its IDs return in the
    // log lines checked below.
    shell.setOutput("lsusb", "Bus 001 Device 004: ID 0d8c:01af C-Media Electronics, Inc. USB Audio Device\n"
                             "Bus 001 Device 005: ID 3a7c:0001 HXR VEK transceiver\n");
    LogCapture log;
    auto w = recordWithAlarms();
    Kovasetup setup{};
    prepareReceiverRecord(w.get(), setup, 2);
    // This test has no fixture, so it saves and restores the sink by hand.
    auto* before = fftLineSink;
    fftLineSink = takeLine;
    {
        std::lock_guard<std::mutex> g(sentLock);
        sent.clear();
    }
    ASSERT_EQ(StartVekReadFFT(w.get()), 0);
    // The result is kept and asserted only after the thread has been joined. A failed ASSERT at
    // this point would leave the test while the thread still used `w` and `setup`.
    const bool streamed = waitFor([&] {
        std::lock_guard<std::mutex> g(sentLock);
        return sent.size() >= 3;
    }, 5000);
    setSetupCell(&setup, CELL_FFT, '0');
    joinThread(thrFFT, nullptr);
    fftLineSink = before;
    ASSERT_TRUE(streamed) << log.stderrText();
    const std::vector<std::string> lines = log.syslogLines();
    EXPECT_EQ(lines[1], "0 vid 0d8c pid 01af 0\n");
    EXPECT_EQ(lines[2], "1 vid 3a7c pid 0001 1\n");
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Serial: SIMULATED-ROOT-RECEIVER-00000001\n"), lines.end());
    // The strongest carrier (-50 dBFS at +0.0731 of the rate) stands well above the noise.
    std::lock_guard<std::mutex> g(sentLock);
    const std::vector<uint8_t>& line = sent.back();
    const auto top = std::max_element(line.begin(), line.end()) - line.begin();
    // The line leaves out the first 170 points and puts two points in a byte. The carrier lies
    // 149.7 points above the centre at 1024, so the peak is expected at 1003.7 / 2 = 501.9, that
    // is byte 501 or 502.
    EXPECT_NEAR(static_cast<double>(top), (1024 + 0.0731 * 2048 - 170) / 2, 1.0);
    // One step of a byte is one decibel, so the carrier must stand more than 30 dB above byte 100.
    EXPECT_GT(line[top], line[100] + 30);
}

TEST_F(UsbRxFixture, ThePassbandOffsetJoinsTheGainWhileTheTransceiversLpIsOn)
{
    TrxParams block{};
    std::mutex serMut;
    w->trx.paramBlock = &block;
    w->trx.serMut = &serMut;
    usb.addReceiver(kHxrVekProductId);
    start();
    // Only a positive `lp` adds the 6.0 dB offset read from the receiver: 2 gives 25.9 dB, a gain
    // of about 19.7, while 0 and -2 both stay at 19.9 dB, about 9.89.
    for (int lp : {0, 2, -2}) {
        {
            std::lock_guard<std::mutex> g(serMut);
            block.lp = lp;
        }
        // The gain is worked out as buffers arrive, so each new `lp` needs one buffer through
        // before `recalc` shows it.
        usb.complete(dc(1 << 22));
        ASSERT_TRUE(usb.waitDelivered(5000));
        const double db = lp > 0 ? 21.4 - 1.5 + 6.0 : 21.4 - 1.5;
        EXPECT_NEAR(w->trx.usb.recalc.load(), std::pow(10.0, db / 20.0), 1e-6) << lp;
    }
    // Joins the thread while `block` and `serMut`, which are local to this test, still exist.
    stop();
}
