// The USB bus table: libusb on the board, the simulated root's bus off it.
#include "platform/usb.h"

#include "platform/root.h"
#include "platform/shell.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include <time.h>

namespace {
// Holds the table set through setUsbBus; while it is null, usbBus picks one by the installation
// root at each call. The pointer is kept and not a copy, so the table has to outlive its use.
// Handles, lists and transfers belong to the table that made them: a change while a stream is open
// would hand one bus's pointers to the other.
std::atomic<const UsbBus*> chosen{nullptr};

// libusb_set_option takes variable arguments and does not fit the setDebug member directly; this
// gives it the fixed signature.
void libusbDebug(libusb_context* ctx, int level)
{
    libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, level);
}

int libusbControl(libusb_device_handle* h, uint8_t type, uint8_t req, uint16_t value,
                  uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs)
{
    return libusb_control_transfer(h, type, req, value, index, data, length, timeoutMs);
}

// Entries match the members of UsbBus by position. Neighbours with the same signature, such as
// claimInterface and releaseInterface, would still compile when swapped, so the order must follow
// the struct.
const UsbBus kLibusb = {
    [](libusb_context** ctx) { return libusb_init(ctx); },
    libusb_exit,
    libusbDebug,
    libusb_get_device_list,
    libusb_free_device_list,
    [](libusb_device* dev, libusb_device_descriptor* desc) { return libusb_get_device_descriptor(dev, desc); },
    libusb_open,
    libusb_close,
    libusb_kernel_driver_active,
    libusb_detach_kernel_driver,
    libusb_claim_interface,
    libusb_release_interface,
    libusbControl,
    libusb_alloc_transfer,
    libusb_free_transfer,
    libusb_submit_transfer,
    libusb_cancel_transfer,
    libusb_handle_events,
};

// A device of the simulated root's bus: only its ids.
struct RootDevice {
    uint16_t vendor, product;
};

// The context of the simulated bus is a token: nothing lives behind it.
char rootContextToken;

int rootInit(libusb_context** ctx)
{
    *ctx = reinterpret_cast<libusb_context*>(&rootContextToken);
    return 0;
}

// Keeps the contract of libusb_get_device_list: a count or a negative error, and an array that
// ends in a null pointer. Only a command that could not be started is an error; after any other
// status the lines it printed still count, and there may be none.
ssize_t rootDeviceList(libusb_context*, libusb_device*** list)
{
    std::string out;
    int rc = shellRead("lsusb", out);
    if (rc == -1)
        return LIBUSB_ERROR_IO;
    std::vector<RootDevice*> devices;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        std::size_t at = line.find(" ID ");
        unsigned v = 0, p = 0;
        // The 4 steps over " ID " itself. From "Bus 001 Device 002: ID 1234:abcd Name" the scan
        // gives vendor 0x1234 and product 0xabcd; a line without two such numbers is skipped.
        if (at == std::string::npos || std::sscanf(line.c_str() + at + 4, "%4x:%4x", &v, &p) != 2)
            continue;
        devices.push_back(new RootDevice{static_cast<uint16_t>(v), static_cast<uint16_t>(p)});
    }
    // One slot more than there are devices, for the null that rootFreeList stops at. An empty bus
    // still yields an array, which has to be freed.
    auto** l = new libusb_device*[devices.size() + 1];
    for (std::size_t i = 0; i < devices.size(); ++i)
        l[i] = reinterpret_cast<libusb_device*>(devices[i]);
    l[devices.size()] = nullptr;
    *list = l;
    return static_cast<ssize_t>(devices.size());
}

// Deletes the devices along with the array whatever the second argument says, as they carry no
// reference count. A descriptor must therefore be read before the list is freed; an opened handle
// points at simRx and outlives the list.
void rootFreeList(libusb_device** list, int)
{
    if (!list)
        return;
    for (libusb_device** d = list; *d; ++d)
        delete reinterpret_cast<RootDevice*>(*d);
    delete[] list;
}

int rootDescriptor(libusb_device* dev, libusb_device_descriptor* desc)
{
    const auto* d = reinterpret_cast<const RootDevice*>(dev);
    *desc = libusb_device_descriptor{};
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->idVendor = d->vendor;
    desc->idProduct = d->product;
    return 0;
}

// The simulated root's receiver: a device of the root's bus opens as the maker's USB
// receiver. It answers the receiver's vendor requests (driver and hardware 1.0, a serial,
// calibration offsets 0, the stream enable) and completes bulk transfers at the pace of
// the real stream (32 KB every 8 ms) with three carriers over a little noise, so that a
// station in a root shows a live remote spectrum.
struct SimReceiver {
    std::mutex lock;
    std::deque<libusb_transfer*> inFlight, cancelled;
    timespec last{};
    // Runs on across transfers, so the carriers keep their phase from one buffer to the next; a
    // restart would put a jump at each buffer's edge.
    long long sample = 0;
    uint32_t seed = 1;
};
SimReceiver simRx;

double nowSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

int simControl(libusb_device_handle*, uint8_t type, uint8_t req, uint16_t value, uint16_t index,
               unsigned char* data, uint16_t length, unsigned int)
{
    std::string answer;
    if (type != 0xC0)
        return LIBUSB_ERROR_PIPE;
    // Lengths are given explicitly because some answers contain zero bytes: as a plain literal
    // "\x01\x00" would end after its first byte.
    if (req == 0xFF || (req == 0xA2 && value == 0x404C))
        answer = std::string("\x01\x00", 2);
    else if (req == 0xA2 && value == 0x4000)
        answer = std::string("SIMULATED-ROOT-RECEIVER-00000001", 32);
    else if (req == 0xA2 && (value == 0x4028 || value == 0x402C || value == 0x4030))
        answer = std::string(4, '\0');
    else if (req == 0xE1 && (index == 0xE900 || index == 0xE800))
        answer = std::string(1, value == 1 ? '\xE9' : '\0');
    else
        return LIBUSB_ERROR_PIPE;
    // The caller's length limits the copy and the returned count: the 32-byte serial asked for
    // with length 16 gives 16.
    const std::size_t n = std::min<std::size_t>(answer.size(), length);
    std::memcpy(data, answer.data(), n);
    return static_cast<int>(n);
}

