// The whole station serving hfamp-remote: a refused pass phrase, a remote key that steps
// the memory bank, the spectrum and parameters, and audio both ways through the simulated
// root's sound card, each on a port chosen free for the test.
#include "support/remotestation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

    EXPECT_TRUE(rs.stop(8000));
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

    EXPECT_TRUE(rs.stop(8000));
}

// The data link's set: status from the supervisory loop, parameters and spectrum from the
// transceiver, and the client's data back on the link.
TEST(RemoteStation, HfampRemoteReceivesStatusParametersAndSpectrumAndReachesTheDataLink)
{
    RemoteStation rs;
    SimRoot& root = rs.root;
    const std::string trxLog = rs.log("trx");
    ASSERT_TRUE(rs.sim("trx", {"--freq", "7074000"}));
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

    EXPECT_TRUE(rs.stop(8000));
}

namespace {

// The frequency of a 16-bit stereo 48 kHz recording's sound (left channel), from the
// spacings of its rising crossings near their median; 0 while it holds less than `minMs`
// of loud samples. A slow machine lets the sound card run dry now and then, which leaves
// gaps of silence in the recording: the median passes over the few long spacings they
// make. The hysteresis keeps coding noise from counting.
double toneHz(const std::string& bytes, std::size_t from, int minMs)
{
    constexpr int kLoud = 2000, kHyst = 1000;
    std::vector<int16_t> left;
    for (std::size_t i = from; i + 4 <= bytes.size(); i += 4)
        left.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8));
    std::size_t loud = 0;
    for (int16_t v : left)
        loud += v > kLoud || v < -kLoud;
    if (loud < static_cast<std::size_t>(minMs) * 48)
        return 0;
    std::vector<std::size_t> rises;
    bool low = true;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (low && left[i] > kHyst) {
            rises.push_back(i);
            low = false;
        } else if (!low && left[i] < -kHyst) {
            low = true;
        }
    }
    if (rises.size() < 3)
        return 0;
    std::vector<std::size_t> spacing;
    for (std::size_t i = 1; i < rises.size(); ++i)
        spacing.push_back(rises[i] - rises[i - 1]);
    std::vector<std::size_t> sorted = spacing;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<long>(sorted.size() / 2), sorted.end());
    const double median = static_cast<double>(sorted[sorted.size() / 2]);
    // The mean of the spacings near the median, for a finer figure than whole samples.
    double sum = 0;
    int n = 0;
    for (std::size_t d : spacing)
        if (d > 0.75 * median && d < 1.25 * median) {
            sum += static_cast<double>(d);
            ++n;
        }
    return 48000.0 * n / sum;
}

// Remote audio both ways in 5 ms chunks, recorded from the simulated card and played
// to the sound device `playback` of the simulated root.
void remoteAudio(RemoteStation& rs, const std::string& playback)
{
    for (const char* on : {"EnableRead: ", "EnableWrite: "})
        rs.setting(std::string(on) + "0", std::string(on) + "1");
    rs.setting("AudioIn: hw:1", "AudioIn: simcapture");
    rs.setting("AudioOut: hw:1", "AudioOut: " + playback);
    rs.setting("ChunkTime: 10.000000", "ChunkTime: 5.000000");
}

} // namespace

