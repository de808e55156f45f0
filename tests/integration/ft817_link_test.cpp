// The CAT serial thread against the FT-817 simulator (hfamp-sim ft817) on its
// pseudo-terminal: the poll pace while the radio answers, frequency changes, replies in
// pieces and non-BCD replies, and the time-out cadence against a silent radio.
#include "core/threads.h"
#include "core/works.h"
#include "links/catradio.h"
#include "links/catserial.h"
#include "platform/log.h"
#include "support/process.h"
#include "support/remotestation.h"
#include "support/simsetup.h"
#include "support/stationrig.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <utility>
#include <cstring>
#include <sstream>
#include <thread>

namespace {

// Times (simulator clock, seconds) of the frames it received, and whether all of them
// were the frequency request.
struct Received {
    std::vector<double> at;
    bool allRequests = true;
};

Received received(const std::string& log)
{
    Received r;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        auto p = line.find(" rx ");
        if (p == std::string::npos)
            continue;
        r.at.push_back(std::stod(line.substr(0, p)));
        r.allRequests = r.allRequests && line.substr(p + 4) == "00 00 00 00 03";
    }
    return r;
}

struct Ft817Link : ::testing::Test {
    TempRoot root;
    Kovasetup setup{};
    std::unique_ptr<works> w = std::make_unique<works>();
    SimProcess sim;
    std::string simLog;

    void SetUp() override
    {
        simPortSetup(w.get(), setup, CELL_CAT_SERIAL_PORT, "/dev/ZARV817");
        w->running.store(1);
        simLog = root.at("/var/log/sim-ft817.log");
        sim.start("ft817", root.path(), {"--freq", "14234560"}, simLog, OutMode::Append);
        ASSERT_GT(sim.pid(), 0);
        ASSERT_TRUE(sim.ready("/dev/ZARV817", 5000));
    }
    void TearDown() override
    {
        setSetupCell(&setup, CELL_CATSERIAL, '0');
        joinThread(thrCatSer, nullptr);
        sim.stop();
    }
    void send(const std::string& cmd)
    {
        pid_t p = spawnTo({simProgram(), "ft817", root.path(), "--send", cmd}, root.at("/var/log/send.log"),
                          OutMode::Append);
        ASSERT_GT(p, 0);
        int st = 0;
        waitpid(p, &st, 0);
        ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << cmd;
    }
};

TEST_F(Ft817Link, FollowsTheRadioAtThePollPace)
{
    LogCapture log;
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 14234560; }, 3000));

    send("freq 7000000");
    ASSERT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 7000000; }, 3000));

    send("pieces 3 5");
    send("freq 21074000");
    ASSERT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 21074000; }, 3000));

    send("pieces 1");
    send("nonbcd on");
    ASSERT_TRUE(waitFor([&] { return log.contains("CAT FT817 freq not decoded :  02 10 74 0a 01\n"); }, 3000));
    send("freq 3573000");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(w->trx.catFrequency.load(), 21074000);  // non-BCD answers change nothing
    send("nonbcd off");
    ASSERT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 3573000; }, 3000));

    // Answered polls follow each other after the 20 ms pause, with one request each.
    Received r = received(readFile(simLog));
    EXPECT_TRUE(r.allRequests);
    ASSERT_GE(r.at.size(), 10u);
    double span = r.at.back() - r.at.front();
    double perPoll = span / static_cast<double>(r.at.size() - 1);
    EXPECT_GT(perPoll, 0.019);
    EXPECT_LT(perPoll, 0.1);
    EXPECT_FALSE(log.contains("TIMEOUT SERIAL CAT"));
}

TEST_F(Ft817Link, StatusReadsAndSetCommandsGoBetweenPollsAndKeepTheirPause)
{
    // As while the radio port serves: one status read after each frequency reply.
    w->trx.catReadAll.store(1);
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_TRUE(waitFor([&] {
        return w->trx.catVfoB.load() == 0 && w->trx.catSplit.load() == 0 && w->trx.catSMeter.load() == 9 &&
               w->trx.catTx.load() == 0 && w->trx.catDigMode.load() == 4 && w->trx.catMode.load() == 1;
    }, 5000));
    const uint32_t t = CatSetPost(w.get(), CAT_SET_FREQ, 7074000);
    ASSERT_TRUE(waitFor([&] { return catSetAnswer(w.get(), t) == CAT_SET_DONE; }, 5000));
    EXPECT_EQ(w->trx.catFrequency.load(), 7074000);
    ASSERT_TRUE(waitFor([&] { return received(readFile(simLog)).at.size() >= 30; }, 5000));
    setSetupCell(&setup, CELL_CATSERIAL, '0');
    joinThread(thrCatSer, nullptr);

    // Between two frequency requests a status read and a set command at most, and never
    // less than the pause between them: what goes out meanwhile takes its time from it.
    std::istringstream in(readFile(simLog));
    std::vector<double> polls;
    int between = 0, sets = 0;
    for (std::string line; std::getline(in, line);) {
        const auto p = line.find(" rx ");
        if (p == std::string::npos)
            continue;
        if (line.substr(p + 4) == "00 00 00 00 03") {
            polls.push_back(std::stod(line.substr(0, p)));
            EXPECT_LE(between, 2) << line;  // a status read, then a set command
            between = 0;
        } else {
            ++between;
            sets += line.substr(p + 4) == "00 70 74 00 01";
        }
    }
    EXPECT_EQ(sets, 1);
    ASSERT_GE(polls.size(), 10u);
    for (size_t i = 1; i < polls.size(); ++i)
        EXPECT_GE(polls[i] - polls[i - 1], 0.019) << i;
    EXPECT_LT((polls.back() - polls.front()) / static_cast<double>(polls.size() - 1), 0.1);
}

