// A scripted USB bus for tests: devices by their ids, a receiver that answers the vendor
// control requests from a table, and bulk transfers that complete, one per event round,
// with the sample buffers the test queues. While alive it is the process's USB bus.
#pragma once
#include "platform/usb.h"

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

struct FakeUsbDevice {
    uint16_t vendor = 0, product = 0;
    bool descriptorFails = false;
    bool openFails = false;
    bool kernelDriver = false;
    bool claimFails = false;
};

struct FakeCompletion {
    int status = LIBUSB_TRANSFER_COMPLETED;
    std::vector<int32_t> samples;   // little-endian 32-bit values of the buffer
};

class FakeUsb {
public:
    FakeUsb();
    ~FakeUsb();
    FakeUsb(const FakeUsb&) = delete;
    FakeUsb& operator=(const FakeUsb&) = delete;

    // Adds the receiver model `product` with the answers of a healthy receiver: driver
    // 1.2, hardware 3.4, serial "HXR0000000000000000000000000042" (32 bytes), offsets
    // 1.5 (global), 6.0 (LP), 10.0 (ATT), FIFO requests answered, stream enable 0xE9.
    void addReceiver(uint16_t product);
    // Replaces (or with an empty answer and error < 0 removes) one control answer.
    void answer(uint8_t request, uint16_t value, uint16_t index, std::vector<uint8_t> bytes);
    void refuse(uint8_t request, uint16_t value, uint16_t index, int error);

    // Queues completions; each event round completes the oldest transfer in flight.
    void complete(const FakeCompletion& c, int times = 1);
    // Waits until every queued completion has been delivered and its callback returned.
    bool waitDelivered(int ms);
    // Waits until `n` transfers are in flight.
    bool waitInFlight(int n, int ms);

    std::mutex lock;
    int initResult = 0;
    ssize_t listError = 0;            // < 0: the device list fails with it
    std::vector<FakeUsbDevice> devices;
    int failSubmission = -1;          // the n-th submission (counted from 0) fails
    // What the station did, in order: "open", "detach", "claim", "release", "close",
    // "exit", "ctrl RT RQ VALUE INDEX LEN TIMEOUT", "submit I", "cancel I".
    std::vector<std::string> calls;
    int allocated = 0, freed = 0, listsOut = 0;

    // Internals shared with the bus functions.
    std::map<std::tuple<uint8_t, uint16_t, uint16_t>, std::pair<int, std::vector<uint8_t>>> control;
    std::deque<FakeCompletion> pending;
    std::deque<libusb_transfer*> inFlight;
    std::vector<libusb_transfer*> cancelled;
    int submissions = 0;
    bool delivering = false;
};