// Audio both ways as Opus: hfamp-remote's 600 Hz tone lands in the simulated card's
// playback file, and the card's 1 kHz recording reaches hfamp-remote, decoded.
TEST(RemoteStation, AToneGoesBothWaysAsOpusThroughTheSimulatedSoundCard)
{
    RemoteStation rs;
    SimRoot& root = rs.root;
    remoteAudio(rs, "simplayback");
    rs.setting("AudioCompress: 0", "AudioCompress: 64000");
    // The transceiver reports remote audio on, without which client audio is not played.
    ASSERT_TRUE(rs.sim("trx", {"--freq", "7074000"}));
    ASSERT_TRUE(rs.start());
    StationProcess& st = rs.station();
    ASSERT_TRUE(st.waitFor("EIK 3 audio in simcapture\n", 60000)) << st.stderrText();
    ASSERT_TRUE(st.waitFor("EIK 2 audio out 0 (1)\n", 60000)) << st.stderrText();

    const std::string out = root.at("/tmp/remote.out");
    const std::string heard = root.at("/tmp/heard.raw");
    // A client that gave up must show in the expectations below, not end the test.
    ::signal(SIGPIPE, SIG_IGN);
    FILE* client = ::popen(rs.remoteCommand(rs.passFile(), out, "--opus --chunk-ms 5").c_str(), "w");
    ASSERT_NE(client, nullptr);
    auto say = [&](const std::string& line) {
        std::fputs(line.c_str(), client);
        std::fflush(client);
    };
    say("record " + heard + "\n");
    // One second of tone at a time, while either side has not yet heard a second of the other.
    const std::string played = root.at("/var/audio/playback.wav");
    double playedHz = 0, heardHz = 0;
    for (int round = 0; round < 60 && (playedHz == 0 || heardHz == 0); ++round) {
        say("tone 600 1000\n");
        st.waitFor("\x01", 1000);  // keeps the station's standard error flowing meanwhile
        playedHz = toneHz(readFile(played), 44, 1000);
        heardHz = toneHz(readFile(heard), 0, 1000);
    }
    say("quit\n");
    const int status = ::pclose(client);
    const std::string said = readFile(out);
    const std::string& log = st.stderrText();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(said.find("hfamp-remote: "), std::string::npos)
        << said.substr(said.size() > 1000 ? said.size() - 1000 : 0) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_NEAR(playedHz, 600, 15);
    EXPECT_NEAR(heardHz, 1000, 25);
    EXPECT_EQ(st.stderrText().find("th_leggi ERR"), std::string::npos);
    EXPECT_EQ(st.stderrText().find("th_scrivi ERR"), std::string::npos);

    EXPECT_TRUE(rs.stop(8000));
}

// CAT data while the station is in local mode (no CAT bridge): the station logs it once,
// answers nothing, raises no alarm and keeps serving the operator, whose next remote key
// still steps the bank.
TEST(RemoteStation, CatDataInLocalModeKeepsTheConnection)
{
    RemoteStation rs;
    SimRoot& root = rs.root;
    ASSERT_TRUE(rs.start());
    StationProcess& st = rs.station();

    const std::string out = root.at("/tmp/remote.out");
    EXPECT_EQ(rs.runRemote(rs.passFile(), "cat FA;\ncat IF;\nwait 1500\nkey ZARVBANK\nwait 1500\nquit\n", out), 0)
        << readFile(out);
    const std::string said = readFile(out);
    EXPECT_EQ(said.find("hfamp-remote: "), std::string::npos) << said.substr(0, 2000);
    EXPECT_EQ(said.find("\nCA "), std::string::npos) << "the station makes up no CAT reply";
    EXPECT_TRUE(waitFor([&] { return readFile(root.at("/opt/set/setup.txt")).find("NumBanco: 2\n") != std::string::npos; },
                        5000, 50));
    // The last status the client saw lists no alarm.
    const std::size_t last = said.rfind("ST 58 ");
    ASSERT_NE(last, std::string::npos) << said.substr(0, 2000);
    EXPECT_NE(said.find(" alarm=none ", last), std::string::npos) << said.substr(last, 300);

    const std::string dropped = "remote CAT data dropped: the transceiver's CAT port is not open (the CAT bridge runs "
                                "in remote mode only)\n";
    EXPECT_TRUE(st.waitFor("BUFFER Wsocket : ZARVBANK\n", 5000));
    const std::string& log = st.stderrText();
    const std::size_t at = log.find(dropped);
    EXPECT_NE(at, std::string::npos) << log.substr(log.size() > 4000 ? log.size() - 4000 : 0);
    EXPECT_EQ(log.find(dropped, at + 1), std::string::npos) << "one line for the connection";

    EXPECT_TRUE(rs.stop(8000));
}

