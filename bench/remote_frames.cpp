// The senders to a local client that reads as fast as it can: frames per second of each
// kind, and the cost of one status frame send, through a TCP connection on the loopback.
#include "core/works.h"
#include "remote/frames.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// An authorised client on the loopback whose reader drains everything.
struct LocalClient {
    std::unique_ptr<works> w = std::make_unique<works>();
    std::mutex wsMutex;
    int server = -1, client = -1;
    std::atomic<bool> stop{false};
    std::thread reader;

    LocalClient()
    {
        int ls = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (ls < 0 || ::bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(ls, 1) != 0 ||
            ::getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            std::abort();
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            std::abort();
        server = ::accept(ls, nullptr, nullptr);
        ::close(ls);
        w->remote.wsMutex = &wsMutex;
        w->remote.wsClientFD.store(server);
        w->remote.wsAuthorized.store(1);
        w->remote.audioChunkSamples.store(240);
        reader = std::thread([this] {
            std::vector<char> buf(1 << 16);
            while (::read(client, buf.data(), buf.size()) > 0) {
            }
        });
    }
    ~LocalClient()
    {
        ::shutdown(server, SHUT_RDWR);
        reader.join();
        ::close(server);
        ::close(client);
    }
};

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
