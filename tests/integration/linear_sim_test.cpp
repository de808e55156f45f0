// The controller link thread against the amplifier simulator (hfamp-sim amp): readings
// that follow the simulator's physics, and a link that keeps running through everything
// a bad line can do (bad CRC, rejections, garbage, NULs, overlong frames, silence, a
// controller reset, the port vanishing and coming back).
#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "linear/link.h"
#include "platform/log.h"
#include "support/process.h"
#include "support/simsetup.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>


#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LinearSim : ::testing::Test {
    TempRoot root;
    Kovasetup setup{};
    std::unique_ptr<works> w = std::make_unique<works>();
    LogCapture cap;
    SimProcess sim;

    void SetUp() override
    {
        InitGlobalVar(w.get());
        initAlarmCatalogue(w.get());
        simPortSetup(w.get(), setup, CELL_LIN_PORT, "/dev/ttyAMA0");
        sim.start("amp", root.path(), {"--log", "all"}, root.at("/var/log/sim-amp.log"), OutMode::Truncate);
        ASSERT_GT(sim.pid(), 0);
        ASSERT_TRUE(sim.ready("/dev/ttyAMA0", 5000));
    }
    void TearDown() override
    {
        w->running.store(0);
        joinThread(thrLin, nullptr);
        sim.stop();
    }
    std::string send(const std::string& cmd)
    {
        const std::string out = root.at("/var/log/send.out");
        sim.send(cmd, out, OutMode::Truncate);
        return readFile(out);
    }
    // Waits until `n` more status replies were decoded.
    bool statusReplies(int n, int ms)
    {
        const int start = statusSeen();
        return waitFor([&] { return statusSeen() >= start + n; }, ms);
    }
    int statusSeen()
    {
        // The simulator logs every status reply it writes.
        const std::string log = readFile(root.at("/var/log/sim-amp.log"));
        int n = 0;
        for (size_t p = 0; (p = log.find(" tx ", p)) != std::string::npos; ++p)
            if (log.compare(p + 6, 2, "ST") == 0)
                ++n;
        return n;
    }
};

} // namespace

TEST_F(LinearSim, ReadingsFollowTheSimulatedAmplifier)
{
    InitMicroCmd(w.get());
    send("drive 2");
    send("load 150 0 1");
    ASSERT_EQ(StartThreadLinear(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return w->meas.measuredFreq.load() == 14200000; }, 5000));
    EXPECT_EQ(w->id.fwVersion.get(), "1.02.03");
    EXPECT_STREQ(w->id.serialNumber, "HFAMP-SIM-0001");
    EXPECT_EQ(w->id.hwVariant.load(), '0');
    EXPECT_EQ(w->link.microResetFlags.load() & 1, 1);
    ASSERT_TRUE(statusReplies(3, 3000));
    // 2 W through the 16 dB stage into 150 ohms in bypass: about 54.7 W, SWR 3.
    EXPECT_NEAR(w->meas.pwrFwd.load(), 54.67, 0.3);
    EXPECT_NEAR(w->meas.swr.load(), 3.0, 0.05);
    EXPECT_NEAR(w->meas.pwrIn.load(), 2.0, 0.01);
    EXPECT_NEAR(w->meas.tempHeatsink.load(), 25, 1);

    // The tuner setting the simulator calls best for this load brings the SWR down.
    const std::string best = send("best");
    int L = -1, C = -1;
    char net[8] = {0};
    double swr = 0;
    ASSERT_EQ(std::sscanf(best.c_str(), "best swr %lf %7s L %d C %d", &swr, net, &L, &C), 4) << best;
    ASSERT_STREQ(net, "LC");
    EXPECT_LT(swr, 1.1);
    uint32_t word = 1u << 18;
    for (int b = 0; b < 9; ++b) {
        if (L & (1 << b))
            word |= 1u << (const int[]){1, 3, 5, 7, 13, 11, 9, 19, 21}[b];
        if (C & (1 << b))
            word |= 1u << (const int[]){15, 2, 4, 6, 14, 12, 10, 8, 20}[b];
    }
    w->tuner.tuneWord.store(word);
    IncPNTIn_CMDLinear(LIN_MT_SEND, w.get());
    ASSERT_TRUE(waitFor([&] { return w->meas.swr.load() < 1.15; }, 3000)) << w->meas.swr.load();
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);
}

