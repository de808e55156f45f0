// The USB receiver of the maker's transceiver: the VEKRead thread finds it on the bus,
// reads its calibration offsets, starts its I/Q stream and keeps four bulk transfers in
// flight; the completion callback cb_in scales the samples and hands one buffer in
// fftDivide to the spectrum transform (fft.h). Runs while setup cell 46 (EnableFFT) is '1'.
#pragma once
#include <atomic>
#include <cstdint>

struct works;
struct libusb_transfer;

// The receiver's USB ids (fixed by its firmware; README, "USB receiver"). The VEK
// model is also the transceiver that remote operation looks for on the bus.
inline constexpr uint16_t kHxrVendorId = 0x3a7c;
inline constexpr uint16_t kHxrVekProductId = 0x0001;
inline constexpr uint16_t kHxrRx2ProductId = 0x0002;
inline constexpr uint16_t kHxrRx1ProductId = 0x0003;

inline constexpr int kUsbTransfers = 4;
inline constexpr unsigned char kUsbStreamEndpoint = 0x86;
inline constexpr int kUsbBufferBytes = 32768;
inline constexpr unsigned kUsbStreamTimeoutMs = 2000;
inline constexpr int kUsbMaxErrors = 11;   // failed transfers in a row that end the stream

// The context of one of the four bulk transfers.
struct UsbRxTransfer {
    int index;
    libusb_transfer* transfer;
    float values[8192];
    const std::atomic<int>* fftDivide;  // &w->cfg.fftDivide
    works* w;
    int count;                 // 8,192 values
    bool stop;                 // set only while the stream is being shut down
    bool inFlight;             // submitted and not yet completed
    unsigned char buffer[kUsbBufferBytes];
};

// Thread entry, started by StartVekReadFFT.
void VEKRead(works* w);

// Completion callback of the bulk transfers (inside VEKRead's event handling).
void cb_in(libusb_transfer* transfer);

// Raises alarm 5, sets cell 46 to '0' and remoteError to 1, and closes the receiver if it
// was opened (from inside a callback the close is left to the thread's end, which follows).
void ExitVekread(works* w);

// Starts VEKRead when cell 46 is '1'. A thread that still streams is left alone (one
// receiver, one thread); one that is ending is joined first. Returns pthread_create's
// status, 0 when the stream already runs, -1 when the cell (or shutdown) forbids a start.
// Callers: the remote group start, the remote restart of the error key, the key dispatch.
int StartVekReadFFT(works* w);
