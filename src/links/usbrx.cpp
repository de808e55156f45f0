// The USB receiver thread: device search, the vendor control requests, the stream of
// four bulk transfers, and their completion callback.
#include "links/usbrx.h"

#include "alarms/alarms.h"
#include "core/outlets.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/fft.h"
#include "links/trxparams.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/usb.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>

namespace {
// StartVekReadFFT keeps a single VEKRead thread, which claims the receiver, reads its calibration,
// submits the transfers and then loops in the USB event handling. cb_in runs inside that loop: it
// scales a finished buffer, hands one in so many to fftCalc and submits the transfer again. Setup
// cell CELL_FFT is the switch between them: ExitVekread clears it, and the loop ends at its next
// look. The inEvents flag tells ExitVekread whether it may close the device at once or must leave
// that to the thread.
constexpr int kAlarmUsb = 5;
constexpr uint8_t kVendorIn = 0xC0;   // vendor request, device to host
constexpr int kDrainTries = 200;      // event rounds to collect cancelled transfers

void pause1ms()
{
    clk::sleepFor(1);
}

// The error test ends the loop at the same count at which cb_in stops submitting; without it the
// thread would go on handling events with no transfer left to complete.
bool streamWanted(const works* w)
{
    return w->running.load() != 0 && w->setup && setupCell(w->setup, CELL_FFT) == '1' &&
           w->trx.usb.err_counter.load() < kUsbMaxErrors;
}

// Gives the number of bytes received or a negative error code, so callers compare the result with
// the length they asked for.
int vendorIn(libusb_device_handle* h, uint8_t request, uint16_t value, uint16_t index,
             unsigned char* data, uint16_t length)
{
    return usbBus().controlTransfer(h, kVendorIn, request, value, index, data, length, 0);
}

// A little-endian single-precision float from the receiver.
float leFloat(const unsigned char* b)
{
    // Shifting the bytes together gives the same value on a host of either byte order: 00 00 80 3F
    // becomes 0x3F800000, which is 1.0. The bits are then copied, since reading them through a
    // cast pointer would break the aliasing rules.
    uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    float f;
    std::memcpy(&f, &v, sizeof f);
    return f;
}

int32_t leInt32(const unsigned char* b)
{
    uint32_t v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
                 static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
    return static_cast<int32_t>(v);
}

// Reads one calibration offset; false (logged) when the receiver does not give 4 bytes.
bool readOffset(libusb_device_handle* h, uint16_t value, const char* name, float& out)
{
    unsigned char b[4]{};
    int r = vendorIn(h, 0xA2, value, 0x0151, b, 4);
    // A short answer counts as a failure too, and `out` then keeps its earlier value.
    if (r != 4) {
        logSys(LOG_ERR, "%s failed (%d)\n", name, r);
        return false;
    }
    out = leFloat(b);
    logSys(LOG_INFO, "%s: %f\n", name, static_cast<double>(out));
    return true;
}

// Ends the stream: the transfers still in flight are cancelled and collected before their
// buffers go, so libusb never completes into freed memory; then the interface, the
// device and the library are let go.
void closeReceiver(works* w)
{
    UsbRxState& u = w->trx.usb;
    const UsbBus& bus = usbBus();
    // Each part is tested on its own, because a start can fail at any stage and leave only some of
    // them in place.
    if (u.transfers) {
        bool pending = false;
        for (int i = 0; i < kUsbTransfers; ++i) {
            UsbRxTransfer& c = u.transfers[i];
            // Makes cb_in return right after it clears inFlight, so the callbacks of the drain
            // below neither work on samples nor submit again.
            c.stop = true;
            if (c.transfer && c.inFlight) {
                // A cancel that succeeds is only a request: the transfer is finished when its
                // callback has run, which takes the event rounds below.
                if (bus.cancelTransfer(c.transfer) == 0)
                    pending = true;
                else
                    c.inFlight = false;
            }
        }
        for (int tries = 0; pending && tries < kDrainTries; ++tries) {
            bus.handleEvents(u.ctx);
            pending = false;
            for (int i = 0; i < kUsbTransfers; ++i)
                pending = pending || u.transfers[i].inFlight;
        }
        // The contexts are one array, so a single transfer still in flight keeps all four of them
        // allocated.
        if (!pending) {
            for (int i = 0; i < kUsbTransfers; ++i)
                if (u.transfers[i].transfer)
                    bus.freeTransfer(u.transfers[i].transfer);
            delete[] u.transfers;
        }
        // A transfer libusb never gave back keeps its buffer: a leak, never a crash.
        u.transfers = nullptr;
    }
    if (u.dev_handle) {
        // A device that was opened but could not be claimed has status 0 here, and is closed
        // without a release.
        if (u.status_usb_open.load())
            bus.releaseInterface(u.dev_handle, 0);
        bus.close(u.dev_handle);
        u.dev_handle = nullptr;
    }
    u.status_usb_open.store(0);
    // The context goes last, since the device handle and the transfers belong to it.
    if (u.ctx) {
        bus.exit(u.ctx);
        u.ctx = nullptr;
    }
}

// The device search: the first device with the receiver's vendor id, opened and claimed.
// The list is freed in every case.
bool findReceiver(works* w)
{
    UsbRxState& u = w->trx.usb;
    const UsbBus& bus = usbBus();
    libusb_device** devs = nullptr;
    ssize_t cnt = bus.getDeviceList(u.ctx, &devs);
    if (cnt < 0) {
        logSys(LOG_ERR, "Get Device Error\n");
        return false;
    }
    // `taken` ends the search at the first device of the vendor, even when it then cannot be used;
    // `ok` is set only once every step has passed.
    bool taken = false, ok = false;
    int skipped = 0;
    for (ssize_t i = 0; i < cnt && !taken; ++i) {
        libusb_device_descriptor desc{};
        int r = bus.getDeviceDescriptor(devs[i], &desc);
        if (r < 0) {
            logSys(LOG_ERR, "Get Device Descriptor %d %d\n", static_cast<int>(i), r);
            ++skipped;
            continue;
        }
        logSys(LOG_INFO, "%d vid %04x pid %04x %d\n", static_cast<int>(i), desc.idVendor,
               desc.idProduct, skipped);
        if (desc.idVendor != kHxrVendorId) {
            ++skipped;
            continue;
        }
        taken = true;
        if (bus.open(devs[i], &u.dev_handle) != 0) {
            // Null tells closeReceiver that there is no handle to close.
            u.dev_handle = nullptr;
            logSys(LOG_ERR, "Cannot open HXR Device\n");
            break;
        }
        logSys(LOG_INFO, "HXR Device Opened\n");
        // A kernel driver bound to the interface would make the claim fail. A detach that fails is
        // not logged by itself; it shows at the claim.
        if (bus.kernelDriverActive(u.dev_handle, 0) == 1) {
            logSys(LOG_INFO, "Kernel Driver Active\n");
            if (bus.detachKernelDriver(u.dev_handle, 0) == 0)
                logSys(LOG_INFO, "Kernel Driver Detached\n");
        }
        if (bus.claimInterface(u.dev_handle, 0) < 0) {
            logSys(LOG_ERR, "Cannot claim Interface\n");
            break;
        }
        // Set as soon as the claim holds, so that a failure further down still has the interface
        // released by closeReceiver.
        u.status_usb_open.store(1);
        logSys(LOG_INFO, "Interface claimed\n");

        unsigned char v[2]{};
        if (vendorIn(u.dev_handle, 0xFF, 0, 0, v, 2) == 2)
            logSys(LOG_INFO, "USB Driver Version: %d.%d\n", v[0], v[1]);
        else
            logSys(LOG_ERR, "USB Driver Version read failed\n");
        if (vendorIn(u.dev_handle, 0xA2, 0x404C, 0x0151, v, 2) == 2)
            logSys(LOG_INFO, "HW Version: %d.%d\n", v[0], v[1]);
        else
            logSys(LOG_ERR, "HW Version read failed\n");
        // One byte more than the 32 that are read, zeroed, so the text is terminated even when the
        // receiver fills all 32.
        char serial[33]{};
        r = vendorIn(u.dev_handle, 0xA2, 0x4000, 0x0151, reinterpret_cast<unsigned char*>(serial), 32);
        if (r != 32) {
            logSys(LOG_ERR, "Serial read failed (%d)\n", r);
            break;
        }
        if (desc.idProduct == kHxrVekProductId) {
            logSys(LOG_INFO, "HXR VEK ");
        } else if (desc.idProduct == kHxrRx2ProductId) {
            logSys(LOG_ERR, "HXR RX2 ");
            break;
        } else if (desc.idProduct == kHxrRx1ProductId) {
            logSys(LOG_ERR, "HXR RX1 ");
            break;
        }
        logSys(LOG_INFO, "Serial: %-s\n", serial);
        logSys(LOG_INFO, "Device caught\n");
        ok = true;
    }
    // The 1 also drops the list's reference to each device; the opened one lives on through the
    // reference its handle holds.
    bus.freeDeviceList(devs, 1);
    if (ok)
        logSys(LOG_INFO, "libusb devices list freed\n");
    else if (!taken)
        logSys(LOG_ERR, "Cannot find HXR Device\n");
    return ok;
}

// Offsets, FIFO and stream enable. False when an offset cannot be read.
bool startReceiver(works* w)
{
    UsbRxState& u = w->trx.usb;
    if (!readOffset(u.dev_handle, 0x4028, "Global Offset", u.globalOffset) ||
        !readOffset(u.dev_handle, 0x402C, "LP Offset", u.lpOffset) ||
        !readOffset(u.dev_handle, 0x4030, "ATT Offset", u.attOffset))
        return false;
    unsigned char b[1]{};
    int r = vendorIn(u.dev_handle, 0xE1, 0, 0xE900, b, 1);
    if (r == 1)
        logSys(LOG_INFO, "Stop FIFO\n");
    else
        logSys(LOG_ERR, "Stop FIFO failed (%d)\n", r);
    r = vendorIn(u.dev_handle, 0xE1, 0, 0xE800, b, 1);
    if (r == 1)
        logSys(LOG_INFO, "Init FIFO\n");
    else
        logSys(LOG_ERR, "Init FIFO failed (%d)\n", r);
    // The same byte took the answers of the two requests before; cleared, a 0xE9 found in it can
    // only come from this one.
    b[0] = 0;
    r = vendorIn(u.dev_handle, 0xE1, 1, 0xE900, b, 1);
    if (r != 1 || b[0] != 0xE9)
        logSys(LOG_ERR, "Enable SYN failed (%d %02X)\n", r, b[0]);
    logSys(LOG_INFO, "SYN Enabled\n");
    return true;
}

// Four transfers, each with its own buffer and context, submitted in order.
bool startStream(works* w)
{
    const UsbBus& bus = usbBus();
    UsbRxState& u = w->trx.usb;
    // The parentheses zero the contexts: closeReceiver relies on null transfer pointers and false
    // inFlight flags when the set-up stops halfway.
    u.transfers = new (std::nothrow) UsbRxTransfer[kUsbTransfers]();
    if (!u.transfers) {
        logSys(LOG_ERR, "libusb_alloc_transfer failed\n");
        return false;
    }
    // All transfers are allocated before the first is submitted, so a failed allocation leaves
    // nothing in flight.
    for (int i = 0; i < kUsbTransfers; ++i) {
        UsbRxTransfer& c = u.transfers[i];
        c.index = i;
        c.fftDivide = &w->cfg.fftDivide;
        c.w = w;
        c.count = kFftValues;
        c.transfer = bus.allocTransfer(0);
        if (!c.transfer) {
            logSys(LOG_ERR, "libusb_alloc_transfer failed\n");
            return false;
        }
    }
    logSys(LOG_INFO, "libusb_alloc_transfer succedeed\n");
    for (int i = 0; i < kUsbTransfers; ++i) {
        UsbRxTransfer& c = u.transfers[i];
        // The context's address goes in as user data, which is how cb_in finds its buffer and the
        // record again.
        libusb_fill_bulk_transfer(c.transfer, u.dev_handle, kUsbStreamEndpoint, c.buffer,
                                  kUsbBufferBytes, cb_in, &c, kUsbStreamTimeoutMs);
        int r = bus.submitTransfer(c.transfer);
        // Transfers submitted before the failing one are in flight by now; the caller's
        // ExitVekread has them cancelled and collected.
        if (r != 0) {
            if (i == kUsbTransfers - 1)
                logSys(LOG_ERR, "libusb_submit_transfer failed (%d), %s:%d\n", r, "VEKRead", __LINE__);
            else
                logSys(LOG_ERR, "libusb_submit_transfer failed (%d)\n", r);
            return false;
        }
        c.inFlight = true;
    }
    logSys(LOG_INFO, "libusb_submit_transfer succedeed\n");
    logSys(LOG_INFO, "SYN transfer starting\n");
    return true;
}

// Sample i of a buffer scaled to the receiver's full scale and calibrated gain.
void scaleSamples(UsbRxTransfer& c, int actualLength, works* w)
{
    UsbRxState& u = w->trx.usb;
    // A level that is switched off is stored negated, and without a parameter block it reads as 0;
    // in both cases the LP offset is left out.
    const double lp = getParamLp(w) > 0 ? u.lpOffset : 0.0;
    // Decibels to an amplitude factor: with a global offset of 1.4 and no LP offset, 20 dB remain
    // and the gain is 10.
    const double gain = std::pow(10.0, (21.4 - u.globalOffset + lp) / 20.0);
    u.recalc.store(gain);
    // Divides by 2 to the power 31, the full scale of a signed 32-bit sample: at a gain of 10, a
    // raw 1,073,741,824 becomes 5.0.
    const double scale = gain / 2 / 1024 / 1024 / 1024;
    // Four bytes make one value, so a full buffer of 32,768 bytes gives 8,192, just what `values`
    // holds; the limit keeps the loop inside it.
    int n = actualLength / 4;
    if (n > c.count)
        n = c.count;
    for (int i = 0; i < n; ++i)
        c.values[i] = static_cast<float>(leInt32(c.buffer + 4 * i) * scale);
}

// The word a failed transfer is logged with; nullptr for a status that is no failure.
const char* transferFailure(libusb_transfer_status status)
{
    switch (status) {
    case LIBUSB_TRANSFER_ERROR:
        return "Error";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "Timedout";
    case LIBUSB_TRANSFER_CANCELLED:
        return "Cancelled";
    case LIBUSB_TRANSFER_STALL:
        return "Stalled";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "Nodevice";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "Overflowed";
    default:
        return nullptr;
    }
}
} // namespace

