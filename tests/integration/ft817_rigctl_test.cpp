// The FT-817 simulator as Hamlib's own FT-817 driver sees it (rigctl -m 1020 from
// libhamlib-utils): every request the driver makes is answered, so each command returns
// at once with the radio's state, in DIG mode too.
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

struct Ft817Rigctl : ::testing::Test {
    TempRoot root;
    SimProcess sim;
    std::string rigctl = programPath("rigctl");

    void SetUp() override
    {
        if (rigctl.empty())
            GTEST_SKIP() << "Hamlib's rigctl is not installed (Debian package libhamlib-utils)";
        sim.start("ft817", root.path(), {"--freq", "14070000"}, root.at("/var/log/sim-ft817.log"), OutMode::Append);
        ASSERT_TRUE(sim.ready("/dev/ZARV817", 5000));
    }
    void control(const std::string& cmd) { sim.send(cmd, root.at("/tmp/control.out"), OutMode::Truncate); }
    // One rigctl command's output, which must come before the driver gives up on any
    // request: with its time-out set to ten seconds, an unanswered request costs at least
    // that, while a slow machine (ThreadSanitizer, a loaded host) stays far below five.
    std::string ask(const std::vector<std::string>& cmd)
    {
        std::vector<std::string> args{rigctl, "-m", "1020", "-r", root.at("/dev/ZARV817"), "-s", "38400",
                                      "-C", "timeout=10000"};
        args.insert(args.end(), cmd.begin(), cmd.end());
        const std::string out = root.at("/tmp/rigctl.out");
        auto t0 = std::chrono::steady_clock::now();
        int st = runTo(args, out, OutMode::Truncate);
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(st, 0) << cmd[0];
        EXPECT_LT(ms.count(), 5000) << cmd[0] << " took " << ms.count() << " ms";
        return readFile(out);
    }
};

TEST_F(Ft817Rigctl, FrequencyPttVfoAndSMeterAnswerAtOnce)
{
    EXPECT_EQ(ask({"f"}), "14070000\n");
    EXPECT_EQ(ask({"t"}), "0\n");
    EXPECT_EQ(ask({"v"}), "VFOA\n");
    EXPECT_EQ(ask({"l", "STRENGTH"}), "0\n");  // S9
    control("smeter 0");
    EXPECT_NE(ask({"l", "STRENGTH"}), "0\n");

    ask({"T", "1"});
    EXPECT_EQ(ask({"t"}), "1\n");
    ask({"T", "0"});
    EXPECT_EQ(ask({"t"}), "0\n");

    control("vfo b");
    EXPECT_EQ(ask({"v"}), "VFOB\n");
    EXPECT_EQ(ask({"f"}), "7074000\n");
    control("split on");
    EXPECT_EQ(ask({"s"}).substr(0, 2), "1\n");
}

// Each transmit meter is read from its own nibble: one meter at 0 reads 0 while every
// other meter stands at its top, and at its top it reads above 0 while the others are 0.
TEST_F(Ft817Rigctl, EachTransmitMeterReadsItsOwnValue)
{
    const char* const meters[] = {"po", "swr", "alc", "mod"};
    const struct {
        const char* meter;
        const char* level;
    } cases[] = {{"po", "RFPOWER"}, {"swr", "SWR"}, {"alc", "ALC"}};
    ask({"T", "1"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.meter);
        for (int top : {0, 1}) {
            for (const char* m : meters)
                control(std::string("meter ") + m + " " + ((m == std::string(c.meter)) == (top == 1) ? "15" : "0"));
            const double v = std::stod(ask({"l", c.level}));
            if (top)
                EXPECT_GT(v, 0.0);
            else
                EXPECT_EQ(v, 0.0);
        }
    }
    ask({"T", "0"});
}

TEST_F(Ft817Rigctl, FrequencyInDigitalMode)
{
    control("mode DIG");
    control("dig USER-U");
    EXPECT_EQ(ask({"f"}), "14070000\n");
    ask({"F", "10136000"});
    EXPECT_EQ(ask({"f"}), "10136000\n");
}

} // namespace
