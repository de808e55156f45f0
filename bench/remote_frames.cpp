// The senders to a local client that reads as fast as it can: frames per second of each
// kind, and the cost of one status frame send, through a TCP connection on the loopback.
#include "localclient.h"
#include "remote/frames.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void BM_StatusFrame(benchmark::State& state)
{
    LocalClient c;
    char snap[59] = "20m 1000T0001.50050.00002.5035.013.802.101001.000 1.02.03;";
    for (auto _ : state)
        sendWebSockStatusFrame(c.w.get(), snap, 58);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 62);
}
BENCHMARK(BM_StatusFrame)->UseRealTime();

void BM_SpectrumOf1024(benchmark::State& state)
{
    LocalClient c;
    std::vector<uint8_t> spectrum(1024, 120);
    for (auto _ : state)
        sendWebSockSerSpectrFrame(c.w.get(), spectrum.data(), 1024);
    state.SetItemsProcessed(state.iterations() * 2);  // frames
    state.SetBytesProcessed(state.iterations() * 2 * 526);
}
BENCHMARK(BM_SpectrumOf1024)->UseRealTime();

void BM_RawAudioChunk(benchmark::State& state)
{
    LocalClient c;
    std::vector<int16_t> chunk(480, 1000);
    for (auto _ : state)
        sendWebSockAudioFrame(c.w.get(), chunk.data());
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * 970);
}
BENCHMARK(BM_RawAudioChunk)->UseRealTime();

// What the 10 us pause before each lock costs: the same status frame with nobody
// authorised returns before it.
void BM_StatusFrameNobodyAuthorised(benchmark::State& state)
{
    LocalClient c;
    c.w->remote.wsAuthorized.store(0);
    char snap[59] = {};
    for (auto _ : state)
        sendWebSockStatusFrame(c.w.get(), snap, 58);
}
BENCHMARK(BM_StatusFrameNobodyAuthorised);

} // namespace

BENCHMARK_MAIN();
