// The USB bus: the few libusb calls the receiver stream and the device discovery make,
// gathered in one table so that the same code runs on the board (libusb itself), in a
// simulated installation root (a bus that lists the root's own devices and touches no
// device of the host), and in tests (a scripted bus with a receiver that answers
// control requests and completes bulk transfers with buffers the test chooses).
#pragma once
#include <libusb-1.0/libusb.h>

#include <sys/types.h>

#include <cstdint>

struct UsbBus {
    int (*init)(libusb_context** ctx);
    void (*exit)(libusb_context* ctx);
    void (*setDebug)(libusb_context* ctx, int level);
    ssize_t (*getDeviceList)(libusb_context* ctx, libusb_device*** list);
    void (*freeDeviceList)(libusb_device** list, int unrefDevices);
    int (*getDeviceDescriptor)(libusb_device* dev, libusb_device_descriptor* desc);
    int (*open)(libusb_device* dev, libusb_device_handle** handle);
    void (*close)(libusb_device_handle* handle);
    int (*kernelDriverActive)(libusb_device_handle* handle, int iface);
    int (*detachKernelDriver)(libusb_device_handle* handle, int iface);
    int (*claimInterface)(libusb_device_handle* handle, int iface);
    int (*releaseInterface)(libusb_device_handle* handle, int iface);
    int (*controlTransfer)(libusb_device_handle* handle, uint8_t requestType, uint8_t request,
                           uint16_t value, uint16_t index, unsigned char* data, uint16_t length,
                           unsigned int timeoutMs);
    libusb_transfer* (*allocTransfer)(int isoPackets);
    void (*freeTransfer)(libusb_transfer* transfer);
    int (*submitTransfer)(libusb_transfer* transfer);
    int (*cancelTransfer)(libusb_transfer* transfer);
    int (*handleEvents)(libusb_context* ctx);
};

// The bus in use: the one set by setUsbBus, else libusb on the board (empty root) and
// the simulated root's bus under HFAMP_ROOT.
const UsbBus& usbBus();

// Replaces the bus for this process (tests); nullptr goes back to the default.
void setUsbBus(const UsbBus* bus);

// libusb itself.
const UsbBus& libusbBus();

// The simulated root's bus. Its devices are the lines "... ID vvvv:pppp ..." that the
// root's lsusb stand-in prints (var/lsusb.out replaces them), so one file says what is
// plugged in for the sound-device queries and the USB library alike. A device of the
// simulated bus opens as a simulated receiver of the maker's (its vendor requests
// answered, a stream of three carriers over noise); nothing of the host is touched.
const UsbBus& rootUsbBus();
