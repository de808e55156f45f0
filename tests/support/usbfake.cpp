// The scripted USB bus of the tests.
#include "support/usbfake.h"

#include "links/usbrx.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {
// Stands in for libusb through kFakeBus, a table of functions that the FakeUsb constructor
// installs and the destructor takes out. The functions get no object argument, so they reach the
// scripted state through `active`. A submitted transfer waits in inFlight until fEvents pairs it
// with a queued completion, or until fCancel moves it to cancelled for fEvents to report. Device
// and handle pointers are really FakeUsbDevice addresses. The test's thread and the station's
// calls share the queues and the call log under `lock`.
FakeUsb* active = nullptr;
char contextToken;

// Gives the number logged after "submit" and "cancel"; -1 marks a transfer with no user data.
int transferIndex(const libusb_transfer* t)
{
    // The station keeps its transfer index first in its context.
    return t->user_data ? *static_cast<const int*>(t->user_data) : -1;
}

// The width is a minimum, filled with zeros: hex(0xE9, 4) gives "00E9".
std::string hex(unsigned v, int width)
{
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", width, v);
    return b;
}

int fInit(libusb_context** ctx)
{
    std::lock_guard<std::mutex> g(active->lock);
    if (active->initResult < 0)
        return active->initResult;
    *ctx = reinterpret_cast<libusb_context*>(&contextToken);
    return 0;
}

void fExit(libusb_context*)
{
    std::lock_guard<std::mutex> g(active->lock);
    active->calls.push_back("exit");
}

ssize_t fList(libusb_context*, libusb_device*** list)
{
    std::lock_guard<std::mutex> g(active->lock);
    if (active->listError < 0)
        return active->listError;
    // The entries point into the devices vector, so they and the handles opened from them stay
    // valid only while no device is added.
    auto** l = new libusb_device*[active->devices.size() + 1];
    for (std::size_t i = 0; i < active->devices.size(); ++i)
        l[i] = reinterpret_cast<libusb_device*>(&active->devices[i]);
    l[active->devices.size()] = nullptr;
    *list = l;
    // Raised here and lowered in fFreeList, so a value other than 0 at the end shows a list that
    // was not given back.
    ++active->listsOut;
    return static_cast<ssize_t>(active->devices.size());
}

void fFreeList(libusb_device** list, int)
{
    std::lock_guard<std::mutex> g(active->lock);
    delete[] list;
    --active->listsOut;
}

int fDescriptor(libusb_device* dev, libusb_device_descriptor* desc)
{
    const auto* d = reinterpret_cast<const FakeUsbDevice*>(dev);
    if (d->descriptorFails)
        return LIBUSB_ERROR_IO;
    *desc = libusb_device_descriptor{};
    desc->idVendor = d->vendor;
    desc->idProduct = d->product;
    return 0;
}

int fOpen(libusb_device* dev, libusb_device_handle** h)
{
    std::lock_guard<std::mutex> g(active->lock);
    const auto* d = reinterpret_cast<const FakeUsbDevice*>(dev);
    if (d->openFails)
        return LIBUSB_ERROR_ACCESS;
    active->calls.push_back("open");
    *h = reinterpret_cast<libusb_device_handle*>(dev);
    return 0;
}

void fClose(libusb_device_handle*)
{
    std::lock_guard<std::mutex> g(active->lock);
    active->calls.push_back("close");
}

int fDriverActive(libusb_device_handle* h, int)
{
    return reinterpret_cast<const FakeUsbDevice*>(h)->kernelDriver ? 1 : 0;
}

int fDetach(libusb_device_handle*, int)
{
    std::lock_guard<std::mutex> g(active->lock);
    active->calls.push_back("detach");
    return 0;
}

int fClaim(libusb_device_handle* h, int)
{
    std::lock_guard<std::mutex> g(active->lock);
    if (reinterpret_cast<const FakeUsbDevice*>(h)->claimFails)
        return LIBUSB_ERROR_BUSY;
    active->calls.push_back("claim");
    return 0;
}

