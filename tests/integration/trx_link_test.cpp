// The Serial thread against the transceiver simulator (hfamp-sim trx) on its
// pseudo-terminal: what the set streams reaches the parameter block and the plot; the
// tune-carrier commands reach the set, which reports them and drives the amplifier
// simulator; a silent set raises the link alarm once per hold; garbage between messages
// is skipped; and the set's own CAT port answers as the set does.
#include "atu/tunectl.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/datalink.h"
#include "links/trxparams.h"
#include "platform/log.h"
#include "support/process.h"
#include "support/record.h"
#include "support/simsetup.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

// The record keeps raw pointers to the mutex and the two blocks declared here, so the Serial
// thread has to be joined in TearDown, before these members are destroyed. The simulator is
// started anew for each test and creates the terminal under the temporary root.
struct TrxLink : ::testing::Test {
    TempRoot root;
    std::unique_ptr<works> w = recordWithAlarms();
    Kovasetup setup{};
    std::mutex serMut;
    TrxParams block{};
    SpectrumBlock spectrum{};
    SimProcess sim;
    std::string simLog;

    void SetUp() override
    {
        simPortSetup(w.get(), setup, CELL_SER_PORT, "/dev/ZARVSER");
        w->trx.serMut = &serMut;
        w->trx.paramBlock = &block;
        w->trx.spectrum = &spectrum;
        w->running.store(1);
        w->station.modeWorkIdx.store(1);
        simLog = root.at("/var/log/sim-trx.log");
        sim.start("trx", root.path(), {"--freq", "14070000", "--rate", "100"}, simLog, OutMode::Append);
        // A fatal failure in SetUp skips the test body, but TearDown still runs.
        ASSERT_TRUE(sim.ready("/dev/ZARVSER", 5000));
    }
    void TearDown() override
    {
        // This cell is what changes before the join, while running stays 1; with the cell still
        // set the join would have a live loop to wait for.
        setSetupCell(&setup, CELL_SERIAL, '0');
        joinThread(thrSer, nullptr);
        // Taken after the join, so the thread is no longer reading from the descriptor that gets
        // closed. The exchange leaves -1 behind, and a port never opened is skipped.
        if (int fd = w->trx.serFD.exchange(-1); fd >= 0)
            ::close(fd);
        sim.stop();
    }
    // The output file is truncated on each call, so the returned text answers this command alone.
    // A failed send marks the test as failed but still returns what the file holds.
    std::string control(const std::string& cmd)
    {
        const std::string out = root.at("/tmp/control.out");
        EXPECT_EQ(sim.send(cmd, out, OutMode::Truncate), 0);
        return readFile(out);
    }
    // Each call takes a fresh copy. Conditions on several fields that must hold together need one
    // copy, not several calls.
    TrxParams params()
    {
        TrxParams p{};
        getParameters(&p, w.get());
        return p;
    }
    template <class Pred>
    bool until(Pred p, int ms = 5000)
    {
        return waitFor(p, ms);
    }
};

TEST_F(TrxLink, TheSetsStateReachesTheBlockAndThePlot)
{
    ASSERT_EQ(StartThreadVEK(w.get()), 0);
    ASSERT_TRUE(until([&] { return params().curFreq == 14070000; }));
    // The && keeps the uninitialised plot from being read until a spectrum has been delivered. A
    // plot of zeros would fail the range, so passing shows that streamed levels arrived.
    ASSERT_TRUE(until([&] {
        float plot[kPlotBins];
        return getPlotSpectrum(w.get(), plot) && plot[0] < -100.0f && plot[0] > -130.0f;
    }));
    // VFO B is selected first, so the mode and frequency that follow land on B and leave A at
    // 14070000 and mode 1.
    control("vfo b");
    control("mode 6");
    control("ant 2");
    control("freq 21074000");
    ASSERT_TRUE(until([&] {
        TrxParams p = params();
        return p.curFreq == 21074000 && p.curMode == 6 && p.an == 2;
    }));
    EXPECT_EQ(params().freqA, 14070000);  // VFO A kept while B is in use
    EXPECT_EQ(params().modeA, 1);
    control("tx on");
    EXPECT_TRUE(until([&] { return params().b0Bit6 == 1; }));
}

