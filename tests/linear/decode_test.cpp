// Reply decoding: the status frame's arithmetic, its alarms and next command, the other
// replies, the memory pages, and the helpers.
#include "alarms/alarms.h"
#include "core/globals.h"
#include "core/works.h"
#include "linear/commands.h"
#include "linear/decode.h"
#include "linear/link.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "support/record.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

namespace {
// Raw values of one status frame. The defaults describe a quiet amplifier: no power, no faults,
// and 2048 on both sensors, which is about 25 degrees.
struct Status {
    int s1 = 0, s2 = 0, in = 0, fwd = 0, refl = 0, cur = 0, tb = 2048, th = 2048, faults = 0, peak = 0;
};

// Writes the frame by position: two hex digits, six four-digit counts, the faults, two fixed zeros
// and the peak. The fault digits go low half first, so 0x12 is sent as "21". The state values must
// fit one hex digit and the counts 0 to 9999, or the later fields shift.
std::string statusText(const Status& s)
{
    char t[64];
    std::snprintf(t, sizeof t, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X00%04d;", s.s1, s.s2, s.in, s.fwd,
                  s.refl, s.cur, s.tb, s.th, s.faults & 0xF, (s.faults >> 4) & 0xF, s.peak);
    return t;
}

struct DecodeFixture : DecoderRecord {
    void SetUp() override
    {
        // The base SetUp goes first because the record it prepares is used on the next line. 14.07
        // MHz lies between the two rows that useRows installs.
        DecoderRecord::SetUp();
        w->frequency.store(14070000);
    }
    // Installs one calibration row in force from 1 MHz. The second row, at 60 MHz with zero
    // coefficients, marks where the first one ends.
    void useRows(float kFwd, float kRefl, float kIn, float kCouple)
    {
        CalRow r{};
        r.start = 1000000;
        r.kFwd = kFwd, r.kRefl = kRefl, r.kIn = kIn, r.kCouple = kCouple;
        CalRow end{};
        end.start = 60000000;
        w->station.calRows = {r, end};
        w->station.calRowCount = 2;
    }
};
} // namespace

TEST(DecodeHelpers, CharToIntAndSupplyVoltage)
{
    // The rejected characters include the direct neighbours of the valid ranges: "/" and ":"
    // around the digits, "@" and "G" around the capitals, and "g" after "f".
    const char in[] = "09AFaf/:G@g";
    const int out[] = {0, 9, 10, 15, 10, 15, -1, -1, -1, -1, -1};
    for (size_t i = 0; i < sizeof out / sizeof out[0]; ++i)
        EXPECT_EQ(charToInt(in[i]), out[i]) << in[i];
    auto w = std::make_unique<works>();
    // The variant is stored as a character, not a number. For 200 counts, '1' gives about 50.04
    // and '0' about 16.97.
    w->id.hwVariant.store('1');
    EXPECT_NEAR(CalvTensVadcAmp(w.get(), 200), 200 * 3.3 * 348 / 255 / 18, 1e-9);
    w->id.hwVariant.store('0');
    EXPECT_NEAR(CalvTensVadcAmp(w.get(), 200), 200 * 3.3 * 118 / 255 / 18, 1e-9);
}

