// Record group of the transceiver links: CAT serial, the serial data link, the USB
// receiver, and the owned blocks they exchange with the display and the remote side.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

struct TrxParams;      // transceiver parameter block, guarded by serMut
struct SpectrumBlock;  // spectrum exchange block

inline constexpr int kSpectrumPoints = 1024;

struct SpectrumBlock {
    float fft[kSpectrumPoints];
    float plot[kSpectrumPoints];
};

struct LinksGroup {
    TrxParams* trxParams{};
    std::mutex* serMut{};
    SpectrumBlock* spectrum{};
};
