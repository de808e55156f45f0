// The simulated controller: its replies, and readings that the station's own decoder
// turns back into the model's powers, SWR and temperatures.
#include "sim/ampctl.h"

#include "core/works.h"
#include "linear/decode.h"
#include "linear/link.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <memory>

using ampsim::Controller;

// The tests drive one simulated Controller by wire commands, by model control words and by setting
// its fields, then compare its replies, fault bits and readings. Some feed its status text or
// sensor counts to the station's own decoder, so both ends must agree on the format. State carries
// over from one command to the next inside a test, so the order of the calls matters: here the
// second "MT;" reads back the word set just before it, and "GS;" does the same.
TEST(AmpCtl, AnswersEveryCommandOfTheStation)
{
    Controller c;
    struct Case {
        const char* cmd;
        const char* reply;
    } cases[] = {
        {"VSM;", "VSM1.02.03;"},      {"SA3;", "SA3;"},           {"FM;", "FM000000000000;"},
        {"FA00007074000;", "FA00007074000;"}, {"MT;", "MT100010000;"}, {"MT100808000;", "MT100808000;"},
        {"MT;", "MT100808000;"},      {"FS10025;", "FS10025;"},   {"CPFFFF;", "CPFFFF;"},
        {"AT10;", "AT10;"},           {"MP1;", "MP1;"},           {"AB1;", "AB1;"},
        {"AN2;", "AN2;"},             {"TS4095409515003700;", "TS4095409515003700;"},
        {"FN1070;", "FN1070;"},       {"PS0001100000000000;", "PS0001100000000000;"},
        {"SF3000004;", "SF3000004;"}, {"MR0;", "MR0;"},           {"GM00020100;", "GM00020100;"},
        {"GS;", "GS0000000000;"},     {"GS0200000000;", "GS0200000000;"}, {"GS;", "GS0200000000;"},
        {"ER0002;", "ER000230300000000000000000000000000000;"},
        {"ER0003;", "ER0003312E303030303030303030;"},
        {"CM1.050000000;", "CM1.050000000;"}, {"CM5;", "CM?;"}, {"XX1;", "XX?;"}, {"AT21;", "AT?;"},
        // A known code with parameters of a form the controller does not take is refused.
        {"ST1;", "ST?;"},             {"SA4;", "SA?;"},           {"MT10080800G;", "MT?;"},
        {"MT2;", "MT?;"},             {"MR2;", "MR?;"},           {"SF30000ZZ;", "SF?;"},
        {"GS123;", "GS?;"},           {"ER0004;", "ER?;"},        {"CM;", "CM?;"},
        {"FN2070;", "FN?;"},          {"ST", "??;"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(c.handle(k.cmd), k.reply) << k.cmd;
    // The refused rows must leave the accepted settings alone: "AN2;" still shows as antenna 3,
    // "AT10;" as att 2, and "FN2070;" has not disturbed the 70 percent from "FN1070;".
    EXPECT_EQ(c.antenna, 3);
    EXPECT_EQ(c.att, 2);
    EXPECT_TRUE(c.standby);
    EXPECT_EQ(c.fanPercent, 70);
    EXPECT_EQ(c.freqTold, 7074000u);
    EXPECT_EQ(c.handle("MR1;"), "MR1;");
    EXPECT_EQ(c.handle("ST;"), "");  // the boot loader is silent
    // The reset ends the boot loader's silence, and bit 7 then stays set until "MR0;".
    c.reset();
    EXPECT_EQ(c.handle("ST;").size(), 37u);
    EXPECT_EQ(c.faultBits() & 0x80, 0x80);
    c.handle("MR0;");
    EXPECT_EQ(c.faultBits() & 0x80, 0);
}

TEST(AmpCtl, ControlCommandsOfTheModel)
{
    Controller c;
    EXPECT_EQ(c.control("drive 2.5"), "drive 2.500 W\n");
    EXPECT_EQ(c.control("drive -1"), "error: drive W, 0 to 1000\n");
    EXPECT_EQ(c.control("freq 7100000"), "freq 7100000 Hz\n");
    EXPECT_EQ(c.control("load 25 -10 3"), "load 25.00 -10.00 on antenna 3\n");
    EXPECT_EQ(c.control("load auto 4"), "error: antenna 1..3\n");
    EXPECT_EQ(c.control("fault 21"), "fault 21\n");
    EXPECT_EQ(c.control("fault 80"), "error: fault HEX (bits 0..6, 0 clears)\n");
    EXPECT_EQ(c.control("swr").rfind("swr ", 0), 0u);
    // The rejected "drive -1" must not have replaced the 2.5 W set before it.
    EXPECT_EQ(c.control("state").rfind("freq 7100000 drive 2.500 att 0", 0), 0u);
    EXPECT_EQ(c.control("reset"), "reset: controller restarted, fault bit 7 until MR0\n");
    EXPECT_EQ(c.control("silent on"), "") << "a word of the wire, not of the model";
    EXPECT_EQ(c.control(""), "");
}

TEST(AmpCtl, StatusFrameDecodesToTheModelsReadings)
{
    // This flag is shared by the whole test program, so it is put back at the end.
    linPausesOff.store(true);
    LogCapture quiet;
    auto w = std::make_unique<works>();
    Controller c;
    c.driveW = 1.0;
    c.loadFixed[0] = true;
    // Against 50 ohms the reflection is (100 - 50) / (100 + 50) = 1/3, and (1 + 1/3) / (1 - 1/3)
    // gives SWR 2.
    c.load[0] = {100, 0};  // SWR 2 in bypass
    c.heatsinkC = c.boardC = 45;
    const std::string st = c.statusText();
    handleLinearReply(w.get(), st.c_str(), static_cast<int>(st.size()) + 2);
    const Controller::Reading r = c.reading();
    EXPECT_NEAR(w->meas.pwrFwd.load(), r.pFwd, 0.05);
    EXPECT_NEAR(w->meas.pwrRefl.load(), r.pRefl, 0.05);
    EXPECT_NEAR(w->meas.swr.load(), 2.0, 0.02);
    EXPECT_NEAR(w->meas.pwrIn.load(), 1.0, 0.01);
    EXPECT_NEAR(w->meas.tempHeatsink.load(), 45, 0.1);
    // The raw count is scaled to amperes with 4096 counts as 14.05 A, so 2048 would be 7.025 A.
    EXPECT_NEAR(w->meas.rawCurrent.load() / 4096.0 * 14.05, r.amps, 0.01);
    linPausesOff.store(false);
}

TEST(AmpCtl, NtcCountsInvertTheStationsTable)
{
    // Steps of 2.5 are exact in binary, so the loop does reach 80.
    for (double t = -10; t <= 80; t += 2.5)
        EXPECT_NEAR(CalcolaTemp(ampsim::countsForTemp(t)), t, 0.05) << t;
}

TEST(AmpCtl, ThresholdsSetFaultBitsAndHeatFollowsThePower)
{
    Controller c;
    c.driveW = 2;
    EXPECT_EQ(c.faultBits(), 0);
    c.handle("TS0100010001000100;");
    EXPECT_EQ(c.faultBits(), 0x01 | 0x02 | 0x04 | 0x20);
    c.handle("TS4095409515003700;");
    c.injectedFaults = 0x40;
    // Raising the thresholds clears the four earlier bits, so they follow the present readings and
    // only the injected one remains.
    EXPECT_EQ(c.faultBits(), 0x40);

    c.advance(120);
    const double hot = c.heatsinkC;
    EXPECT_GT(hot, 40);
    c.driveW = 0;
    c.fanPercent = 100;
    c.advance(600);
    EXPECT_LT(c.heatsinkC, hot - 10);
    EXPECT_GT(c.heatsinkC, ampsim::kAmbientC);
}