// A session the station ends is not a clean one for the client: the station stopping
// under a waiting hfamp-remote makes it exit 3.
TEST(RemoteStation, HfampRemoteExitsThreeWhenTheStationClosesTheConnection)
{
    RemoteStation rs;
    ASSERT_TRUE(rs.start());
    const std::string out = rs.root.at("/tmp/remote.out");
    FILE* client = ::popen(rs.remoteCommand(rs.passFile(), out).c_str(), "w");
    ASSERT_NE(client, nullptr);
    ASSERT_TRUE(waitFor([&] { return readFile(out).find("ST 58 ") != std::string::npos; }, 15000, 50));
    EXPECT_TRUE(rs.stop(8000));
    const int status = ::pclose(client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << "\n" << readFile(out).substr(0, 1000);
    EXPECT_NE(readFile(out).find("hfamp-remote: the station closed the connection\n"), std::string::npos);
}

// A sound card whose playback never starts ends remote audio, not the station: once the
// operator's audio has filled the ring, the start fails, the playback thread raises its
// alarm and leaves, and the station goes on serving the operator until it is stopped.
TEST(RemoteStation, APlaybackDeviceThatCannotStartEndsRemoteAudioOnly)
{
    RemoteStation rs;
    SimRoot& root = rs.root;
    remoteAudio(rs, "simbrokenplayback");
    // The amplifier's controller answering: until its first status the station raises no alarm.
    rs.setting("EnableLinear: 0", "EnableLinear: 1");
    ASSERT_TRUE(rs.sim("amp", {"--freq", "7074000"}));
    // The transceiver reports remote audio on, without which client audio is not played.
    ASSERT_TRUE(rs.sim("trx", {"--freq", "7074000"}));
    ASSERT_TRUE(rs.start());
    StationProcess& st = rs.station();
    ASSERT_TRUE(st.waitFor("EIK 2 audio out 0 (1)\n", 60000)) << st.stderrText();
    // Alarms are raised once the controller has answered the protection reset: the link
    // sends its next command only after that answer.
    const std::string ampLog = rs.log("amp");
    ASSERT_TRUE(waitFor(
        [&] {
            const std::string l = readFile(ampLog);
            const std::size_t cp = l.find("CPFFFF;");
            return cp != std::string::npos && l.find(" rx ", cp) != std::string::npos;
        },
        60000, 50))
        << readFile(ampLog).substr(0, 2000);

    const std::string out = root.at("/tmp/remote.out");
    ::signal(SIGPIPE, SIG_IGN);
    FILE* client = ::popen(rs.remoteCommand(rs.passFile(), out).c_str(), "w");
    ASSERT_NE(client, nullptr);
    auto say = [&](const std::string& line) {
        std::fputs(line.c_str(), client);
        std::fflush(client);
    };
    bool failed = false;
    for (int round = 0; round < 60 && !failed; ++round) {
        say("tone 600 500\n");
        failed = st.waitFor("th_scrivi ERR\n", 1000);
    }
    EXPECT_TRUE(failed) << st.stderrText().substr(st.stderrText().size() > 4000 ? st.stderrText().size() - 4000 : 0);
    // The alarm's line follows the thread's last one.
    EXPECT_TRUE(st.waitFor(" err:10\n", 20000)) << "the \"Audio write\" alarm\n" << st.stderrText();

    // Still running and still serving the operator: status frames keep coming.
    auto statusFrames = [&] {
        const std::string s = readFile(out);
        std::size_t n = 0;
        for (std::size_t at = s.find("ST 58 "); at != std::string::npos; at = s.find("ST 58 ", at + 1))
            ++n;
        return n;
    };
    const std::size_t before = statusFrames();
    EXPECT_TRUE(waitFor([&] { return statusFrames() > before + 5; }, 20000, 50));
    EXPECT_EQ(st.stderrText().find("Close..\n"), std::string::npos);
    say("quit\n");
    const int status = ::pclose(client);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << readFile(out).substr(0, 1000);

    EXPECT_TRUE(rs.stop(8000));
}
