// The remote outlets: one function pointer each, written by the entry point at start-up
// and read by the link threads.
#include "core/outlets.h"

#include "platform/clock.h"

#include <atomic>
#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

using DataFn = void (*)(works*, const void*, int);
using EventFn = void (*)(works*);

std::atomic<DataFn> parametersOut{};
std::atomic<DataFn> spectrumOut{};
std::atomic<EventFn> audioOffOut{};

// The spectra the client may still be sent now: up to kRemoteSpectraBurst, refilled at
// kRemoteSpectraPerSecond. A clock that went back (a test's clock put in place) starts
// over with a full burst.
struct Pacer {
    std::mutex lock;
    double tokens = kRemoteSpectraBurst;
    clk::TimePoint last{};
    bool started = false;

    void refill(clk::TimePoint now)
    {
        if (!started || now < last)
            tokens = kRemoteSpectraBurst;
        else
            tokens = std::min<double>(kRemoteSpectraBurst,
                                      tokens + std::chrono::duration<double>(now - last).count() * kRemoteSpectraPerSecond);
        last = now;
        started = true;
    }
};
Pacer pacer;

} // namespace

void setRemoteOutlets(const RemoteOutlets& outlets)
{
    parametersOut.store(outlets.parameters);
    spectrumOut.store(outlets.spectrum);
    audioOffOut.store(outlets.audioOff);
}

void toRemoteParameters(works* w, const void* data, int length)
{
    if (DataFn fn = parametersOut.load())
        fn(w, data, length);
}

bool remoteSpectrumDue()
{
    std::lock_guard<std::mutex> g(pacer.lock);
    pacer.refill(clk::now());
    return pacer.tokens >= 1.0;
}

void toRemoteSpectrum(works* w, const void* data, int length)
{
    DataFn fn = spectrumOut.load();
    if (!fn)
        return;
    {
        std::lock_guard<std::mutex> g(pacer.lock);
        pacer.refill(clk::now());
        if (pacer.tokens < 1.0)
            return;
        pacer.tokens -= 1.0;
    }
    fn(w, data, length);
}

void toRemoteAudioOff(works* w)
{
    if (EventFn fn = audioOffOut.load())
        fn(w);
}

bool allRemoteOutletsSet()
{
    return parametersOut.load() && spectrumOut.load() && audioOffOut.load();
}
