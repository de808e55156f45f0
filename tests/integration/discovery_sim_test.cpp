// Discovery in a simulated root against the transceiver simulator: its CAT port answers
// the identification, the root's lsusb stand-in says what is on the bus.
#include "core/works.h"
#include "links/discovery.h"
#include "platform/log.h"
#include "platform/root.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

TEST(DiscoveryInARoot, TheTransceiverSimulatorsCatPortIsFoundAndTheBusIsTheRoots)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    SimProcess trx;
    const std::string simLog = root.at("/var/log/sim-trx.log");
    trx.start("trx", root.path(), {}, simLog, OutMode::Truncate);
    ASSERT_TRUE(trx.ready("/dev/ZARVCAT0", 5000));

    setInstallRoot(root.path());
    LogCapture log;
    auto w = std::make_unique<works>();
    Kovasetup setup{};
    w->setup = &setup;
    std::strcpy(&setup.cell[100], "/dev/ZARVCAT");

    // The default bus has the transceiver (3a7c:0001) and the sound device (0d8c:01af).
    verifyAudioVEKForget();
    EXPECT_EQ(Find_Remote_Settings(w.get()), 0) << log.stderrText();
    EXPECT_GT(w->remote.catFD.load(), 0);
    EXPECT_NE(log.stderrText().find("CAT serial found:  /dev/ZARVCAT0---"), std::string::npos);
    EXPECT_TRUE(waitFor([&] { return readFile(simLog).find("DT;") != std::string::npos; }, 2000));

    // Without the sound device the check stops at it; without the transceiver, at once.
    writeFile(root.at("/var/lsusb.out"), "Bus 001 Device 005: ID 3a7c:0001 HXR VEK transceiver\n");
    verifyAudioVEKForget();
    EXPECT_EQ(Find_Remote_Settings(w.get()), 3);
    writeFile(root.at("/var/lsusb.out"), "Bus 001 Device 004: ID 0d8c:01af C-Media Electronics, Inc. USB Audio Device\n");
    verifyAudioVEKForget();
    EXPECT_EQ(Find_Remote_Settings(w.get()), 1);
    EXPECT_EQ(VerifyAudioVEK(w.get()), 1);

    ::close(w->remote.catFD.exchange(-1));
    verifyAudioVEKForget();
    setInstallRoot("");
}