TEST_F(Ft817Link, SilentRadioIsAskedAgainAboutEveryTwoAndAHalfSeconds)
{
    send("silent on");
    LogCapture log;
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return received(readFile(simLog)).at.size() >= 3; }, 9000));
    setSetupCell(&setup, CELL_CATSERIAL, '0');
    joinThread(thrCatSer, nullptr);

    Received r = received(readFile(simLog));
    EXPECT_TRUE(r.allRequests);
    for (std::size_t i = 1; i < r.at.size(); ++i) {
        EXPECT_GT(r.at[i] - r.at[i - 1], 2.3);
        EXPECT_LT(r.at[i] - r.at[i - 1], 3.5);
    }
    std::string err = log.stderrText();
    std::size_t timeouts = 0;
    for (std::size_t p = 0; (p = err.find("<<<<<<<<<<<<<<<<<<<<TIMEOUT SERIAL CAT!!!!\n", p)) != std::string::npos; ++p)
        ++timeouts;
    EXPECT_GE(timeouts, r.at.size() - 1);
    EXPECT_LE(timeouts, r.at.size());

    // A half answer is dropped at the time-out, and the link recovers once the radio
    // answers whole frames again.
    send("silent off");
    send("half on");
    ASSERT_EQ(StartThreadCATserial(w.get()), -1);  // the run flag is still off
    setSetupCell(&setup, CELL_CATSERIAL, '1');
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(w->trx.catFrequency.load(), 0);
    send("half off");
    EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 14234560; }, 4000));
}

// The USB-serial cable pulled and plugged in again: the simulator ends (its pty hangs up)
// and a new one links a new pty at the same path. The link notices, says so once, and
// polls the new port as soon as it is there.
TEST_F(Ft817Link, APortThatHangsUpIsOpenedAgain)
{
    LogCapture log;
    ASSERT_EQ(StartThreadCATserial(w.get()), 0);
    ASSERT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 14234560; }, 3000));
    sim.stop();
    ASSERT_TRUE(waitFor([&] { return log.contains("CAT: port /dev/ZARV817 hung up or failed, reopening"); }, 3000));
    EXPECT_EQ(w->trx.catNoAnswer.load(), 1);  // the screen says the radio is gone meanwhile
    sim.start("ft817", root.path(), {"--freq", "7074000"}, simLog, OutMode::Append);
    ASSERT_TRUE(sim.ready("/dev/ZARV817", 5000));
    EXPECT_TRUE(waitFor([&] { return w->trx.catFrequency.load() == 7074000; }, 8000));
    EXPECT_TRUE(waitFor([&] { return w->trx.catNoAnswer.load() == 0; }, 3000));
    const std::string err = log.stderrText();
    std::size_t lost = 0;
    for (std::size_t p = 0; (p = err.find("hung up or failed, reopening", p)) != std::string::npos; ++p)
        ++lost;
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(w->errorState.load(), 0);  // a port that comes back is no failure to show
    EXPECT_GE(w->trx.catSerFD.load(), 0);
}

// The whole station in use mode FT-817 (bank file "!817"): the CAT thread starts with
// the other threads, polls the simulated radio, and is joined at the end. The station has
// this root to itself: its own remote port and no amplifier link (no controller here),
// so nothing that another test or a running station holds reaches it.
TEST(Ft817Station, StationInUseModeFt817PollsTheRadio)
{
    StationRig rig;
    rig.bank("!817\n"
             "40m 7000000 7200000 1 1 0 0 0.0\n"
             "20m 14000000 14350000 1 1 0 0 0.0\n");
    const int port = freeStationPort();
    ASSERT_GT(port, 0);
    rig.setting("EnableLinear: 1", "EnableLinear: 0");
    rig.setting("TcpPort: 6666", "TcpPort: " + std::to_string(port));
    const std::string simLog = rig.log("ft817");
    ASSERT_TRUE(rig.sim("ft817", {"--freq", "7074000"}));

    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says("---------------- OK works->catSerFD="));
    ASSERT_TRUE(waitFor([&] { return received(readFile(simLog)).at.size() >= 10; }, 20000))
        << rig.err() << readFile(simLog);
    EXPECT_TRUE(rig.stop());
    rig.simulator("ft817").stop();

    const std::string log = readFile(simLog);
    Received r = received(log);
    EXPECT_TRUE(r.allRequests) << log;
    EXPECT_NE(log.find("tx 00 70 74 00 01"), std::string::npos) << log;
    EXPECT_EQ(rig.err().find("TIMEOUT SERIAL CAT"), std::string::npos) << rig.err() << log;
    EXPECT_EQ(rig.err().find("CAT FT817 freq not decoded"), std::string::npos) << rig.err() << log;
}

} // namespace