TEST(DecodeHelpers, TemperatureTable)
{
    struct Case {
        int raw;
        double celsius;
    } cases[] = {
        {2048, 24.99}, {3000, 3.57}, {1000, 53.28},
        // Beyond the old -10..80 window the table still reads: an overheated heatsink
        // reads hotter than 80 degrees, so a set point of 80 can be passed.
        {351, 90.06}, {3900, -31.46},
        // Past the table's ends: its end points.
        {4094, -40}, {4095, -40}, {9999, -40}, {100, 125}, {0, 125}, {-5, 125},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(CalcolaTemp(c.raw), c.celsius, 0.05) << c.raw;
    for (int raw : {-1, 0, 4095, 5000})
        EXPECT_TRUE(tempSensorFault(raw)) << raw;
    for (int raw : {1, 2048, 4094})
        EXPECT_FALSE(tempSensorFault(raw)) << raw;
}

TEST_F(DecodeFixture, CoefficientsFromDefaultsOrCalibrationRows)
{
    EXPECT_DOUBLE_EQ(SearchK(w.get(), 0), 5.156579e-6);
    EXPECT_DOUBLE_EQ(SearchK(w.get(), 1), 3.3262754e-6);
    EXPECT_DOUBLE_EQ(SearchK(w.get(), 2), 5.5078103e-6);
    EXPECT_DOUBLE_EQ(SearchK(w.get(), 3), -0.007);
    useRows(1e-4f, 2e-4f, 3e-4f, -0.01f);
    EXPECT_FLOAT_EQ(SearchK(w.get(), 1), 2e-4f);
    EXPECT_FLOAT_EQ(SearchK(w.get(), 3), -0.01f);
    w->frequency.store(500000);  // below every row: the first row's
    EXPECT_FLOAT_EQ(SearchK(w.get(), 0), 1e-4f);
}

TEST_F(DecodeFixture, CoefficientsAtBetweenAndOutsideTheRows)
{
    // Rows from 1.8, 7 and 14 MHz; the row from 30 MHz only closes the one before it.
    auto row = [](uint32_t start, float kFwd) {
        CalRow r{};
        r.start = start, r.kFwd = kFwd;
        return r;
    };
    w->station.calRows = {row(1800000, 1e-4f), row(7000000, 2e-4f), row(14000000, 3e-4f), row(30000000, 9e-4f)};
    w->station.calRowCount = 4;
    const struct {
        int32_t f;
        float kFwd;
    } cases[] = {
        {1800000, 1e-4f},  {6999999, 1e-4f}, {7000000, 2e-4f}, {14070000, 3e-4f},
        {0, 1e-4f},        {1000000, 1e-4f},  // below the table, or no frequency yet
        {30000000, 3e-4f}, {54000000, 3e-4f},  // above: the last row that selects
    };
    for (const auto& c : cases) {
        w->frequency.store(c.f);
        EXPECT_FLOAT_EQ(SearchK(w.get(), 0), c.kFwd) << c.f;
    }
    // A single row selects no frequency of its own, yet it is the nearest for every one.
    w->station.calRows.resize(1);
    w->station.calRowCount = 1;
    w->frequency.store(14070000);
    EXPECT_FLOAT_EQ(SearchK(w.get(), 0), 1e-4f);

    // 5 W of drive outside the table reads as watts, not megawatts.
    w->station.calRows = {row(1800000, 5.156579e-6f), row(30000000, 0)};
    w->station.calRowCount = 2;
    w->frequency.store(0);
    Status s;
    s.fwd = 985;
    decode(statusText(s));
    EXPECT_NEAR(w->meas.pwrFwd.load(), 5.0, 0.05);
}

TEST_F(DecodeFixture, StatusPowersAndSwr)
{
    // Power is k times the count squared: 1000 counts at 1e-4 give 100 W and 333 give 11.089 W.
    // Their ratio has a root of 0.333, and 1.333 / 0.667 gives an SWR of 2. An SWR of 100 is the
    // ceiling for a reflection as large as the forward power, and 0 stands for no usable reading.
    struct Case {
        bool rows;
        int in, fwd, refl;
        double pwrIn, pwrFwd, pwrRefl, swr;
    } cases[] = {
        // Default coefficients: 3000 counts forward is 46.4 W; 300 reflected is swamped
        // by the directivity correction and clamps to 0, so the SWR is 1.
        {false, 0, 3000, 300, 0, 46.409, 0, 1.0},
        {false, 1000, 0, 0, 5.5078, 0, 0, 0},
        // With a row k = 1e-4: 100 W forward, 11.09 W reflected, SWR 2.
        {true, 0, 1000, 333, 0, 100, 11.089, 2.0},
        {true, 0, 1000, 1000, 0, 100, 100, 100},  // rho exactly 1
        {true, 0, 500, 600, 0, 25, 36, 100},      // reflected above forward
        {true, 0, 50, 80, 0, 0.25, 0.64, 100},    // no forward power, reflected present
        {true, 0, 50, 50, 0, 0.25, 0.25, 0},      // too little of either
    };
    for (const Case& c : cases) {
        // The rows stay installed for the following cases, so those on default coefficients must
        // come first. The coupling is 0 here, which removes the directivity correction from the
        // reflected power.
        if (c.rows)
            useRows(1e-4f, 1e-4f, 1e-4f, 0);
        Status s;
        s.in = c.in, s.fwd = c.fwd, s.refl = c.refl;
        decode(statusText(s));
        EXPECT_NEAR(w->meas.pwrIn.load(), c.pwrIn, 0.01) << c.fwd;
        EXPECT_NEAR(w->meas.pwrFwd.load(), c.pwrFwd, 0.01) << c.fwd;
        EXPECT_NEAR(w->meas.pwrRefl.load(), c.pwrRefl, 0.01) << c.refl;
        EXPECT_NEAR(w->meas.swr.load(), c.swr, 0.01) << c.fwd << "/" << c.refl;
        EXPECT_EQ(w->meas.rawFwd.load(), c.fwd);
        EXPECT_EQ(w->meas.rawRefl.load(), c.refl);
    }
}

TEST_F(DecodeFixture, StatusTemperaturesSmoothedCurrentAndPeak)
{
    Status s;
    s.tb = 2048, s.th = 3900, s.cur = 1234;
    decode(statusText(s));
    EXPECT_NEAR(w->meas.tempBoard.load(), 24.99, 0.05);
    EXPECT_NEAR(w->meas.tempHeatsink.load(), -31.46, 0.05);
    EXPECT_EQ(w->meas.rawCurrent.load(), 1234);
    s.tb = 351;  // 90 degrees
    decode(statusText(s));
    EXPECT_NEAR(w->meas.tempBoard.load(), (9 * 24.99 + 90.06) / 10, 0.05);

    // The peak field counts only when enabled, and is capped by the model's power.
    s.peak = 4000;
    decode(statusText(s));
    EXPECT_EQ(w->meas.pwrFwdPeak.load(), 0);
    w->cfg.pwrPeakEnable.store(1);
    decode(statusText(s));
    EXPECT_NEAR(w->meas.pwrFwdPeak.load(), 70, 1e-9);
    w->id.hwVariant.store('1');
    s.peak = 3000;
    decode(statusText(s));
    EXPECT_NEAR(w->meas.pwrFwdPeak.load(), 46.409, 0.01);
}

TEST_F(DecodeFixture, StatusFaultsRaiseAndClearAlarms)
{
    w->alarm.alarmsMuted.store(0);
    Status s;
    s.faults = 0x12;  // REFL and FILTER TX: the highest names the alarm
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_AMP_FAULT), 1);
    EXPECT_STREQ(copyAlarmDescriptor(w.get(), ALARM_AMP_FAULT).line2, "FILTER TX");
    EXPECT_EQ(w->meas.ampFaults.load(), 0x12);

    s.faults = 0;
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_AMP_FAULT), 0);

    s.faults = 0x41;  // bit 6 wins over the named faults
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_BAND_STBY), 1);
    EXPECT_EQ(ExistError(w.get(), ALARM_AMP_FAULT), 0);

    s.faults = 0;
    s.s2 = 0x02;  // SWR fault
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_HI_SWR), 1);
    s.s2 = 0;
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_HI_SWR), 0);

    // Input overdrive only on antenna port 1 outside tuning.
    s.faults = 0x20;
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_PWR_IN), 0);
    w->meas.antennaPort.store(1);
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_PWR_IN), 1);

    // Controller reset: once, after it answered "MR0".
    s.faults = 0x80;
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_MICRO_RESET), 0);
    decode("MR0;");
    EXPECT_EQ(w->link.microResetFlags.load(), 1);
    decode(statusText(s));
    EXPECT_EQ(ExistError(w.get(), ALARM_MICRO_RESET), 1);
    EXPECT_EQ(w->link.microResetFlags.load(), 3);
    EXPECT_TRUE(cap.contains("Add Err RESET MICRO\n"));
}

