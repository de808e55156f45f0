// Wire bytes of every command, the retry rule, frame assembly and its CRC check.
#include "alarms/alarms.h"
#include "core/works.h"
#include "linear/crc.h"
#include "linear/link.h"
#include "platform/log.h"
#include "support/record.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

namespace {
// The link's port replaced by a pipe whose other end the test reads.
struct WireFixture : ::testing::Test {
    // Declared before the pipe, so it outlives it: members are destroyed in reverse order.
    std::unique_ptr<works> w = std::make_unique<works>();
    LinkPipe pipe;
    LogCapture cap;

    // If attaching fails, the fatal assertion makes gtest skip the test body but still run
    // TearDown.
    void SetUp() override
    {
        ASSERT_TRUE(pipe.attach(w.get()));
        // The CM command prints this factor, so it is pinned to make that frame predictable.
        w->link.powerMultiplier.store(1.0);
    }
    void TearDown() override { pipe.detach(); }
    // Reading consumes the bytes, so each comparison sees just the frame sent since the previous
    // call.
    std::string wire() { return pipe.wire(); }
    static std::string framed(const std::string& text) { return framedCommand(text); }
};
} // namespace

TEST_F(WireFixture, StatusPollAndFrequencyFrames)
{
    // The expected bytes are spelled out here instead of built by framed(): the CRC of "ST;" is
    // 0x4D and goes out in front of the text as lower-case hex.
    EXPECT_EQ(sendLinearCmd(w.get(), LIN_ST), 0);
    EXPECT_EQ(wire(), "4dST;");
    // The frequency is zero-padded to eleven digits, so 7074000 becomes 00007074000.
    w->frequency.store(7074000);
    sendLinearCmd(w.get(), LIN_FA);
    EXPECT_EQ(wire(), framed("FA00007074000;"));
    // A sent command leaves the link waiting and records its prefix and code, which reply matching
    // and the retry rule rely on.
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_WAIT);
    EXPECT_STREQ(w->link.expectPrefix, "FA");
    EXPECT_EQ(w->link.lastCmd, LIN_FA);
}