int fRelease(libusb_device_handle*, int)
{
    std::lock_guard<std::mutex> g(active->lock);
    active->calls.push_back("release");
    return 0;
}

int fControl(libusb_device_handle*, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
             unsigned char* data, uint16_t length, unsigned int timeout)
{
    std::lock_guard<std::mutex> g(active->lock);
    // Logged before the answer is looked up, so a refused request shows in calls too.
    active->calls.push_back("ctrl " + hex(type, 2) + " " + hex(req, 2) + " " + hex(value, 4) + " " +
                            hex(index, 4) + " " + std::to_string(length) + " " + std::to_string(timeout));
    // The request type is not part of the key. A request without an entry gets the error libusb
    // uses for a control request the device does not support.
    auto it = active->control.find({req, value, index});
    if (it == active->control.end())
        return LIBUSB_ERROR_PIPE;
    if (it->second.first < 0)
        return it->second.first;
    const std::vector<uint8_t>& b = it->second.second;
    // A long answer is cut to the caller's length and a short one leaves the rest of the buffer
    // untouched: the 32 serial bytes asked for with length 16 return 16.
    std::size_t n = std::min<std::size_t>(b.size(), length);
    std::memcpy(data, b.data(), n);
    return static_cast<int>(n);
}

libusb_transfer* fAlloc(int)
{
    std::lock_guard<std::mutex> g(active->lock);
    ++active->allocated;
    // Zeroed, so a transfer whose user_data was never set is logged as -1.
    return static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer)));
}

void fFree(libusb_transfer* t)
{
    std::lock_guard<std::mutex> g(active->lock);
    ++active->freed;
    std::free(t);
}

int fSubmit(libusb_transfer* t)
{
    std::lock_guard<std::mutex> g(active->lock);
    // Counted even when the submission fails, so failSubmission hits exactly one and a retry gets
    // through; its default of -1 matches none.
    int n = active->submissions++;
    active->calls.push_back("submit " + std::to_string(transferIndex(t)));
    if (n == active->failSubmission)
        return LIBUSB_ERROR_IO;
    active->inFlight.push_back(t);
    return 0;
}

// Only moves the transfer: its callback runs from a later fEvents, as with libusb. One that is not
// in flight, because it completed or was cancelled before, gives LIBUSB_ERROR_NOT_FOUND and is not
// logged.
int fCancel(libusb_transfer* t)
{
    std::lock_guard<std::mutex> g(active->lock);
    for (auto it = active->inFlight.begin(); it != active->inFlight.end(); ++it)
        if (*it == t) {
            active->inFlight.erase(it);
            active->cancelled.push_back(t);
            active->calls.push_back("cancel " + std::to_string(transferIndex(t)));
            return 0;
        }
    return LIBUSB_ERROR_NOT_FOUND;
}

int fEvents(libusb_context*)
{
    libusb_transfer* t = nullptr;
    {
        std::lock_guard<std::mutex> g(active->lock);
        // Cancelled transfers go first and use up no queued completion. A completion needs a
        // transfer in flight; without one it stays queued.
        if (!active->cancelled.empty()) {
            t = active->cancelled.front();
            active->cancelled.erase(active->cancelled.begin());
            t->status = LIBUSB_TRANSFER_CANCELLED;
            t->actual_length = 0;
        } else if (!active->pending.empty() && !active->inFlight.empty()) {
            FakeCompletion c = active->pending.front();
            active->pending.pop_front();
            t = active->inFlight.front();
            active->inFlight.pop_front();
            t->status = static_cast<libusb_transfer_status>(c.status);
            // Cut to the whole 4-byte samples that fit: a transfer length of 10 takes 2 samples
            // and reports 8 bytes.
            std::size_t n = std::min<std::size_t>(c.samples.size(), static_cast<std::size_t>(t->length) / 4);
            for (std::size_t i = 0; i < n; ++i) {
                uint32_t v = static_cast<uint32_t>(c.samples[i]);
                // Lowest byte first whatever the host's byte order: -2 becomes FE FF FF FF.
                for (int b = 0; b < 4; ++b)
                    t->buffer[4 * i + b] = static_cast<unsigned char>(v >> (8 * b));
            }
            t->actual_length = static_cast<int>(4 * n);
            // Set under the same lock that took the completion off the queue, so waitDelivered
            // cannot see an empty queue and miss the callback still to run.
            active->delivering = true;
        }
    }
    if (!t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return 0;
    }
    // Called with the lock released: a callback that submits its transfer again enters fSubmit,
    // which takes the same non-recursive mutex.
    t->callback(t);
    std::lock_guard<std::mutex> g(active->lock);
    active->delivering = false;
    return 0;
}

