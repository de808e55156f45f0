// An authorised client of the remote sender on the loopback, for the benchmarks: a record
// whose WebSocket client is one end of a TCP connection whose other end a thread drains,
// counting the bytes. With `apart` the draining runs in a child process instead, so that
// a benchmark that measures its process's processor time counts the station's side of
// the connection only.
#pragma once
#include "core/works.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

struct LocalClient {
    std::unique_ptr<works> w = std::make_unique<works>();
    std::mutex wsMutex;
    int server = -1, client = -1;
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> own{0};
    // The bytes drained so far (in memory shared with the child when there is one).
    std::atomic<uint64_t>* received = &own;
    std::thread reader;
    pid_t child = -1;

    explicit LocalClient(bool apart = false)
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
        if (apart) {
            void* shared = ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE,
                                  MAP_SHARED | MAP_ANONYMOUS, -1, 0);
            if (shared == MAP_FAILED)
                std::abort();
            received = new (shared) std::atomic<uint64_t>(0);
            child = ::fork();
            if (child < 0)
                std::abort();
            if (child == 0) {
                ::close(server);
                drain();
                ::_exit(0);
            }
            ::close(client);
            client = -1;
            return;
        }
        reader = std::thread([this] { drain(); });
    }
    ~LocalClient()
    {
        ::shutdown(server, SHUT_RDWR);
        if (reader.joinable())
            reader.join();
        if (child > 0) {
            ::waitpid(child, nullptr, 0);
            ::munmap(received, sizeof(std::atomic<uint64_t>));
        }
        ::close(server);
        if (client >= 0)
            ::close(client);
    }

private:
    void drain()
    {
        std::vector<char> buf(1 << 16);
        ssize_t n;
        while ((n = ::read(client, buf.data(), buf.size())) > 0)
            received->fetch_add(static_cast<uint64_t>(n));
    }
};
