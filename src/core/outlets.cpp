// The remote outlets: one function pointer each, written by the entry point at start-up
// and read by the link threads.
#include "core/outlets.h"

#include <atomic>

namespace {

using DataFn = void (*)(works*, const void*, int);
using EventFn = void (*)(works*);

std::atomic<DataFn> parametersOut{};
std::atomic<DataFn> spectrumOut{};
std::atomic<EventFn> audioOffOut{};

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

void toRemoteSpectrum(works* w, const void* data, int length)
{
    if (DataFn fn = spectrumOut.load())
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
