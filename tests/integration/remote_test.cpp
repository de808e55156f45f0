// The whole station serving hfamp-remote: a refused pass phrase, then a remote key that
// steps the memory bank, on a port chosen free for the test.
#include "support/process.h"
#include "support/setupfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

// A port that nothing listens on now. The station keeps "TcpPort: " in 16 signed bits,
// so the port is taken below the kernel's ephemeral range.
int freePort()
{
    std::mt19937 gen{std::random_device{}()};
    for (int i = 0; i < 200; ++i) {
        int port = 20000 + static_cast<int>(gen() % 12000);
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<uint16_t>(port));
        bool ok = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        ::close(s);
        if (ok)
            return port;
    }
    return -1;
}

bool listening(int port)
{
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Runs hfamp-remote with `commands` on its standard input; its exit status.
int runRemote(const std::string& target, const std::string& passFile, const std::string& commands,
              const std::string& outFile)
{
    const std::string cmd = "'" + buildDir() + "/hfamp-remote' " + target + " --pass-file '" + passFile + "' > '" +
                            outFile + "' 2>&1";
    FILE* p = ::popen(cmd.c_str(), "w");
    if (!p)
        return -1;
    std::fputs(commands.c_str(), p);
    int st = ::pclose(p);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

} // namespace

TEST(RemoteStation, HfampRemoteIsRefusedWithAWrongPhraseAndStepsTheBankWithTheRightOne)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    const int port = freePort();
    ASSERT_GT(port, 0);
    std::string file = kDefaultFile;
    file.replace(file.find("TcpPort: 6666"), 13, "TcpPort: " + std::to_string(port));
    // No amplifier controller in this root: the link stays off.
    file.replace(file.find("EnableLinear: 1"), 15, "EnableLinear: 0");
    writeFile(root.at("/opt/set/setup.txt"), file);
    writeFile(root.at("/etc/hfamp/remote-pass"), "shack-2026\n");
    ::chmod(root.at("/etc/hfamp/remote-pass").c_str(), 0600);
    writeFile(root.at("/tmp/wrong-pass"), "quenditravol\n");

    StationProcess st(root.path());
    ASSERT_TRUE(st.started());
    ASSERT_TRUE(st.waitFor(">>>>>>>>>> SOCKET SERVER start\n", 40000)) << st.stderrText();
    ASSERT_TRUE(waitFor([&] { return listening(port); }, 10000, 50));

    const std::string target = "127.0.0.1:" + std::to_string(port);
    const std::string out = root.at("/tmp/remote.out");
    EXPECT_EQ(runRemote(target, root.at("/tmp/wrong-pass"), "", out), 2);
    EXPECT_EQ(readFile(out), "hfamp-remote: the station refused the pass phrase\n");

    EXPECT_EQ(runRemote(target, root.at("/etc/hfamp/remote-pass"), "key ZARVBANK\nquit\n", out), 0);
    EXPECT_TRUE(waitFor([&] { return readFile(root.at("/opt/set/setup.txt")).find("NumBanco: 2\n") != std::string::npos; },
                        5000, 50));
    EXPECT_TRUE(st.waitFor("BUFFER Wsocket : ZARVBANK\n", 5000));
    EXPECT_NE(st.stderrText().find("EIK, ST\n"), std::string::npos);
    EXPECT_NE(st.stderrText().find("ChangeBanco\n"), std::string::npos);
    EXPECT_EQ(st.stderrText().find("shack-2026"), std::string::npos);

    st.signal(SIGTERM);
    EXPECT_EQ(st.waitExit(8000), 0);
}

