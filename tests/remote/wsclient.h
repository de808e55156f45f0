// Test side of the remote client's socket: a connected socket pair whose one end the
// station's senders write to as an authorised client, and a reader that takes whole
// server frames off the other end.
#pragma once
#include "core/works.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct SenderFixture {
    std::unique_ptr<works> w = std::make_unique<works>();
    std::mutex wsMutex;
    int peer = -1;  // the client's end

    SenderFixture()
    {
        int sv[2];
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
            ADD_FAILURE() << "socketpair";
        w->remote.wsMutex = &wsMutex;
        w->remote.wsClientFD.store(sv[0]);
        w->remote.wsAuthorized.store(1);
        w->remote.audioChunkSamples.store(240);
        peer = sv[1];
    }
    ~SenderFixture()
    {
        ::close(w->remote.wsClientFD.load());
        if (peer >= 0)
            ::close(peer);
    }

    // Everything the client end holds now (waits at most `ms` for the first byte).
    std::vector<uint8_t> drain(int ms = 200)
    {
        std::vector<uint8_t> out;
        pollfd pfd{peer, POLLIN, 0};
        while (::poll(&pfd, 1, out.empty() ? ms : 20) > 0) {
            uint8_t buf[65536];
            ssize_t r = ::read(peer, buf, sizeof buf);
            if (r <= 0)
                break;
            out.insert(out.end(), buf, buf + r);
        }
        return out;
    }
};

// Splits a byte stream into server frames (short form and the 16-bit length form);
// false when the stream does not end on a frame boundary or holds another form.
inline bool splitFrames(const std::vector<uint8_t>& s, std::vector<std::vector<uint8_t>>& frames)
{
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.size() - i < 2 || s[i] != 0x82)
            return false;
        std::size_t len = s[i + 1], head = 2;
        if (len == 126) {
            if (s.size() - i < 4)
                return false;
            len = (std::size_t(s[i + 2]) << 8) | s[i + 3];
            head = 4;
        } else if (len > 125) {
            return false;
        }
        if (s.size() - i < head + len)
            return false;
        frames.emplace_back(s.begin() + i, s.begin() + i + head + len);
        i += head + len;
    }
    return true;
}