void simFill(libusb_transfer* t)
{
    // A pair is two 32-bit values, 8 bytes. A rest shorter than a pair is not filled or counted: a
    // length of 20 gives 2 pairs and an actual_length of 16.
    const int pairs = t->length / 8;
    for (int j = 0; j < pairs; ++j, ++simRx.sample) {
        const double n = static_cast<double>(simRx.sample);
        simRx.seed = simRx.seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(simRx.seed >> 8) / (1 << 24) - 0.5) * 2e-5;
        double i = noise, q = -noise;
        // Frequency in cycles per sample, then amplitude. At 4096 pairs every 8 ms, 512000 a
        // second, 0.0731 lies about 37.4 kHz above the centre and -0.1517 about 77.7 kHz below it.
        // The amplitudes and the noise add up to less than 0.004 of full scale, so the conversion
        // to 32 bits cannot overflow.
        const double carriers[3][2] = {{0.0731, 3e-3}, {-0.1517, 4e-4}, {0.2903, 6e-5}};
        for (const auto& c : carriers) {
            i += c[1] * std::cos(2 * M_PI * c[0] * n);
            q += c[1] * std::sin(2 * M_PI * c[0] * n);
        }
        const int32_t v[2] = {static_cast<int32_t>(i * 2147483647.0), static_cast<int32_t>(q * 2147483647.0)};
        for (int k = 0; k < 2; ++k) {
            const uint32_t u = static_cast<uint32_t>(v[k]);
            // Lowest byte first, whatever the host's byte order: 0x01020304 is stored as 04 03 02
            // 01.
            for (int b = 0; b < 4; ++b)
                t->buffer[8 * j + 4 * k + b] = static_cast<unsigned char>(u >> (8 * b));
        }
    }
    t->actual_length = pairs * 8;
}

// Finishes at most one transfer a call, cancelled ones first and without regard to the pace. The
// callback runs after the lock is released, because it may submit the transfer again and the mutex
// is not recursive: under the lock that would deadlock.
int simEvents(libusb_context*)
{
    libusb_transfer* t = nullptr;
    {
        std::lock_guard<std::mutex> g(simRx.lock);
        if (!simRx.cancelled.empty()) {
            t = simRx.cancelled.front();
            simRx.cancelled.pop_front();
            t->status = LIBUSB_TRANSFER_CANCELLED;
            t->actual_length = 0;
        } else if (!simRx.inFlight.empty() && nowSeconds() - simRx.last.tv_sec - simRx.last.tv_nsec / 1e9 >= 0.008) {
            t = simRx.inFlight.front();
            simRx.inFlight.pop_front();
            simFill(t);
            t->status = LIBUSB_TRANSFER_COMPLETED;
            clock_gettime(CLOCK_MONOTONIC, &simRx.last);
        }
    }
    if (!t) {
        timespec ts{0, 1000000L};
        nanosleep(&ts, nullptr);
        return 0;
    }
    t->callback(t);
    return 0;
}

const UsbBus kRootBus = {
    rootInit,
    [](libusb_context*) {},
    [](libusb_context*, int) {},
    rootDeviceList,
    rootFreeList,
    rootDescriptor,
    [](libusb_device*, libusb_device_handle** h) {
        *h = reinterpret_cast<libusb_device_handle*>(&simRx);
        return 0;
    },
    [](libusb_device_handle*) {},
    [](libusb_device_handle*, int) { return 0; },
    [](libusb_device_handle*, int) { return 0; },
    [](libusb_device_handle*, int) { return 0; },
    [](libusb_device_handle*, int) { return 0; },
    simControl,
    [](int) { return static_cast<libusb_transfer*>(std::calloc(1, sizeof(libusb_transfer))); },
    [](libusb_transfer* t) { std::free(t); },
    [](libusb_transfer* t) {
        std::lock_guard<std::mutex> g(simRx.lock);
        simRx.inFlight.push_back(t);
        return 0;
    },
    [](libusb_transfer* t) {
        std::lock_guard<std::mutex> g(simRx.lock);
        // As in libusb, a cancel does not finish the transfer here: it moves to the other queue
        // and simEvents later calls back with the cancelled status. Its memory must stay until
        // then. A transfer that is not in flight is reported as not found.
        for (auto it = simRx.inFlight.begin(); it != simRx.inFlight.end(); ++it)
            if (*it == t) {
                simRx.inFlight.erase(it);
                simRx.cancelled.push_back(t);
                return 0;
            }
        return static_cast<int>(LIBUSB_ERROR_NOT_FOUND);
    },
    simEvents,
};
} // namespace

const UsbBus& libusbBus()
{
    return kLibusb;
}

const UsbBus& rootUsbBus()
{
    return kRootBus;
}

const UsbBus& usbBus()
{
    if (const UsbBus* b = chosen.load())
        return *b;
    // Under a root the host's own devices are never touched: no kernel driver of the
    // machine running the tests is detached, no interface of it claimed.
    return installRoot().empty() ? kLibusb : kRootBus;
}

void setUsbBus(const UsbBus* bus)
{
    chosen.store(bus);
}