// The receiver's spectrum reaching a client: the station in a root whose bus has the
// transceiver (the root's simulated receiver streams), the remote group started from the
// settings, and hfamp-remote choosing the receiver's 2,048- and then 4,096-point line.
TEST(RemoteStation, HfampRemoteReceivesTheReceiversSpectrumInBothSizes)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    const int port = freePort();
    ASSERT_GT(port, 0);
    std::string file = kDefaultFile;
    file.replace(file.find("TcpPort: 6666"), 13, "TcpPort: " + std::to_string(port));
    file.replace(file.find("EnableLinear: 1"), 15, "EnableLinear: 0");
    file.replace(file.find("EnableFFT: 0"), 12, "EnableFFT: 1");
    writeFile(root.at("/opt/set/setup.txt"), file);
    writeFile(root.at("/etc/hfamp/remote-pass"), "shack-2026\n");
    ::chmod(root.at("/etc/hfamp/remote-pass").c_str(), 0600);

    StationProcess st(root.path());
    ASSERT_TRUE(st.started());
    ASSERT_TRUE(st.waitFor(">>>>>>>>>> SOCKET SERVER start\n", 40000)) << st.stderrText();
    ASSERT_TRUE(waitFor([&] { return listening(port); }, 10000, 50));
    // The remote group starts after the countdown; the receiver then streams.
    ASSERT_TRUE(st.waitFor("Operations init zarv-comms version 1.0\n", 40000)) << st.stderrText();

    const std::string out = root.at("/tmp/remote.out");
    const std::string cmd = "'" + buildDir() + "/hfamp-remote' 127.0.0.1:" + std::to_string(port) +
                            " --pass-file '" + root.at("/etc/hfamp/remote-pass") + "' > '" + out + "' 2>&1";
    FILE* client = ::popen(cmd.c_str(), "w");
    ASSERT_NE(client, nullptr);
    auto say = [&](const char* line) {
        std::fputs(line, client);
        std::fflush(client);
    };
    auto received = [&](const std::string& what) {
        return waitFor([&] { return readFile(out).find(what) != std::string::npos; }, 15000, 50);
    };
    say("key ZARVFT01\n");
    EXPECT_TRUE(received("SP 520 spectrum=854 ")) << readFile(out);
    // The simulated receiver's strongest carrier: -50.5 dB of full scale, +21.4 dB of gain
    // with its offsets at 0, -2.9 dB of window: -32 dB, byte 160.
    EXPECT_TRUE(received("spectrum=854 min=")) << readFile(out);
    EXPECT_NE(readFile(out).find(" max=160\n"), std::string::npos) << readFile(out);
    say("key ZARVFT02\n");
    EXPECT_TRUE(received("SP 520 spectrum=1706 ")) << readFile(out);
    say("quit\n");
    const int status = ::pclose(client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(out);

    st.signal(SIGTERM);
    EXPECT_EQ(st.waitExit(8000), 0);
}

// The data link's set: status from the supervisory loop, parameters and spectrum from the
// transceiver, and the client's data back on the link.
TEST(RemoteStation, HfampRemoteReceivesStatusParametersAndSpectrumAndReachesTheDataLink)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    const int port = freePort();
    ASSERT_GT(port, 0);
    std::string file = kDefaultFile;
    file.replace(file.find("TcpPort: 6666"), 13, "TcpPort: " + std::to_string(port));
    file.replace(file.find("EnableLinear: 1"), 15, "EnableLinear: 0");
    writeFile(root.at("/opt/set/setup.txt"), file);
    writeFile(root.at("/etc/hfamp/remote-pass"), "shack-2026\n");
    ::chmod(root.at("/etc/hfamp/remote-pass").c_str(), 0600);

    SimProcess trx;
    const std::string trxLog = root.at("/var/log/sim-trx.log");
    trx.start("trx", root.path(), {"--freq", "7074000"}, trxLog, OutMode::Append);
    ASSERT_TRUE(trx.ready("/dev/ZARVSER", 5000));
    StationProcess st(root.path());
    ASSERT_TRUE(st.started());
    ASSERT_TRUE(st.waitFor(">>>>>>>>>> SOCKET SERVER start\n", 40000)) << st.stderrText();
    ASSERT_TRUE(waitFor([&] { return listening(port); }, 10000, 50));

    // The default settings take the spectrum from the USB receiver: the remote key turns
    // the source to the data link. "pa 52583B" is "RX;" for the transceiver.
    const std::string out = root.at("/tmp/remote.out");
    EXPECT_EQ(runRemote("127.0.0.1:" + std::to_string(port), root.at("/etc/hfamp/remote-pass"),
                        "key ZARVFT00\nwait 2500\npa 52583B\nwait 500\nquit\n", out),
              0);
    const std::string got = readFile(out);
    EXPECT_NE(got.find("ST 58 band="), std::string::npos) << got.substr(0, 2000);
    EXPECT_NE(got.find("\nPA "), std::string::npos);
    EXPECT_NE(got.find(" spectrum=1024 min="), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("link rx RX;\n") != std::string::npos; }, 3000, 50));

    st.signal(SIGTERM);
    EXPECT_EQ(st.waitExit(8000), 0);
    trx.stop();
}