TEST_F(TrxLink, TuneCarrierCommandsReachTheSetAndItDrivesTheAmplifier)
{
    SimProcess amp;
    amp.start("amp", root.path(), {}, root.at("/var/log/sim-amp.log"), OutMode::Append);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000));
    auto ampState = [&] {
        const std::string out = root.at("/tmp/amp.out");
        amp.send("state", out, OutMode::Truncate);
        return readFile(out);
    };
    ASSERT_EQ(StartThreadVEK(w.get()), 0);
    ASSERT_TRUE(until([&] { return params().curFreq == 14070000; }));
    // fetch_or sets one bit and leaves the rest of the word alone, since the Serial thread updates
    // the same word.
    w->cfg.autoTuneEnable.fetch_or(AT_ASK_CARRIER);
    ASSERT_TRUE(until([&] { return params().b0Bit6 == 1; }));
    // The request bit is exchanged for the asked bit: with both masked, just AT_CARRIER_ASKED may
    // remain, so the carrier is not requested again on the next pass.
    EXPECT_EQ(w->cfg.autoTuneEnable.load() & (AT_ASK_CARRIER | AT_CARRIER_ASKED), AT_CARRIER_ASKED);
    EXPECT_NE(readFile(simLog).find("link rx TU120;\n"), std::string::npos);
    EXPECT_NE(readFile(simLog).find("link rx TX2;\n"), std::string::npos);
    EXPECT_NE(control("status").find("tx on (tune carrier)"), std::string::npos);
    // The amplifier simulator is another process that learns of the drive from the transceiver
    // simulator, so its state is polled.
    EXPECT_TRUE(until([&] { return ampState().find("freq 14070000 drive 10.000") != std::string::npos; }));

    // The end of tuning follows the same exchange: AT_ENDED is consumed, "RX;" goes out and
    // AT_RX_SENT takes its place.
    w->cfg.autoTuneEnable.fetch_or(AT_ENDED);
    ASSERT_TRUE(until([&] { return params().b0Bit6 == 0; }));
    EXPECT_NE(readFile(simLog).find("link rx RX;\n"), std::string::npos);
    EXPECT_EQ(w->cfg.autoTuneEnable.load() & (AT_ENDED | AT_RX_SENT), AT_RX_SENT);
    EXPECT_TRUE(until([&] { return ampState().find("drive 0.000") != std::string::npos; }));
}

TEST_F(TrxLink, ASilentSetRaisesTheLinkAlarmOnceAndGarbageIsSkipped)
{
    LogCapture log;
    ASSERT_EQ(StartThreadVEK(w.get()), 0);
    ASSERT_TRUE(until([&] { return params().curFreq == 14070000; }));
    // Silence begins after a frequency has been received, so the timeout comes from a link that
    // was working.
    control("silent");
    ASSERT_TRUE(until([&] { return log.contains("TIMEOUT EXT IO 1"); }));
    EXPECT_EQ(listed(w.get()), std::vector<int>{ALARM_VEK_EXTIO});
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 2000);

    control("garbage 3000");
    control("silent off");
    control("freq 7074000");
    // This frequency can reach the block only if the reader finds the start of a message again
    // after the garbage.
    ASSERT_TRUE(until([&] { return params().curFreq == 7074000; }));
    // Still one report: the hold has not run out.
    std::string err = log.stderrText();
    // The first and last occurrence are at the same position, so the text was logged exactly once.
    EXPECT_EQ(err.find("TIMEOUT EXT IO"), err.rfind("TIMEOUT EXT IO"));
    EXPECT_EQ(listed(w.get()), std::vector<int>{ALARM_VEK_EXTIO});
}

// The set's text CAT port, spoken to as any program would.
TEST_F(TrxLink, TheSetsCatPortAnswers)
{
    int fd = ::open(root.at("/dev/ZARVCAT0").c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    termios t{};
    tcgetattr(fd, &t);
    // Raw mode is needed because the replies end in ";" without a newline: a line-buffered
    // terminal would hold them back, and echo would mix in.
    cfmakeraw(&t);
    cfsetspeed(&t, B115200);
    tcsetattr(fd, TCSANOW, &t);
    // Sends the query, then gathers bytes until the expected count or 3 seconds. With 0 expected
    // it returns after one short poll, which suits the frequency setting that gets no answer; a
    // stray reply would show up in the next query.
    auto ask = [&](const std::string& q, std::size_t expect) {
        EXPECT_EQ(::write(fd, q.data(), q.size()), static_cast<ssize_t>(q.size()));
        std::string got;
        waitFor([&] {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 10) > 0) {
                char b[64];
                ssize_t n = ::read(fd, b, sizeof b);
                if (n > 0)
                    got.append(b, static_cast<std::size_t>(n));
            }
            return got.size() >= expect;
        }, 3000, 1);
        return got;
    };
    EXPECT_EQ(ask("DT;", 6), "DT001;");
    EXPECT_EQ(ask("FA;", 14), "FA00014070000;");
    ask("FA00003573000;", 0);
    EXPECT_EQ(ask("FA;", 14), "FA00003573000;");
    EXPECT_EQ(ask("XY12;", 2), "?;");
    ::close(fd);
}

} // namespace