TEST_F(DecodeFixture, StatusBypassAndAttenuatorFollowUp)
{
    Status s;
    // Bit 3 of the second state digit is the bypass, and standby follows it in both directions.
    s.s2 = 0x08;
    decode(statusText(s));
    EXPECT_EQ(w->meas.standby.load(), 1);
    EXPECT_TRUE(cap.contains("--------------- AMPL ERRORE : bypass on ST"));
    s.s2 = 0;
    decode(statusText(s));
    EXPECT_EQ(w->meas.standby.load(), 0);

    // The controller reports both pads in while the station believes none.
    s.s1 = 0x0C;
    decode(statusText(s));
    // Both indexes must take the controller's state together, or the station would go on working
    // with two different attenuator settings.
    EXPECT_EQ(w->cfg.attIdx.load(), 3);
    EXPECT_EQ(w->station.attIdx2.load(), 3);
    EXPECT_TRUE(cap.contains("STATE DA ERRORE : attenuatore 3dB=on 2dB=on\n"));
    // Not while an attenuator command is still on its way (reported differs).
    w->meas.attReported.store(1);
    // This frame shows one pad alone. If it were adopted, the index would leave 3 and undo a
    // setting that is still being carried out.
    s.s1 = 0x04;
    decode(statusText(s));
    EXPECT_EQ(w->cfg.attIdx.load(), 3);
}

