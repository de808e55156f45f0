// Tuning driven by the maker's transceiver, whole station: with tuning enabled, TUNE then
// TUNE C on the simulated panel makes the station ask the transceiver for its tune carrier
// ("TU120;TX2;" on the data link); the transceiver simulator drives the amplifier
// simulator, the search runs against the amplifier's load, the station sends the set back
// to receive ("RX;") and the match lands in the tuner memory of the bank and antenna.
#include "support/process.h"
#include "support/setupfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

TEST(TrxTuneStation, TuneKeyAsksTheTransceiversCarrierAndStoresTheMatch)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    std::string setup = kDefaultFile;
    setup.replace(setup.find("AutoTuneMode: 0"), 15, "AutoTuneMode: 1");
    writeFile(root.at("/opt/set/setup.txt"), setup);
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!Vek\n20m 14000000 14350000 1 2 0 0 0.0\n");
    const std::string ampLog = root.at("/var/log/amp.log");
    const std::string trxLog = root.at("/var/log/trx.log");
    const std::string sends = root.at("/var/log/send.log");
    SimProcess amp, trx, panel;
    amp.start("amp", root.path(), {"--freq", "14100000"}, ampLog, OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000)) << readFile(ampLog);
    // The carrier stays below the power at which the amplifier trips on a high SWR.
    trx.start("trx", root.path(), {"--freq", "14100000", "--drive", "0.1"}, trxLog, OutMode::Truncate);
    ASSERT_TRUE(trx.ready("/dev/ZARVSER", 5000)) << readFile(trxLog);
    panel.start("panel", root.path(), {}, root.at("/var/log/panel.log"), OutMode::Truncate);
    ASSERT_TRUE(waitFor([&] { return fileExists(root.at("/var/run/panel.sock")); }, 5000));
    ASSERT_EQ(trx.send("ant 2", sends, OutMode::Append), 0);
    ASSERT_EQ(amp.send("load 150 0", sends, OutMode::Append), 0);

    StationProcess station(root.path());
    // The loop's first pass applies the row (antenna 2); the station answers its buttons then.
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("SA2;") != std::string::npos; }, 40000))
        << station.stderrText();

    // TUNE, TUNE C: the carrier is asked of the transceiver, which keys the amplifier.
    ASSERT_EQ(runTo({simProgram(), "press", root.path(), "4"}, sends, OutMode::Append), 0);
    ASSERT_EQ(runTo({simProgram(), "press", root.path(), "3"}, sends, OutMode::Append), 0);
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("link rx TU120;") != std::string::npos; }, 10000))
        << readFile(trxLog) << station.stderrText().substr(0, 4000);
    const std::string trxText = readFile(trxLog);
    const size_t tu = trxText.find("link rx TU120;");
    ASSERT_NE(tu, std::string::npos);
    EXPECT_NE(trxText.find("link rx TX2;", tu), std::string::npos) << trxText;
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("amp <- drive 0.1") != std::string::npos; }, 5000));
    EXPECT_TRUE(waitFor([&] { return readFile(ampLog).find("MT1") != std::string::npos; }, 10000));

    // The search logs every step: read the station's standard error as it goes, so that
    // the pipe never fills and holds the station up.
    const std::string slot = root.at("/opt/set/atu_ant2_b1.txt");
    EXPECT_TRUE(waitFor([&] {
        station.waitFor("TUNE COMPLETE", 1);
        return readFile(slot).find("14100000") != std::string::npos;
    }, 90000, 20)) << station.stderrText().substr(station.stderrText().size() > 4000 ? station.stderrText().size() - 4000 : 0);
    // The search's end sends the set back to receive.
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("link rx RX;", tu) != std::string::npos; }, 10000))
        << readFile(trxLog);

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0);
}

// A fresh installation (no calibration table, the tune kind as the defaults give it) and the
// set's own tune carrier into an antenna far off 50 ohms (SWR 3.2 at 14.1 MHz, above the
// amplifier's high-SWR trip): the complete tune searches coarse-to-fine and leaves the
// tuner below SWR 1.5.
TEST(TrxTuneStation, AFreshStationMatchesAnAntennaAboveTheTripWithTheSetsOwnCarrier)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "a complete tune of the whole station is too slow under ThreadSanitizer";
#endif
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    std::string setup = kDefaultFile;
    setup.replace(setup.find("AutoTuneMode: 0"), 15, "AutoTuneMode: 1");
    writeFile(root.at("/opt/set/setup.txt"), setup);
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!Vek\n20m 14000000 14350000 1 2 0 0 0.0\n");
    const std::string ampLog = root.at("/var/log/amp.log");
    const std::string trxLog = root.at("/var/log/trx.log");
    const std::string sends = root.at("/var/log/send.log");
    SimProcess amp, trx, panel;
    amp.start("amp", root.path(), {"--freq", "14100000"}, ampLog, OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000)) << readFile(ampLog);
    trx.start("trx", root.path(), {"--freq", "14100000"}, trxLog, OutMode::Truncate);  // its 10 W carrier
    ASSERT_TRUE(trx.ready("/dev/ZARVSER", 5000)) << readFile(trxLog);
    panel.start("panel", root.path(), {}, root.at("/var/log/panel.log"), OutMode::Truncate);
    ASSERT_TRUE(waitFor([&] { return fileExists(root.at("/var/run/panel.sock")); }, 5000));
    ASSERT_EQ(amp.send("load 150 40 2", sends, OutMode::Append), 0);

    StationProcess station(root.path());
    ASSERT_EQ(trx.send("ant 2", sends, OutMode::Append), 0);
    // The loop's first pass applies the row (antenna 2); the station answers its buttons then.
    ASSERT_TRUE(waitFor([&] { return readFile(ampLog).find("SA2;") != std::string::npos; }, 40000))
        << station.stderrText();
    ASSERT_EQ(runTo({simProgram(), "press", root.path(), "4"}, sends, OutMode::Append), 0);
    ASSERT_EQ(runTo({simProgram(), "press", root.path(), "3"}, sends, OutMode::Append), 0);
    const std::string slot = root.at("/opt/set/atu_ant2_b1.txt");
    EXPECT_TRUE(waitFor([&] {
        station.waitFor("TUNE COMPLETE", 1);
        return readFile(slot).find("14100000") != std::string::npos;
    }, 90000, 20)) << station.stderrText().substr(station.stderrText().size() > 4000 ? station.stderrText().size() - 4000 : 0);
    EXPECT_TRUE(station.waitFor("no calibration row for 14100000, coarse-to-fine search", 1000));

    // What the tuner's setting gives on that antenna, by the amplifier's own model.
    const std::string swrOut = root.at("/var/log/swr.txt");
    ASSERT_EQ(amp.send("swr", swrOut, OutMode::Truncate), 0);
    double swr = 0;
    ASSERT_EQ(std::sscanf(readFile(swrOut).c_str(), "swr %lf", &swr), 1) << readFile(swrOut);
    EXPECT_LT(swr, 1.5) << readFile(slot);

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0);
}
