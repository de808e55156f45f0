// The USB bus table: libusb on the board, the simulated root's bus off it.
#include "platform/usb.h"

#include "platform/root.h"
#include "platform/shell.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>
#include <time.h>

namespace {
std::atomic<const UsbBus*> chosen{nullptr};

void libusbDebug(libusb_context* ctx, int level)
{
    libusb_set_option(ctx, LIBUSB_OPTION_LOG_LEVEL, level);
}

int libusbControl(libusb_device_handle* h, uint8_t type, uint8_t req, uint16_t value,
                  uint16_t index, unsigned char* data, uint16_t length, unsigned int timeoutMs)
{
    return libusb_control_transfer(h, type, req, value, index, data, length, timeoutMs);
}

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
        if (at == std::string::npos || std::sscanf(line.c_str() + at + 4, "%4x:%4x", &v, &p) != 2)
            continue;
        devices.push_back(new RootDevice{static_cast<uint16_t>(v), static_cast<uint16_t>(p)});
    }
    auto** l = new libusb_device*[devices.size() + 1];
    for (std::size_t i = 0; i < devices.size(); ++i)
        l[i] = reinterpret_cast<libusb_device*>(devices[i]);
    l[devices.size()] = nullptr;
    *list = l;
    return static_cast<ssize_t>(devices.size());
}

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

const UsbBus kRootBus = {
    rootInit,
    [](libusb_context*) {},
    [](libusb_context*, int) {},
    rootDeviceList,
    rootFreeList,
    rootDescriptor,
    [](libusb_device*, libusb_device_handle**) { return static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED); },
    [](libusb_device_handle*) {},
    [](libusb_device_handle*, int) { return 0; },
    [](libusb_device_handle*, int) { return static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED); },
    [](libusb_device_handle*, int) { return static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED); },
    [](libusb_device_handle*, int) { return static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED); },
    [](libusb_device_handle*, uint8_t, uint8_t, uint16_t, uint16_t, unsigned char*, uint16_t, unsigned int) {
        return static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED);
    },
    [](int) -> libusb_transfer* { return nullptr; },
    [](libusb_transfer*) {},
    [](libusb_transfer*) { return static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED); },
    [](libusb_transfer*) { return static_cast<int>(LIBUSB_ERROR_NOT_SUPPORTED); },
    [](libusb_context*) {
        timespec ts{0, 1000000L};
        nanosleep(&ts, nullptr);
        return 0;
    },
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
