// Record group of the transceiver links: CAT serial, the serial data link, the USB
// receiver, and the owned blocks they exchange with the display and the remote side.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "links/trxparams.h"

inline constexpr int kSpectrumPoints = 1024;

// The spectrum exchange block. `plot` starts with the kPlotBins levels of the
// transceiver's spectrum (dB) that the spectrum plot draws; written under serMut.
struct SpectrumBlock {
    float fft[kSpectrumPoints];
    float plot[kSpectrumPoints];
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

    // CAT serial link (FT-817): written by the CatSerial thread only.
    std::atomic<int> catSerFD{-1};          // open CAT port, -1 while none is open
    std::atomic<int32_t> catFrequency{};    // last decoded frequency, Hz; 0 until a good reply
    std::atomic<int> catProcessStatus{};    // 3 send the request, 2 collect the reply, 1 decode
    std::atomic<int> lastCommandSent{};     // 0 nothing pending, 3 frequency request sent
    std::atomic<int> counterimeoutCAT{};    // empty polls since the request was written
    // Bumped by every start, so a thread left over from an earlier start of the use mode
    // stops even when the run flag is back at '1'.
    std::atomic<unsigned> catSerGeneration{};

    // Transceiver serial data link: its port, -1 while none is open. The remote client's
    // "SC" and "PA" data are written to it too, so it stays open after the thread ends.
    std::atomic<int> serFD{-1};
};
