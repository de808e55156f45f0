// Tuning driven by the maker's transceiver, whole station: with tuning enabled, TUNE then
// TUNE C on the simulated panel makes the station ask the transceiver for its tune carrier
// ("TU120;TX2;" on the data link); the transceiver simulator drives the amplifier
// simulator, the search runs against the amplifier's load, the station sends the set back
// to receive ("RX;") and the match lands in the tuner memory of the bank and antenna.
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// Tuning enabled, the transceiver's use mode with its 20 m row on antenna 2, and the
// amplifier (its counter on 14.1 MHz), the transceiver and the front panel simulated.
void tuneRig(StationRig& rig, const std::vector<std::string>& trxArgs)
{
    rig.setting("AutoTuneMode: 0", "AutoTuneMode: 1");
    rig.bank("!Vek\n20m 14000000 14350000 1 2 0 0 0.0\n");
    ASSERT_TRUE(rig.sim("amp", {"--freq", "14100000"}));
    ASSERT_TRUE(rig.sim("trx", trxArgs));
    ASSERT_TRUE(rig.sim("panel"));
}

// The station's loop has applied the row (antenna 2) and so answers its buttons: TUNE,
// TUNE C.
::testing::AssertionResult tuneFromTheButtons(StationRig& rig)
{
    if (!waitFor([&] { return readFile(rig.log("amp")).find("SA2;") != std::string::npos; }, 40000))
        return ::testing::AssertionFailure() << "no SA2; to the amplifier\n" << rig.err();
    if (rig.press("4") != 0 || rig.press("3") != 0)
        return ::testing::AssertionFailure() << "the buttons were not pressed";
    return ::testing::AssertionSuccess();
}

// Waits for the match on 14.1 MHz in the tuner memory of bank 1, antenna 2.
::testing::AssertionResult matchStored(StationRig& rig)
{
    const std::string slot = rig.root.at("/opt/set/atu_ant2_b1.txt");
    if (waitFor([&] { return readFile(slot).find("14100000") != std::string::npos; }, 90000, 20))
        return ::testing::AssertionSuccess();
    const std::string err = rig.err();
    return ::testing::AssertionFailure() << err.substr(err.size() > 4000 ? err.size() - 4000 : 0);
}

} // namespace

TEST(TrxTuneStation, TuneKeyAsksTheTransceiversCarrierAndStoresTheMatch)
{
    StationRig rig;
    // The carrier stays below the power at which the amplifier trips on a high SWR.
    ASSERT_NO_FATAL_FAILURE(tuneRig(rig, {"--freq", "14100000", "--drive", "0.1"}));
    ASSERT_EQ(rig.send("trx", "ant 2"), 0);
    ASSERT_EQ(rig.send("amp", "load 150 0"), 0);
    const std::string ampLog = rig.log("amp"), trxLog = rig.log("trx");

    ASSERT_TRUE(rig.start());
    // The carrier is asked of the transceiver, which keys the amplifier.
    ASSERT_TRUE(tuneFromTheButtons(rig));
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("link rx TU120;") != std::string::npos; }, 10000))
        << readFile(trxLog) << rig.err().substr(0, 4000);
    const std::string trxText = readFile(trxLog);
    const size_t tu = trxText.find("link rx TU120;");
    ASSERT_NE(tu, std::string::npos);
    EXPECT_NE(trxText.find("link rx TX2;", tu), std::string::npos) << trxText;
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("amp <- drive 0.1") != std::string::npos; }, 5000));
    EXPECT_TRUE(waitFor([&] { return readFile(ampLog).find("MT1") != std::string::npos; }, 10000));

    EXPECT_TRUE(matchStored(rig));
    // The search's end sends the set back to receive.
    EXPECT_TRUE(waitFor([&] { return readFile(trxLog).find("link rx RX;", tu) != std::string::npos; }, 10000))
        << readFile(trxLog);

    EXPECT_TRUE(rig.stop());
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
    StationRig rig;
    ASSERT_NO_FATAL_FAILURE(tuneRig(rig, {"--freq", "14100000"}));  // its 10 W carrier
    ASSERT_EQ(rig.send("amp", "load 150 40 2"), 0);

    ASSERT_TRUE(rig.start());
    ASSERT_EQ(rig.send("trx", "ant 2"), 0);
    ASSERT_TRUE(tuneFromTheButtons(rig));
    EXPECT_TRUE(matchStored(rig));
    EXPECT_TRUE(rig.station().waitFor("no calibration row for 14100000, coarse-to-fine search", 1000));

    // What the tuner's setting gives on that antenna, by the amplifier's own model.
    const std::string swrText = rig.ask("amp", "swr");
    double swr = 0;
    ASSERT_EQ(std::sscanf(swrText.c_str(), "swr %lf", &swr), 1) << swrText;
    EXPECT_LT(swr, 1.5) << readFile(rig.root.at("/opt/set/atu_ant2_b1.txt"));

    EXPECT_TRUE(rig.stop());
}