const UsbBus kFakeBus = {fInit,   fExit,  [](libusb_context*, int) {}, fList, fFreeList, fDescriptor,
                         fOpen,   fClose, fDriverActive, fDetach, fClaim, fRelease, fControl,
                         fAlloc,  fFree,  fSubmit, fCancel, fEvents};

// Shifts the bit pattern out lowest byte first: 1.5f is 0x3FC00000 and gives 00 00 C0 3F.
std::vector<uint8_t> leFloat(float f)
{
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}
} // namespace

FakeUsb::FakeUsb()
{
    // Set before the table is installed, because the bus functions use the pointer without a
    // check. There is one such pointer, so only one FakeUsb can be alive at a time.
    active = this;
    setUsbBus(&kFakeBus);
}

FakeUsb::~FakeUsb()
{
    // The table goes before `active` is cleared; a thread that still makes bus calls must have
    // ended by now.
    setUsbBus(nullptr);
    for (libusb_transfer* t : inFlight)
        (void)t;  // owned by the station, which frees them
    active = nullptr;
}

void FakeUsb::addReceiver(uint16_t product)
{
    std::lock_guard<std::mutex> g(lock);
    devices.push_back(FakeUsbDevice{kHxrVendorId, product});
    const std::string serial = "HXR0000000000000000000000000042";
    std::vector<uint8_t> s(serial.begin(), serial.end());
    s.resize(32, 0);
    control[{0xFF, 0, 0}] = {0, {1, 2}};
    control[{0xA2, 0x404C, 0x0151}] = {0, {3, 4}};
    control[{0xA2, 0x4000, 0x0151}] = {0, s};
    control[{0xA2, 0x4028, 0x0151}] = {0, leFloat(1.5f)};
    control[{0xA2, 0x402C, 0x0151}] = {0, leFloat(6.0f)};
    control[{0xA2, 0x4030, 0x0151}] = {0, leFloat(10.0f)};
    control[{0xE1, 0, 0xE900}] = {0, {0}};
    control[{0xE1, 0, 0xE800}] = {0, {0}};
    control[{0xE1, 1, 0xE900}] = {0, {0xE9}};
}

void FakeUsb::answer(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> g(lock);
    // Overwrites the whole entry, so it also lifts an earlier refuse() of the same request.
    control[{request, value, index}] = {0, std::move(bytes)};
}

void FakeUsb::refuse(uint8_t request, uint16_t value, uint16_t index, int error)
{
    std::lock_guard<std::mutex> g(lock);
    // The error must be below 0; otherwise fControl takes the entry for a successful answer of no
    // bytes.
    control[{request, value, index}] = {error, {}};
}

void FakeUsb::complete(const FakeCompletion& c, int times)
{
    std::lock_guard<std::mutex> g(lock);
    for (int i = 0; i < times; ++i)
        pending.push_back(c);
}

// Polls every millisecond until the deadline. The queue drains only while transfers are in flight
// and some thread runs the event rounds; otherwise this returns false.
bool FakeUsb::waitDelivered(int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> g(lock);
            if (pending.empty() && !delivering)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

bool FakeUsb::waitInFlight(int n, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        {
            std::lock_guard<std::mutex> g(lock);
            // The count must match exactly. Transfers cancelled or taken for delivery have already
            // left inFlight.
            if (static_cast<int>(inFlight.size()) == n)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}
