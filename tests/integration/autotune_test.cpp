// A complete tuning search over the wire: the link thread against the amplifier
// simulator on its pseudo-terminal, the antenna a 150 ohm resistive load at 14.1 MHz.
// The station starts the search with the TUNE key action, the link sends a tune word
// after every status reply, the simulator answers with the SWR of that setting; the
// result lands in the tuner memory file of the current bank and antenna.
#include "atu/search.h"
#include "atu/tunectl.h"
#include "atu/tuneword.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "linear/link.h"
#include "platform/log.h"
#include "sim/ampmodel.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

TEST(AutoTuneOverTheWire, CompleteSearchMatches150OhmsAndStoresTheSlot)
{
    TempRoot root;
    const std::string simLog = root.at("/var/log/amp.log");
    ASSERT_EQ(runTo({simProgram(), "root", root.path()}, simLog, OutMode::Append), 0);
    SimProcess amp;
    amp.start("amp", root.path(), {"--freq", "14100000", "--drive", "0.1"}, simLog, OutMode::Append);
    ASSERT_GT(amp.pid(), 0);
    ASSERT_TRUE(waitFor([&] { return fileExists(root.at("/var/run/amp.sock")); }, 5000)) << readFile(simLog);
    ASSERT_EQ(amp.send("load 150 0", root.at("/var/log/send.log"), OutMode::Append), 0);

    auto w = std::make_unique<works>();
    Kovasetup setup{};
    w->setup = &setup;
    InitGlobalVar(w.get());
    initSetup(w.get());
    StepTune1.store(8);
    w->running.store(1);
    w->frequency.store(14100000);
    w->cfg.bankIdx.store(4);
    w->cfg.antennaIdx.store(1);
    w->cfg.autoTuneEnable.store(AT_ENABLED);
    w->cfg.targetSwr.store(0);  // run the whole sweep
    setSetupCell(&setup, CELL_AUTOTUNETIPO, '0');
    w->tuner.tuneWord.store(TUNE_BIT_BYPASS);
    w->tuner.atuBypass.store(0);

    LogCapture log;
    std::thread link(Linear, w.get());
    // The link polls; the amplifier reports the carrier (use mode 0). The tune carrier
    // stays below the power at which the amplifier trips on a high SWR.
    ASSERT_TRUE(waitFor([&] { return (w->meas.ampStatus2.load() & 1) != 0; }, 5000)) << log.stderrText();
    GoTune(w.get());
    ASSERT_EQ(w->tuner.autoTuneRunning.load(), 1);
    const bool ended = waitFor([&] { return w->tuner.autoTuneRunning.load() == 0; }, 60000);
    // Let the last tune word reach the simulator.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    w->running.store(0);
    link.join();
    amp.stop();
    ASSERT_TRUE(ended) << "search still in state " << w->tuner.autoTuneState.load();

    const uint32_t word = w->tuner.tuneWord.load();
    const double swr = ampmodel::swrFor(ampmodel::settingFromWord(word), 14.1e6, {150, 0});
    EXPECT_LT(swr, 2.0) << std::hex << word;
    EXPECT_LT(tuneBestSwr(), 2.0f);
    EXPECT_NE(readFile(simLog).find("MT1"), std::string::npos);  // tune words on the wire
    char line[64];
    std::snprintf(line, sizeof line, "3120 14100000 1 %d %d %d\n", DecodeModoFromTuneval(word),
                  DecodeInduttanzaFromTuneval(word), DecodeCapacitaFromTuneval(word));
    EXPECT_EQ(readFile(root.at("/opt/set/atu_ant2_b4.txt")), line);
    // The store ran through the remount of the settings file system.
    EXPECT_NE(readFile(root.at("/var/log/commands.log")).find("mount -o remount defaults,rw /opt/set"),
              std::string::npos);
}
