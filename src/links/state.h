// Record group of the transceiver links: CAT serial, the serial data link, the USB
// receiver, and the owned blocks they exchange with the display and the remote side.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "links/trxparams.h"

inline constexpr int kSpectrumPoints = 1024;

// The spectrum exchange block. `plot` starts with the kPlotBins levels of the
// transceiver's spectrum (dB) that the spectrum plot draws; written under serMut.
struct SpectrumBlock {
    float fft[kSpectrumPoints];
    float plot[kSpectrumPoints];
};

struct libusb_context;
struct libusb_device_handle;
struct UsbRxTransfer;

// The spectrum transform of the USB receiver's samples (fft.cpp). Used by the VEKRead
// thread only (inside its USB event handling), so nothing here is shared.
struct FftState {
    std::unique_ptr<double[]> fftr, ffti;   // real and imaginary parts, transformed in place
    std::unique_ptr<double[]> co, si;       // twiddles cos k theta, -sin k theta
    std::unique_ptr<double[]> coeff;        // window
    std::unique_ptr<uint8_t[]> fftoutdec;   // the level bytes sent
    // The "Enable1600:" value the tables were made for; neither '0' nor '1' before the first.
    char oldEnable1600{'-'};
    // Derived from co/si and the size, for speed only: the twiddles of every stage laid out
    // one after another in the order the stage uses them, and the bit-reversed index of
    // every bin.
    std::unique_ptr<double[]> stageCo, stageSi;
    std::unique_ptr<uint16_t[]> bitrev;
};

// The USB receiver (usbrx.cpp): written by the VEKRead thread and its transfer
// callbacks, which run on that thread inside its event handling.
struct UsbRxState {
    libusb_context* ctx{};
    libusb_device_handle* dev_handle{};
    UsbRxTransfer* transfers{};            // the four transfer contexts of the stream
    std::atomic<int> status_usb_open{};    // 1 while dev_handle is open and claimed
    std::atomic<int> err_counter{};        // failed transfers in a row
    int divide{1};                         // buffers left until the next transform
    float globalOffset{}, lpOffset{}, attOffset{};  // calibration read from the receiver
    std::atomic<double> recalc{};          // the gain last applied to the samples
    std::atomic<int> inEvents{};           // 1 while the thread is inside the event handling
    std::atomic<int> leaving{};            // 1 once the thread has left its stream loop
    FftState fft;
};

// Set commands for the FT-817 that other threads hand to its link, which alone writes the
// port and sends them between its polls (catradio.h). Behind `lock`.
inline constexpr int kCatSetQueueLen = 8;
inline constexpr int kCatSetResults = 32;   // answered tickets remembered
struct CatSetRequest {
    uint32_t ticket;
    int kind;        // CatSetKind
    int32_t value;
};
struct CatSetQueue {
    std::mutex lock;
    CatSetRequest pending[kCatSetQueueLen]{};
    int count{};
    uint32_t nextTicket{1};
    struct Answer {
        uint32_t ticket;
        int result;
    } answers[kCatSetResults]{};
};

struct LinksGroup {
    // Owned by the entry point. paramBlock and spectrum->plot are guarded by serMut:
    // read them through getParameters / getParamLp / getPlotSpectrum (trxparams.h).
    TrxParams* paramBlock{};
    std::mutex* serMut{};
    SpectrumBlock* spectrum{};

    // Serial data link to the maker's transceiver: written by the Serial thread only.
    std::atomic<unsigned> serGeneration{};  // bumped by every start, as for the CAT link
    std::atomic<bool> paramsSeen{};         // a parameter message was decoded since start
    // Clock time (ms) the last spectrum was stored at, INT64_MIN before the first: a plot
    // that stops coming is shown as old (markSpectrumStored / spectrumAgeMs).
    std::atomic<int64_t> spectrumAtMs{INT64_MIN};

    // CAT serial link (FT-817): written by the CatSerial thread only.
    std::atomic<int> catSerFD{-1};          // open CAT port, -1 while none is open
    std::atomic<int32_t> catFrequency{};    // last decoded frequency, Hz; 0 until a good reply
    std::atomic<int> catProcessStatus{};    // 3 send the request, 2 collect the reply, 1 decode
    std::atomic<int> lastCommandSent{};     // 0 nothing pending, 3 frequency request sent
    std::atomic<int> counterimeoutCAT{};    // empty polls since the request was written
    // Bumped by every start, so a thread left over from an earlier start of the use mode
    // stops even when the run flag is back at '1'.
    std::atomic<unsigned> catSerGeneration{};
    // What the CAT link learnt of the radio besides the frequency; -1 while unknown. Only
    // the mode comes with every poll; the rest is read between polls while catReadAll is
    // above 0 (a program reads the radio through the station).
    std::atomic<int> catMode{-1};           // mode byte of the last frequency reply
    std::atomic<int> catSMeter{-1};         // S-meter 0..15 of the receive status
    std::atomic<int> catTx{-1};             // 1 transmitting
    std::atomic<int> catVfoB{-1};           // 1 VFO B selected
    std::atomic<int> catSplit{-1};          // 1 split on
    std::atomic<int> catDigMode{-1};        // digital sub-mode of the DIG mode, 0..4
    std::atomic<int> catSilent{1};          // 1 until a reply came, and after a time-out
    // 1 from a frequency poll the radio left unanswered (or while its port is away) until
    // it answers again: the screen says the frequency it shows is no longer followed.
    std::atomic<int> catNoAnswer{};
    std::atomic<int> catReadAll{};
    CatSetQueue catSet;

    // Transceiver serial data link: its port, -1 while none is open. The remote client's
    // "SC" and "PA" data are written to it too, so it stays open after the thread ends.
    std::atomic<int> serFD{-1};

    UsbRxState usb;
};
