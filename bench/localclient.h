// An authorised client of the remote sender on the loopback, for the benchmarks: a record
// whose WebSocket client is one end of a TCP connection whose other end a thread drains,
// counting the bytes.
#pragma once
#include "core/works.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct LocalClient {
    std::unique_ptr<works> w = std::make_unique<works>();
    std::mutex wsMutex;
    int server = -1, client = -1;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> received{0};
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
            ssize_t n;
            while ((n = ::read(client, buf.data(), buf.size())) > 0)
                received.fetch_add(static_cast<uint64_t>(n));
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
