// A whole station in a simulated root, serving the remote side on a port chosen free for
// the test: the default settings with the WebSocket server on that port and the
// amplifier link off (no amplifier controller in the root), and a pass-phrase file.
// Simulators are started and the station stopped as for every StationRig.
#pragma once
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>

inline sockaddr_in ipv4Address(in_addr_t host, int port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(host);
    a.sin_port = htons(static_cast<uint16_t>(port));
    return a;
}

// A port that nothing listens on now, below the kernel's ephemeral range so that a port
// the kernel hands out to another test meanwhile cannot take it.
inline int freeStationPort()
{
    std::mt19937 gen{std::random_device{}()};
    for (int i = 0; i < 200; ++i) {
        int port = 20000 + static_cast<int>(gen() % 12000);
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in a = ipv4Address(INADDR_ANY, port);
        bool ok = ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok)
            return port;
    }
    return -1;
}

// True when something accepts a connection on the loopback port.
inline bool listeningOn(int port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in a = ipv4Address(INADDR_LOOPBACK, port);
    bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

class RemoteStation : public StationRig {
public:
    static constexpr const char* kPassPhrase = "shack-2026";

    const int port = freeStationPort();

    RemoteStation()
    {
        setting("TcpPort: 6666", "TcpPort: " + std::to_string(port));
        setting("EnableLinear: 1", "EnableLinear: 0");
    }

    // Writes the pass-phrase file (mode 0600) beside the settings, starts the station and
    // waits until its WebSocket server listens.
    ::testing::AssertionResult start()
    {
        if (port <= 0)
            return ::testing::AssertionFailure() << "no free port";
        if (root.laidOut()) {
            writeFile(passFile(), std::string(kPassPhrase) + "\n");
            ::chmod(passFile().c_str(), 0600);
        }
        if (auto started = StationRig::start(); !started)
            return started;
        if (auto listening = says(">>>>>>>>>> SOCKET SERVER start\n"); !listening)
            return listening;
        if (!waitFor([&] { return listeningOn(port); }, 10000, 50))
            return ::testing::AssertionFailure() << "nothing listens on port " << port;
        return ::testing::AssertionSuccess();
    }

    std::string target() const { return "127.0.0.1:" + std::to_string(port); }
    std::string passFile() const { return root.at("/etc/hfamp/remote-pass"); }

    // The command line of hfamp-remote for this station, its output to `outFile`;
    // `options` go before the pass-phrase file.
    std::string remoteCommand(const std::string& pass, const std::string& outFile,
                              const std::string& options = "") const
    {
        return "'" + buildDir() + "/hfamp-remote' " + target() + (options.empty() ? "" : " " + options) +
               " --pass-file '" + pass + "' > '" + outFile + "' 2>&1";
    }

    // Runs hfamp-remote with `commands` on its standard input and the pass phrase read
    // from `pass`; its exit status.
    int runRemote(const std::string& pass, const std::string& commands, const std::string& outFile) const
    {
        FILE* p = ::popen(remoteCommand(pass, outFile).c_str(), "w");
        if (!p)
            return -1;
        std::fputs(commands.c_str(), p);
        int st = ::pclose(p);
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
};