void cb_in(libusb_transfer* transfer)
{
    auto* c = static_cast<UsbRxTransfer*>(transfer->user_data);
    works* w = c->w;
    UsbRxState& u = w->trx.usb;
    // Cleared before the stop test, because the drain in closeReceiver waits for this flag.
    c->inFlight = false;
    // The stream is being shut down: the cancelled transfer is only collected.
    if (c->stop)
        return;

    switch (transfer->status) {
    case LIBUSB_TRANSFER_COMPLETED:
        // Any completed transfer starts the count anew, so only an unbroken run of failures
        // reaches the limit.
        u.err_counter.store(0);
        // With '0' in this cell the buffers are dropped unread, but the transfers keep going
        // round.
        if (w->setup && setupCell(w->setup, CELL_FFTSRC) != '0') {
            scaleSamples(*c, transfer->actual_length, w);
            // A divider of 0 or less would leave the countdown below zero for good.
            if (--u.divide <= 0) {
                // Read anew at each turn, so a changed setting takes effect after the present
                // countdown. Starting from 1 with a divider of 4, buffers 1, 5 and 9 are
                // transformed.
                const int every = c->fftDivide->load();
                u.divide = every > 0 ? every : 1;
                // A spectrum the client would not be sent is not worked out either.
                if (w->remote.wsAuthorized.load() && remoteSpectrumDue() && !fftCalc(c->values, c->count, w))
                    ExitVekread(w);
            }
        }
        break;
    default:
        // A status without a failure word is neither logged nor counted, and the transfer is
        // submitted again.
        if (const char* failure = transferFailure(transfer->status)) {
            logSys(LOG_ERR, "CB result: %s %d\n", failure, c->index);
            u.err_counter.fetch_add(1);
        }
        break;
    }

    const int errors = u.err_counter.load();
    // Below the limit of 11 a failed transfer is tried again; the eleventh failure in a row leaves
    // it idle, and streamWanted ends the loop.
    if (errors < kUsbMaxErrors) {
        int r = usbBus().submitTransfer(transfer);
        if (r != 0) {
            logSys(LOG_ERR, "libusb_submit_transfer failed (%d)  %s:%d\n", r, "VEKRead", __LINE__);
            ExitVekread(w);
        } else {
            c->inFlight = true;
        }
    } else {
        logSys(LOG_ERR, "libusb_err_counter (%d), %s:%d\n", errors, "VEKRead", __LINE__);
    }
}