TEST_F(WireFixture, EveryCommandCodeOnTheWire)
{
    // Indices count from zero but the wire counts from one: antenna index 1 goes out as AN2.
    w->cfg.antennaIdx.store(1);
    w->tuner.tuneWord.store(0x00808000);
    w->cfg.freqSensIn.store(1);
    // The period is sent in tens, in four digits: 250 becomes 0025 after the leading 1 of FS10025.
    w->cfg.freqPeriodTime.store(250);
    // Attenuator steps travel as two binary digits: 2 gives AT10, and the tuning step 1 gives
    // AT01.
    w->cfg.attIdx.store(2);
    w->cfg.attTuneIdx.store(1);
    w->meas.antennaPort.store(2);
    // Four distinct-width-safe values: each threshold takes exactly four digits with no separator,
    // so 4095, 4095, 1500, 3700 join into TS4095409515003700.
    const int ts[4] = {4095, 4095, 1500, 3700};
    for (int i = 0; i < 4; ++i)
        w->link.tsThresholds[i].store(ts[i]);
    // Small values show the zero padding: 1, 1000, 0, 0 become 0001 1000 0000 0000 on the wire.
    const int ps[4] = {1, 1000, 0, 0};
    for (int i = 0; i < 4; ++i)
        w->link.psPar[i].store(ps[i]);
    w->thermal.fanPercent.store(100);
    w->thermal.cpuFanWanted.store(70);
    w->station.rxFilterMask.store(0x04);
    w->link.gmPar1.store(2);
    w->link.gmPar2.store(100);
    // Ten characters are copied without a terminating NUL. The second one is replaced from the use
    // mode when the settings are sent, so mode 0 turns ten zeros into GS0200000000.
    std::memcpy(w->link.genSettings, "0000000000", 10);
    w->station.modeWorkIdx.store(0);
    w->link.powerMultiplier.store(1.0);

    // MR1 is left out of this table because it ends in LIN_UPDATE, not LIN_WAIT, and has its own
    // test below.
    struct Case {
        int code;
        const char* text;
        // Kept apart from the text because the expected reply prefix can differ from the command's
        // own letters: code 12 sends FS and expects SF.
        const char* prefix;
    } cases[] = {
        {0, "VSM;", "VS"},           {1, "ST;", "ST"},          {7, "SA2;", "SA"},
        {8, "FM;", "FM"},            {10, "MT;", "MT"},         {11, "MT100808000;", "MT"},
        {12, "FS10025;", "SF"},      {13, "CPFFFF;", "CP"},     {14, "AT10;", "AT"},
        {15, "AT01;", "AT"},         {16, "AT11;", "AT"},       {17, "MP0;", "MP"},
        {18, "MP1;", "MP"},          {19, "AB0;", "AB"},        {20, "AB1;", "AB"},
        {21, "AN2;", "AN"},          {22, "TS4095409515003700;", "TS"},
        {23, "FN1100;", "FN"},       {24, "PS0001100000000000;", "PS"},
        {28, "SF3000004;", "SF"},    {32, "MR0;", "MR"},        {33, "GM00020100;", "GM"},
        {34, "GS;", "GS"},           {35, "GS0200000000;", "GS"},
        {36, "ER0000;", "ER"},       {37, "ER0001;", "ER"},     {38, "ER0002;", "ER"},
        {41, "FN1070;", "FN"},       {42, "CM1.000000000;", "CM"}, {43, "ER0003;", "ER"},
    };
    for (const Case& c : cases) {
        // Presetting the state to the code itself makes the later LIN_WAIT check prove that
        // sending changed it.
        w->link.linearProcessStatus.store(c.code);
        EXPECT_EQ(sendLinearCmd(w.get(), c.code), 0) << c.code;
        EXPECT_EQ(wire(), framed(c.text)) << c.code;
        EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_WAIT) << c.code;
        EXPECT_STREQ(w->link.expectPrefix, c.prefix) << c.code;
        EXPECT_EQ(w->link.lastCmd, c.code);
    }
    // Side effects: bypass bit of the tune word, standby selection, fan bookkeeping.
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);
    EXPECT_EQ(w->station.attIdx2.load(), 4);
    // Codes 23 and 41 both send a fan speed, 100 and then 70; the table runs in order, so the
    // later one remains.
    EXPECT_EQ(w->thermal.fanLastSent.load(), 70);
    // The echo lines.
    const std::string err = cap.stderrText();
    // These are substring searches, so further output does not fail the test, but the wording and
    // spacing of each listed line must stay exact.
    for (const char* line : {">> AT10;\n", ">> AB0;\n", ">> AB1;\n", ">> AN2;\n", ">> FN1100;\n",
                             ">> PS0001100000000000;\n", ">> SF3000004;\n", ">> GM00020100;\n",
                             ">>r: GS;\n", ">>CPU FN1070;\n",
                             "--------------------------------------------- MOLTIPLICATORE CM1.000000000; \n"})
        EXPECT_NE(err.find(line), std::string::npos) << line;
}

TEST_F(WireFixture, GeneralSettingsFollowTheUseMode)
{
    // The stored second digit is 2, yet use mode 1 must send 0 there: the current mode wins over
    // the stored text.
    std::memcpy(w->link.genSettings, "0200000000", 10);
    w->station.modeWorkIdx.store(1);
    sendLinearCmd(w.get(), LIN_GS_SET);
    EXPECT_EQ(wire(), framed("GS0000000000;"));
}

TEST_F(WireFixture, TuneWordWithBypassBitAndFirmwareHandOver)
{
    // Sending the word also refreshes atuBypass from it. This word yields 1, while 0x00808000 in
    // the table above yields 0.
    w->tuner.tuneWord.store(0x00292AAA);
    sendLinearCmd(w.get(), LIN_MT_SEND);
    EXPECT_EQ(wire(), framed("MT100292AAA;"));
    EXPECT_EQ(w->tuner.atuBypass.load(), 1);

    sendLinearCmd(w.get(), LIN_MR1);
    EXPECT_EQ(wire(), framed("MR1;"));
    // After MR1 the link does not wait for a reply; it moves to the update state.
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_UPDATE);
    // Masking with 4 tests one flag and leaves the other service flags free to hold anything.
    EXPECT_EQ(w->ui.serviceFlags.load() & 4, 4);
    EXPECT_EQ(w->ui.menuState.load(), 0);
}

TEST_F(WireFixture, CodeWithoutCommandFallsBackToStatus)
{
    // With nothing written there is no reply to wait for, so the state must return to the status
    // poll or the link would stall.
    sendLinearCmd(w.get(), 99);
    EXPECT_EQ(wire(), "");
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_ST);
}

TEST_F(WireFixture, WriteToAClosedPortFails)
{
    EXPECT_EQ(writeLinearPort(-1, "ST;", 3, w.get()), -1);
    // A valid descriptor opened for reading makes write() itself fail, a different path from the
    // -1 descriptor above.
    int ro = ::open("/dev/null", O_RDONLY);
    EXPECT_EQ(writeLinearPort(ro, "ST;", 3, w.get()), -1);
    ::close(ro);
}