TEST_F(LinearSim, LinkSurvivesEverythingABadLineDoes)
{
    w->alarm.alarmsMuted.store(0);
    InitMicroCmd(w.get());
    ASSERT_EQ(StartThreadLinear(w.get()), 0);
    ASSERT_TRUE(statusReplies(20, 5000));  // start-up commands done

    for (const char* fault : {"badcrc 3", "reject 3", "garbage 3000", "garbage 400 semi", "long 700",
                              "reject 2 FM"}) {
        send(fault);
        EXPECT_TRUE(statusReplies(4, 8000)) << fault;
    }
    EXPECT_TRUE(cap.contains("**** CHK ERROR!! "));
    EXPECT_TRUE(cap.contains("---------------------------------------CMD Errato:"));
    EXPECT_TRUE(cap.contains("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n"));

    // A controller reset shows as fault bit 7: the reset alarm, once.
    send("reset");
    ASSERT_TRUE(waitFor([&] { return ExistError(w.get(), ALARM_MICRO_RESET) == 1; }, 3000));
    EXPECT_EQ(w->link.microResetFlags.load() & 2, 2);

    // Silence: resends and a give-up, then the link goes on when the controller is back.
    const int stops = w->link.retryStops.load();
    send("silent on");
    ASSERT_TRUE(waitFor([&] { return w->link.retryStops.load() > stops; }, 9000));
    send("silent off");
    EXPECT_TRUE(statusReplies(4, 6000));

    // The port disappears for a while and comes back under the same name.
    send("vanish 1500");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(statusReplies(4, 12000));
    EXPECT_NE(w->errorState.load(), 1);
    EXPECT_TRUE(cap.contains("Unable to open device /dev/ttyAMA0"));
}

TEST_F(LinearSim, AfterLineNoiseThePollsAreBackInStep)
{
    InitMicroCmd(w.get());
    ASSERT_EQ(StartThreadLinear(w.get()), 0);
    ASSERT_TRUE(statusReplies(20, 5000));  // start-up commands done
    // The commands the controller received after `from` bytes of its log.
    auto received = [&](size_t from) {
        std::vector<std::string> out;
        const std::string log = readFile(root.at("/var/log/sim-amp.log"));
        for (size_t p = log.find(" rx ", from); p != std::string::npos; p = log.find(" rx ", p + 1)) {
            const size_t end = log.find(';', p);
            if (end != std::string::npos && end > p + 6)
                out.push_back(log.substr(p + 6, end + 1 - p - 6));
        }
        return out;
    };
    for (const char* noise : {"garbage 300 semi", "garbage 2000 semi"}) {
        SCOPED_TRACE(noise);
        const size_t mark = readFile(root.at("/var/log/sim-amp.log")).size();
        send(noise);
        ASSERT_TRUE(waitFor([&] { return received(mark).size() >= 30; }, 15000));
        const std::vector<std::string> rx = received(mark);
        std::string seq;
        for (const std::string& c : rx)
            seq += c;
        // From the third status period on (four polls and their resends), each status
        // poll is followed by the frequency poll and the other way round. A link one reply
        // behind sends nearly every poll twice or more; a reply late on a loaded machine
        // may cost one resend.
        int repeats = 0;
        for (size_t k = 8; k + 1 < rx.size(); ++k) {
            ASSERT_TRUE(rx[k] == "ST;" || rx[k] == "FM;") << "command " << k << ": " << seq;
            repeats += rx[k] == rx[k + 1];
        }
        EXPECT_LE(repeats, 2) << seq;
    }
}