TEST_F(DecodeFixture, StatusChoosesTheNextCommand)
{
    const std::string st = statusText(Status{});
    decode(st);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_FM);
    IncPNTIn_CMDLinear(LIN_SA, w.get());
    decode(st);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_SA);
    EXPECT_TRUE(cmdQueueEmpty(w.get()));
    struct Case {
        int running, next, after;
    } cases[] = {{1, LIN_MT_SEND, 1}, {2, LIN_CP, 1}, {3, LIN_ST, 1}};
    for (const Case& c : cases) {
        w->tuner.autoTuneRunning.store(c.running);
        decode(st);
        EXPECT_EQ(w->link.linearProcessStatus.load(), c.next) << c.running;
        EXPECT_EQ(w->tuner.autoTuneRunning.load(), c.after);
    }
}

// Band following queues its commands when it sees a status reply; one queued during the
// pause after that reply takes the very next slot, not the one a status cycle later.
TEST_F(DecodeFixture, ACommandQueuedDuringThePauseAfterAStatusGoesNext)
{
    clk::ManualClock clock(true);
    clock.onSleep = [this](int ms) {
        if (ms == 10)
            IncPNTIn_CMDLinear(LIN_SA, w.get());
    };
    linPausesOff.store(false);
    decode(statusText(Status{}));
    linPausesOff.store(true);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_SA);
    EXPECT_TRUE(cmdQueueEmpty(w.get()));
}

TEST_F(DecodeFixture, OtherReplies)
{
    decode("VSM1.02.03;");
    EXPECT_EQ(w->id.fwVersion.get(), "1.02.03");
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_ST);
    // The reply counts antennas from 1 and the index from 0, so "SA3;" gives 2.
    decode("SA3;");
    EXPECT_EQ(w->cfg.antennaIdx.load(), 2);
    decode("SA7;");  // no such antenna: kept
    EXPECT_EQ(w->cfg.antennaIdx.load(), 2);
    decode("FM00007074000;");
    EXPECT_EQ(w->meas.measuredFreq.load(), 7074000);
    // A measured frequency of zero means no measurement, and the last good value is kept.
    decode("FM00000000000;");
    EXPECT_EQ(w->meas.measuredFreq.load(), 7074000);
    w->alarm.alarmsMuted.store(1);
    decode("CP;");
    EXPECT_EQ(w->alarm.alarmsMuted.load(), 0);
    // The digits "10" are read as 2, not as ten.
    decode("AT10;");
    EXPECT_EQ(w->meas.attReported.load(), 2);
    EXPECT_TRUE(cap.contains("ATTENUATORE SET: 2 (0)\n"));
    decode("AB1;");
    EXPECT_EQ(w->meas.standby.load(), 1);
    EXPECT_TRUE(cap.contains(">> ByPass Ampl: AB1;\n"));
    decode("AN2;");
    EXPECT_EQ(w->meas.antennaPort.load(), 2);
    EXPECT_EQ(w->tuner.manualTxFlags.load(), 0);
    // With 0x10 already set, the antenna reply adds 0x20 and makes 0x30. With no flag set, the
    // reply before it left the flags at 0.
    w->tuner.manualTxFlags.store(0x10);
    decode("AN1;");
    EXPECT_EQ(w->tuner.manualTxFlags.load(), 0x30);
    decode("GS0102030405;");
    EXPECT_STREQ(w->link.genSettings, "0102030405");
    decode("GS01;");  // cut short: the settings stay
    EXPECT_STREQ(w->link.genSettings, "0102030405");
    EXPECT_TRUE(cap.contains("ERRORE!! Impostazioni Generali\n"));
    for (const char* ack : {"FA00007074000;", "FS10001;", "MP0;", "TS4095409515003700;", "MT;", "FN1100;",
                            "PS0001100000000000;", "SF3000004;", "SE1;", "GM00020100;", "CM1.000000000;"}) {
        // Set to 1 before each reply, so that 0 afterwards proves this reply cleared it and not
        // the previous one.
        w->link.retryCount.store(1);
        decode(ack);
        EXPECT_EQ(w->link.retryCount.load(), 0) << ack;
        EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_ST) << ack;
    }
    EXPECT_TRUE(cap.contains("Ventola: FN1100;\n"));
    EXPECT_TRUE(cap.contains("Pilotaggio Relè : SF3000004;\n"));
    EXPECT_TRUE(cap.contains("!!!!!!!!!!!!!!!!!!Impostazioni Moltiplicatore OK: CM1.000000000;\n"));
}

