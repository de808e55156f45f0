// The whole station serving hfamp-remote: a refused pass phrase, then a remote key that
// steps the memory bank, on a port chosen free for the test.
#include "support/remotestation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(RemoteStation, HfampRemoteIsRefusedWithAWrongPhraseAndStepsTheBankWithTheRightOne)
{
    RemoteStation rs;
    SimRoot& root = rs.root;
    ASSERT_TRUE(rs.start());
    StationProcess& st = rs.station();
    writeFile(root.at("/tmp/wrong-pass"), "quenditravol\n");

    const std::string out = root.at("/tmp/remote.out");
    EXPECT_EQ(rs.runRemote(root.at("/tmp/wrong-pass"), "", out), 2);
    EXPECT_EQ(readFile(out), "hfamp-remote: the station refused the pass phrase\n");

    EXPECT_EQ(rs.runRemote(rs.passFile(), "key ZARVBANK\nquit\n", out), 0);
    EXPECT_TRUE(waitFor([&] { return readFile(root.at("/opt/set/setup.txt")).find("NumBanco: 2\n") != std::string::npos; },
                        5000, 50));
    EXPECT_TRUE(st.waitFor("BUFFER Wsocket : ZARVBANK\n", 5000));
    EXPECT_NE(st.stderrText().find("EIK, ST\n"), std::string::npos);
    EXPECT_NE(st.stderrText().find("ChangeBanco\n"), std::string::npos);
    EXPECT_EQ(st.stderrText().find(RemoteStation::kPassPhrase), std::string::npos);

    EXPECT_EQ(rs.stop(), 0);
}

// The receiver's spectrum reaching a client: the station in a root whose bus has the
// transceiver (the root's simulated receiver streams), the remote group started from the
// settings, and hfamp-remote choosing the receiver's 2,048- and then 4,096-point line.
TEST(RemoteStation, HfampRemoteReceivesTheReceiversSpectrumInBothSizes)
{
    RemoteStation rs;
    rs.setting("EnableFFT: 0", "EnableFFT: 1");
    ASSERT_TRUE(rs.start());
    StationProcess& st = rs.station();
    // The remote group starts after the countdown; the receiver then streams.
    ASSERT_TRUE(st.waitFor("Operations init zarv-comms version 1.0\n", 40000)) << st.stderrText();

    const std::string out = rs.root.at("/tmp/remote.out");
    FILE* client = ::popen(rs.remoteCommand(rs.passFile(), out).c_str(), "w");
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

    EXPECT_EQ(rs.stop(), 0);
}

// The data link's set: status from the supervisory loop, parameters and spectrum from the
// transceiver, and the client's data back on the link.
TEST(RemoteStation, HfampRemoteReceivesStatusParametersAndSpectrumAndReachesTheDataLink)
{
    RemoteStation rs;
    SimRoot& root = rs.root;
    ASSERT_TRUE(root.laidOut());
    SimProcess trx;
    const std::string trxLog = root.at("/var/log/sim-trx.log");
    trx.start("trx", root.path(), {"--freq", "7074000"}, trxLog, OutMode::Append);
    ASSERT_TRUE(trx.ready("/dev/ZARVSER", 5000));
    ASSERT_TRUE(rs.start());

    // The default settings take the spectrum from the USB receiver: the remote key turns
    // the source to the data link. "pa 52583B" is "RX;" for the transceiver.
    const std::string out = root.at("/tmp/remote.out");
    EXPECT_EQ(rs.runRemote(rs.passFile(), "key ZARVFT00\nwait 2500\npa 52583B\nwait 500\nquit\n", out), 0);
    const std::string got = readFile(out);
    EXPECT_NE(got.find("ST 58 band="), std::string::npos) << got.substr(0, 2000);
    EXPECT_NE(got.find("\nPA "), std::string::npos);
    EXPECT_NE(got.find(" spectrum=1024 min="), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("link rx RX;\n") != std::string::npos; }, 3000, 50));

    EXPECT_EQ(rs.stop(), 0);
    trx.stop();
}