TEST(Retry, FourFailuresThenStatusAndTheCommAlarm)
{
    LogCapture cap;
    auto w = std::make_unique<works>();
    initAlarmCatalogue(w.get());
    // Records FA as the last command without sending it, since that record is what a retry
    // repeats.
    LastCmdSent(w.get(), 'F', 'A', LIN_FA);
    // The first three failures put the same command back in the state and raise no alarm.
    for (int i = 1; i <= 3; ++i) {
        GestRetrayCMD(w.get());
        EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_FA);
        EXPECT_EQ(w->link.retryCount.load(), i);
    }
    EXPECT_EQ(ExistError(w.get(), ALARM_COMM), 0);
    // The fourth failure gives up: the state returns to the status poll and the retry count
    // restarts at 0, while the total keeps all 4.
    GestRetrayCMD(w.get());
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_ST);
    EXPECT_EQ(w->link.retryCount.load(), 0);
    EXPECT_EQ(w->link.retryTotal.load(), 4);
    EXPECT_EQ(w->link.retryStops.load(), 1);
    EXPECT_EQ(ExistError(w.get(), ALARM_COMM), 1);
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 2000);
    EXPECT_STREQ(copyAlarmDescriptor(w.get(), ALARM_COMM).line2, "Err FA");
    const std::string err = cap.stderrText();
    EXPECT_NE(err.find("--------------------------------------- ERROR LINEAR: RETRAY FA (1 , 1)\n"), std::string::npos);
    EXPECT_NE(err.find("--------------------------------------- ERROR LINEAR: RETRAY FA (3 , 3)\n"), std::string::npos);
    EXPECT_NE(err.find("---------------------------------------STOP RETRAY!! FA (4, 3) Restart da ST (Timer: 2000)\n"),
              std::string::npos);

    // While the hold-off runs the alarm is not raised again.
    DeleteErrore(w.get(), ALARM_COMM);
    // A value other than 2000 shows that a running hold-off is neither restarted nor overwritten.
    w->alarm.commAlarmHold.store(500);
    // Three failures are preset so that a single call reaches the stop.
    w->link.retryCount.store(3);
    GestRetrayCMD(w.get());
    EXPECT_EQ(ExistError(w.get(), ALARM_COMM), 0);
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 500);
}

TEST(NextCommand, FlushTakesQueuedCodesThenEnds)
{
    LogCapture cap;
    auto w = std::make_unique<works>();
    IncPNTIn_CMDLinear(LIN_MP0, w.get());
    IncPNTIn_CMDLinear(LIN_AB0, w.get());
    // While flushing, each answered command is followed directly by the next queued code instead
    // of the LIN_ST passed in.
    w->link.cmdFlush.store(1);
    w->alarm.errCmdPhase.store(1);
    // A leftover count must be cleared when moving on, or the next command would start with fewer
    // retries.
    w->link.retryCount.store(2);
    NextCmdPriority(w.get(), LIN_ST);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_MP0);
    EXPECT_EQ(w->link.retryCount.load(), 0);
    NextCmdPriority(w.get(), LIN_ST);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_AB0);
    // The third call finds the ring empty: it falls back to the code passed in, ends the flush and
    // moves the error phase from 1 to 2.
    NextCmdPriority(w.get(), LIN_ST);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_ST);
    EXPECT_EQ(w->link.cmdFlush.load(), 0);
    EXPECT_EQ(w->alarm.errCmdPhase.load(), 2);
    EXPECT_EQ(cap.stderrText(), "cmd ext: 17\ncmd ext: 19\n>>> ERRORI: Send All CMD for Error\n");

    // Without a flush a queued code waits for the next status reply.
    IncPNTIn_CMDLinear(LIN_MP1, w.get());
    NextCmdPriority(w.get(), LIN_ST);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_ST);
    // The code is still in the ring, so it was deferred and not dropped.
    EXPECT_EQ(cmdQueuePending(w.get()), 1);
}