TEST_F(DecodeFixture, RejectedUnknownAndShortRepliesAreRetriedOrIgnored)
{
    LastCmdSent(w.get(), 'F', 'A', LIN_FA);
    decode("FA?;");
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_FA);
    EXPECT_TRUE(cap.contains("---------------------------------------CMD Errato:FA?;\n"));
    decode("QQ12;");
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_FA);
    EXPECT_EQ(w->link.retryCount.load(), 2);
    EXPECT_TRUE(cap.contains("---------------------------------------cmd non riconosciuto:QQ12;\n"));
    decode("ST12;");  // a status frame too short to carry its fields
    EXPECT_EQ(w->link.retryCount.load(), 3);
    // Frames shorter than three characters: nothing decoded, the link keeps waiting.
    w->link.linearProcessStatus.store(LIN_DECODE);
    handleLinearReply(w.get(), "", 1);
    EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_WAIT);
    EXPECT_EQ(w->link.retryCount.load(), 3);
}

namespace {
// Two capital hex digits per byte, as the memory replies carry them: "01" becomes "3031". The
// unsigned char matters, since a negative char would widen to a long run of F digits and be cut to
// "FF".
std::string hexOf(const std::string& bytes)
{
    std::string s;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        s += b;
    }
    return s;
}
} // namespace

TEST_F(DecodeFixture, MemoryPages)
{
    // A serial number that fills its 32 bytes brings no terminator of its own, so the stored copy
    // has to be ended by the decoder.
    const std::string sn = "HFAMP-0001-2024-ABCDEFGHIJKLMNOP";  // 32 bytes
    decode("ER0000" + hexOf(sn) + ";");
    EXPECT_EQ(std::string(w->id.serialNumber), sn);
    decode("ER0001" + hexOf("made in lab") + ";");
    EXPECT_STREQ(w->id.serialInfo, "made in lab");

    // This is a global outside the record, so it gets a known value first. The page's second
    // character is the variant: '1' doubles the steps to 120, and '0' in the next page brings back
    // 60.
    number_ofStep_meter_FWD.store(60);
    decode("ER0002" + hexOf("01") + ";");
    EXPECT_EQ(w->id.regionCode.load(), '0');
    EXPECT_EQ(w->id.hwVariant.load(), '1');
    EXPECT_EQ(number_ofStep_meter_FWD.load(), 120);
    decode("ER0002" + hexOf("10") + ";");
    EXPECT_EQ(number_ofStep_meter_FWD.load(), 60);

    // The order matters: 2.5, zero and "abc" are refused, and the expected figure is whatever the
    // last accepted row left.
    struct Case {
        const char* text;
        double mult;
    } cases[] = {{"1.050000000", 1.05}, {"2.500000000", 1.05}, {"0.000000000", 1.05},
                 {"0.980000000", 0.98}, {"abc", 0.98}};
    for (const Case& c : cases) {
        decode("ER0003" + hexOf(c.text) + ";");
        EXPECT_NEAR(w->link.powerMultiplier.load(), c.mult, 1e-9) << c.text;
    }
    EXPECT_TRUE(cap.contains("EE3: 0.980000000 (0.980000000 , ER0003"));
    // Broken hex ends the page there.
    decode("ER0001" + hexOf("ok") + "ZZ" + hexOf("more") + ";");
    EXPECT_STREQ(w->id.serialInfo, "ok");
}