void ExitVekread(works* w)
{
    AddErrore(w, kAlarmUsb);
    // VEKRead ends through here on every path, a stream that was switched off included, so the
    // alarm and the error flag are raised then too.
    if (w->setup)
        setSetupCell(w->setup, CELL_FFT, '0');
    w->remote.remoteError.store(1);
    // Inside the event handling the device stays: the thread's loop ends on the cleared
    // cell and closes it on its way out.
    if (!w->trx.usb.inEvents.load())
        closeReceiver(w);
}

void VEKRead(works* w)
{
    UsbRxState& u = w->trx.usb;
    const UsbBus& bus = usbBus();
    logSys(LOG_INFO, "Operations init zarv-comms version 1.0\n");
    logErr("Operations init zarv-comms version 1.0\n");
    u.status_usb_open.store(0);
    // A count left at the limit by an earlier run would end the new loop before its first round.
    u.err_counter.store(0);

    int r = bus.init(&u.ctx);
    if (r < 0) {
        // Keeps closeReceiver from letting go of a context that was never made.
        u.ctx = nullptr;
        logSys(LOG_ERR, "Init Error %d\n", r);
        ExitVekread(w);
        u.leaving.store(1);
        return;
    }
    bus.setDebug(u.ctx, 3);
    // The steps build on each other and stop at the first that fails; ExitVekread then lets go of
    // whatever had been reached.
    if (!findReceiver(w) || !startReceiver(w) || !startStream(w)) {
        ExitVekread(w);
        u.leaving.store(1);
        return;
    }

    r = 0;
    while (streamWanted(w)) {
        // Callbacks run only between these two stores, so an ExitVekread called from cb_in sees 1
        // and does not free the transfer it is working on.
        u.inEvents.store(1);
        r = bus.handleEvents(u.ctx);
        u.inEvents.store(0);
        if (r != 0) {
            std::printf("%d\n", r);
            std::fflush(stdout);
        }
        pause1ms();
    }
    // Set before the close, which can take many event rounds: a start that comes meanwhile joins
    // this thread instead of taking it for a running stream.
    u.leaving.store(1);
    logSys(LOG_INFO, "libusb_handle events completed (%d)\n", r);
    logSys(LOG_INFO, "%s Operations end\n", "VEKRead");
    ExitVekread(w);
}

int StartVekReadFFT(works* w)
{
    if (!w->setup || setupCell(w->setup, CELL_FFT) != '1' || w->running.load() == 0)
        return -1;
    // Callers on different threads take turns, so two of them cannot both find no thread and start
    // one each.
    static std::mutex startLock;
    std::lock_guard<std::mutex> g(startLock);
    if (threadAlive(thrFFT) && !w->trx.usb.leaving.load())
        return 0;
    // The ending thread clears cell 46 on its way out; this start wants it set.
    joinThread(thrFFT, nullptr);
    setSetupCell(w->setup, CELL_FFT, '1');
    // Must be cleared before the new thread runs, or the next call would take the live stream for
    // an ending one and wait to join it.
    w->trx.usb.leaving.store(0);
    return startThread(thrFFT, VEKRead, w);
}