TEST(Frames, AssemblyCrcCheckAndOverlongFrames)
{
    LogCapture cap;
    LinFrame f;
    const std::string good = "4DST;";
    // Summing the results proves that one character alone, the closing ';', completes the frame.
    int done = 0;
    for (char c : good)
        done += linFrameAdd(f, c);
    EXPECT_EQ(done, 1);
    EXPECT_STREQ(f.buf, "4DST;");
    EXPECT_EQ(linFrameCheck(f), 1);

    LinFrame bad;
    for (char c : std::string("00ST;"))
        linFrameAdd(bad, c);
    EXPECT_EQ(linFrameCheck(bad), 0);
    // The log line gives the computed CRC first, then the frame as received.
    EXPECT_TRUE(cap.contains("**** CHK ERROR!! 4D 00ST;\n"));

    // A lone ';' has no room for the two CRC characters, and gets -1 to tell it from the 0 of a
    // mismatch.
    LinFrame shortOne;
    linFrameAdd(shortOne, ';');
    EXPECT_EQ(linFrameCheck(shortOne), -1);

    // 600 bytes without ';': the buffer restarts at 500 and the tail forms the frame.
    LinFrame longOne;
    for (int i = 0; i < 600; ++i)
        EXPECT_EQ(linFrameAdd(longOne, 'x'), 0);
    EXPECT_TRUE(cap.contains("<<<<<<<<<<<<<<<<<<<<ERROR COUNTER LINEAR (CounterLinear)\n"));
    // 600 - 500 = 100 bytes remain after the restart; the ';' below makes 101.
    EXPECT_EQ(longOne.CounterLinear, 100);
    EXPECT_EQ(linFrameAdd(longOne, ';'), 1);
    EXPECT_EQ(longOne.CounterLinear, 101);
}

TEST(OpenPort, FailuresSetTheLinkErrorWithTheStationsTexts)
{
    TempRoot root;
    LogCapture cap;
    Kovasetup setup{};
    // Twelve characters without the NUL; the zero-initialised setup supplies the terminator.
    std::memcpy(&setup.cell[CELL_LIN_PORT], "/dev/ttyAMA0", 12);
    auto w = std::make_unique<works>();
    w->setup = &setup;
    EXPECT_EQ(OpenLinear(w.get()), -1);
    EXPECT_EQ(w->errorState.load(), 1);
    EXPECT_EQ(w->errorText.str(), "Linear: Unable to open device /dev/ttyAMA0");
    EXPECT_EQ(cap.syslogLines(), (std::vector<std::string>{"Init Linear Port /dev/ttyAMA0",
                                                           "Unable to open device /dev/ttyAMA0"}));

    // Something that opens but is no terminal.
    writeFile(root.at("/dev/ttyAMA0"), "");
    // Reset so that the 1 checked below must come from the second attempt.
    w->errorState.store(-1);
    EXPECT_EQ(OpenLinear(w.get()), -1);
    EXPECT_EQ(w->errorState.load(), 1);
    EXPECT_EQ(w->errorText.str(), "Linear: Unable to set comm port /dev/ttyAMA0");
    EXPECT_TRUE(cap.contains("Unable to set comm port /dev/ttyAMA0\n"));
    EXPECT_EQ(w->link.linFD.load(), -1);
}

TEST(ReplyMatching, AReplyAnswersOnlyTheCommandItRepeats)
{
    auto w = std::make_unique<works>();
    const struct {
        int sent;
        // The CRC characters can be dummies because matching does not check them; linFrameCheck
        // does that.
        const char* frame;  // as received, CRC characters first
        LinFrameMatch match;
    } cases[] = {
        {LIN_ST, "xxST0000000000000000204820480000000000;", LinFrameMatch::Answers},
        {LIN_FM, "xxFM100007074000;", LinFrameMatch::Answers},
        {LIN_FM, "xxST0000000000000000204820480000000000;", LinFrameMatch::Other},  // an earlier poll's
        {LIN_ST, "xxFM100007074000;", LinFrameMatch::Other},
        {LIN_FA, "xxFA?;", LinFrameMatch::Answers},  // a refusal of the command sent
        {LIN_AT, "xxAT01;", LinFrameMatch::Answers},
        {LIN_AT_PROT, "xxAT11;", LinFrameMatch::Answers},
        {LIN_ST, "xxSE1;", LinFrameMatch::Answers},  // sent unasked in service mode
        {LIN_ST, "xx\x93q;", LinFrameMatch::Unknown},
        {LIN_ST, "xx;", LinFrameMatch::Answers},     // too short: the decoder waits on
    };
    for (const auto& c : cases) {
        LinFrame f;
        for (const char* p = c.frame; *p; ++p)
            linFrameAdd(f, *p);
        // Just the last code is set, not expectPrefix, so the match has to be derived from the
        // code.
        w->link.lastCmd = c.sent;
        EXPECT_EQ(linFrameAnswers(w.get(), f), c.match) << c.frame << " after code " << c.sent;
    }
}