TEST_F(DecodeFixture, TheDecoderOnlyReportsWhatTheReplyWas)
{
    const struct {
        std::string text;
        LinReply kind;
    } cases[] = {
        {statusText(Status{}), LinReply::Status}, {"VSM1.02.03;", LinReply::Decoded},
        {"FA00007074000;", LinReply::Decoded},   {"SE1;", LinReply::Decoded},
        {"FA?;", LinReply::Rejected},             {"ST12;", LinReply::Rejected},
        {"QQ12;", LinReply::Unknown},             {"", LinReply::Empty},
    };
    IncPNTIn_CMDLinear(LIN_SA, w.get());
    w->tuner.autoTuneRunning.store(0);
    for (const auto& c : cases) {
        w->link.linearProcessStatus.store(LIN_DECODE);
        w->link.retryCount.store(1);
        const unsigned statusBefore = w->link.statusCount.load();
        EXPECT_EQ(DecodeCatCmd(w.get(), c.text.c_str(), static_cast<int>(c.text.size()) + 2), c.kind) << c.text;
        // The link's state, its retries, the ring and the status count stay the link's.
        EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_DECODE) << c.text;
        EXPECT_EQ(w->link.retryCount.load(), 1) << c.text;
        EXPECT_EQ(cmdQueuePending(w.get()), 1) << c.text;
        EXPECT_EQ(w->link.statusCount.load(), statusBefore) << c.text;
    }
}

TEST_F(DecodeFixture, AStatusFrameIsReadIntoAValueAndAppliedOnlyByTheLink)
{
    Status s;
    s.s1 = 0xC, s.s2 = 0xB, s.in = 12, s.fwd = 3000, s.refl = 300, s.cur = 1234, s.tb = 2048, s.th = 2000,
    s.faults = 0x12, s.peak = 4000;
    const std::string text = statusText(s);
    LinStatusFrame f;
    ASSERT_EQ(DecodeCatCmd(w.get(), text.c_str(), static_cast<int>(text.size()) + 2, &f), LinReply::Status);
    EXPECT_EQ(f.status1, 0xC);
    EXPECT_EQ(f.status2, 0xB);
    EXPECT_EQ(f.faults, 0x12);
    EXPECT_EQ(f.rawIn, 12);
    EXPECT_EQ(f.rawFwd, 3000);
    EXPECT_EQ(f.rawRefl, 300);
    EXPECT_EQ(f.rawCurrent, 1234);
    EXPECT_EQ(f.rawBoard, 2048);
    EXPECT_EQ(f.rawHeatsink, 2000);
    EXPECT_TRUE(f.hasPeak);
    EXPECT_EQ(f.rawPeak, 4000);
    EXPECT_EQ(f.text, text);
    // Reading the frame changed nothing: no reading, state or alarm.
    EXPECT_EQ(w->meas.rawFwd.load(), 0);
    EXPECT_EQ(w->meas.ampFaults.load(), 0);
    EXPECT_EQ(w->meas.tempHeatsink.load(), 0);
    EXPECT_EQ(listed(w.get()), std::vector<int>{});

    // Without the peak field the frame still reads; cut before the fault byte it does not.
    LinReplyView r;
    r.t = std::string_view(text).substr(0, 30);
    LinStatusFrame shortFrame;
    ASSERT_TRUE(parseStatusFrame(r, shortFrame));
    EXPECT_FALSE(shortFrame.hasPeak);
    EXPECT_EQ(shortFrame.faults, 0x12);
    r.t = std::string_view(text).substr(0, 29);
    LinStatusFrame cut;
    cut.rawFwd = -1;
    EXPECT_FALSE(parseStatusFrame(r, cut));
    EXPECT_EQ(cut.rawFwd, -1);

    // The link applies what it read.
    decode(text);
    EXPECT_EQ(w->meas.rawFwd.load(), 3000);
    EXPECT_EQ(w->meas.ampFaults.load(), 0x12);
    EXPECT_EQ(w->meas.standby.load(), 1);
    EXPECT_EQ(listed(w.get()), (std::vector<int>{ALARM_AMP_FAULT, ALARM_HI_SWR}));
}

TEST(CommandTable, EveryCodeHasOneRowAndEveryRowsRepliesComeBackToIt)
{
    int rows = 0;
    for (int code = 0; code <= LIN_ER3; ++code) {
        const LinCommand* c = linCommandFor(code);
        const bool state = code == LIN_WAIT || code == LIN_DECODE || code == LIN_UPDATE;
        if (!c) {
            // Codes between the named ones, and the link's own states, send nothing.
            continue;
        }
        EXPECT_FALSE(state) << code;
        EXPECT_EQ(c->code, code);
        ++rows;
        const LinCommand* back = linCommandForReply(c->letters[0], c->letters[1]);
        ASSERT_NE(back, nullptr) << code;
        EXPECT_EQ(back->reply, c->reply) << code;
    }
    EXPECT_EQ(rows, 35);
    EXPECT_EQ(linCommandForReply('S', 'E')->code, kLinReplyOnly);
    EXPECT_EQ(linCommandFor(kLinReplyOnly), nullptr);
}
