// The radio control port: the answers to each command line in both response forms, for
// the radio of each use mode; set commands handed to the FT-817 link and answered once
// it has, who may set and key, and the release of a transmitter a client keyed.
#include "remote/rigctl.h"

#include "links/catradio.h"
#include "links/trxparams.h"
#include "platform/clock.h"
#include "support/record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace {

// Feeds command lines to rigctlAnswer and compares the text it returns, with no socket and no
// radio. The works record stands for the radio's polled state, so a query is answered from it at
// once. A set command is queued for the FT-817 link and its line is asked again until the link has
// an acknowledgement or the wait runs out; the session carries that wait, and whether the client
// keyed the transmitter, from one call to the next. The tests play the link themselves by taking
// exchanges with catNextExchange and reporting the outcome.
struct RigctlRecord : ::testing::Test {
    std::unique_ptr<works> rec = recordWithAlarms();
    works* w = rec.get();
    RigctlConfig cfg;
    RigctlSession session;
    CatPlan plan;
    LogCapture log;

    void SetUp() override
    {
        cfg.enabled = true;
        w->alarm.alarmsMuted.store(0);
        w->station.modeWorkIdx.store(USE_MODE_FT817);
        w->frequency.store(14070000);
        w->trx.catFrequency.store(14070000);
        w->trx.catMode.store(FT817_MODE_USB);
        w->trx.catSMeter.store(9);
        w->trx.catTx.store(0);
        w->trx.catVfoB.store(0);
        w->trx.catSplit.store(0);
        w->trx.catSilent.store(0);
        w->trx.catSerFD.store(99);  // the link runs; it is never written here
        // The dump_state test looks for this text in the rigctld_version line.
        std::snprintf(w->id.swVersion, sizeof w->id.swVersion, "%s", "1.2.3");
    }
    // The answer to a line that needs no radio.
    std::string ask(const std::string& line, RigctlPeer peer = {})
    {
        bool quit = false;
        std::string out;
        // True means the answer is complete; false would mean that the command still waits for the
        // link, which no line passed here may do.
        EXPECT_TRUE(rigctlAnswer(w, cfg, peer, session, line, out, &quit)) << line << " waits";
        return out;
    }
    // The answer to a set command, with the link taking it and the radio acknowledging;
    // `sent` gets the exchange the link made (opcode 0 when none).
    std::string askThroughLink(const std::string& line, CatExchange* sent = nullptr)
    {
        bool quit = false;
        std::string out;
        CatExchange x{};
        // A set takes two turns: the first call queues it and returns false, the link sends it and
        // gets its acknowledgement, and the second call returns the answer. A refused line breaks
        // out on the first turn, before the link is asked, so x stays empty with ticket 0.
        for (int turn = 0; turn < 3; ++turn) {
            if (rigctlAnswer(w, cfg, {}, session, line, out, &quit))
                break;
            x = catNextExchange(w, plan);
            const uint8_t ack = 0x00;
            if (x.ticket != 0)
                catExchangeAnswered(w, plan, x, &ack);
            catFrequencyAnswered(w, plan);
        }
        if (sent)
            *sent = x;
        return out;
    }
};

TEST_F(RigctlRecord, AnswersInTheDefaultAndExtendedForms)
{
    // A leading '+' asks for the extended form with one item a line, and ';' for the same form
    // with ';' between the items. In the default form a successful query mostly gives bare values,
    // while an error always shows as RPRT with a negative code. The S-meter reading of 9 set up by
    // the fixture is S9 itself, hence a STRENGTH of 0. Blanks before a command and a carriage
    // return after it are ignored, and an empty line gets an empty answer.
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"f", "14070000\n"},
        {"\\get_freq", "14070000\n"},
        {"+f", "get_freq:\nFrequency: 14070000\nRPRT 0\n"},
        {";f", "get_freq:;Frequency: 14070000;RPRT 0\n"},
        {"m", "USB\n2200\n"},
        {"+m", "get_mode:\nMode: USB\nPassband: 2200\nRPRT 0\n"},
        {"v", "VFOA\n"},
        {"+v", "get_vfo:\nVFO: VFOA\nRPRT 0\n"},
        {"t", "0\n"},
        {"+t", "get_ptt:\nPTT: 0\nRPRT 0\n"},
        {"s", "0\nVFOA\n"},
        {"+s", "get_split_vfo:\nSplit: 0\nTX VFO: VFOA\nRPRT 0\n"},
        {"l STRENGTH", "0\n"},
        {"+l STRENGTH", "get_level: STRENGTH\n0\nRPRT 0\n"},
        {"l ?", "STRENGTH \n"},
        {"l RFPOWER", "RPRT -1\n"},
        {"l", "RPRT -1\n"},
        {"\\get_powerstat", "1\n"},
        {"+\\get_powerstat", "get_powerstat:\nPower Status: 1\nRPRT 0\n"},
        {"\\chk_vfo", "0\n"},
        {"+\\chk_vfo", "ChkVFO: 0\n"},
        {"\\get_lock_mode", "0\nRPRT 0\n"},
        {"L AF 0.5", "RPRT -11\n"},
        {"x", "RPRT -4\n"},
        {"\\no_such_command", "RPRT -4\n"},
        {"  f\r", "14070000\n"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.line), c.answer) << "line '" << c.line << "'";

    // Kept out of the table because ask drops the quit flag, which is what tells the caller to end
    // the connection.
    bool quit = false;
    std::string out;
    EXPECT_TRUE(rigctlAnswer(w, cfg, {}, session, "q", out, &quit));
    EXPECT_TRUE(quit);
    EXPECT_EQ(out, "RPRT 0\n");
}

TEST_F(RigctlRecord, TheRadiosModesSMeterAndSplitAsHamlibNamesThem)
{
    // dig matters only beside FT817_MODE_DIG, where it picks the sideband; with dig still at -1
    // the answer falls back to PKTUSB. The second line of an answer is a passband that follows
    // from the mode: 2200, 6000 for AM, 9000 for FM and packet.
    struct ModeCase {
        int code, dig;
        const char* answer;
    } modes[] = {
        {FT817_MODE_LSB, -1, "LSB\n2200\n"},
        {FT817_MODE_CWR, -1, "CWR\n2200\n"},
        {FT817_MODE_AM, -1, "AM\n6000\n"},
        {FT817_MODE_FM, -1, "FM\n9000\n"},
        {FT817_MODE_PKT, -1, "PKTFM\n9000\n"},
        {FT817_MODE_DIG, FT817_DIG_USER_U, "PKTUSB\n2200\n"},
        {FT817_MODE_DIG, FT817_DIG_PSK31_L, "PKTLSB\n2200\n"},
        {FT817_MODE_DIG, FT817_DIG_RTTY, "RTTYR\n2200\n"},   // the radio's RTTY is on the lower sideband
        {FT817_MODE_DIG, -1, "PKTUSB\n2200\n"},
        {0x55, -1, "RPRT -11\n"},                            // a byte the radio does not send
        {-1, -1, "RPRT -11\n"},                              // nothing polled yet
    };
    for (const ModeCase& c : modes) {
        w->trx.catMode.store(c.code);
        w->trx.catDigMode.store(c.dig);
        EXPECT_EQ(ask("m"), c.answer) << c.code << " " << c.dig;
    }

    // dB over S9: six an S unit, then ten a step up to S9+60.
    const std::pair<int, const char*> meter[] = {{0, "-54\n"}, {5, "-24\n"}, {10, "10\n"}, {15, "60\n"}, {-1, "RPRT -11\n"}};
    // Raw 5 is four units below S9, so 4 * 6 gives -24; raw 10 is one step above it and gives 10,
    // raw 15 six steps and 60. The -1 of a meter not yet polled is an error, not a level.
    for (const auto& [raw, answer] : meter) {
        w->trx.catSMeter.store(raw);
        EXPECT_EQ(ask("l STRENGTH"), answer) << raw;
    }

    w->trx.catSplit.store(1);
    EXPECT_EQ(ask("s"), "1\nVFOB\n") << "split: the other VFO transmits";
    // The transmitting VFO is worked out from the current one, so moving to B while split turns
    // the answer round to VFOA.
    w->trx.catVfoB.store(1);
    EXPECT_EQ(ask("s"), "1\nVFOA\n");
    EXPECT_EQ(ask("v"), "VFOB\n");
    w->trx.catTx.store(1);
    EXPECT_EQ(ask("t"), "1\n");
    w->trx.catSilent.store(1);
    EXPECT_EQ(ask("\\get_powerstat"), "0\n") << "a radio that stopped answering is off";
}

TEST_F(RigctlRecord, TheOpenExchangeDescribesTheRadio)
{
    const std::string plain = ask("\\dump_state");
    // A match at position 0 pins the order of the opening lines, which a client reads by position.
    EXPECT_EQ(plain.rfind("1\n1020\n0\n1800000.000000 54000000.000000 0x", 0), 0u) << plain;
    EXPECT_NE(plain.find("\n0x40000000\n"), std::string::npos) << "the S-meter is the level it reads";
    EXPECT_NE(plain.find("\nptt_type=0x1\n"), std::string::npos);
    EXPECT_NE(plain.find("\nrigctld_version=hfamp 1.2.3\n"), std::string::npos);
    ASSERT_GE(plain.size(), 5u);
    EXPECT_EQ(plain.substr(plain.size() - 5), "done\n") << "no result line in the default form";
    // The extended form is the default text unchanged, between a header and a result line.
    EXPECT_EQ(ask("+\\dump_state"), "dump_state:\n" + plain + "RPRT 0\n");

    w->station.modeWorkIdx.store(USE_MODE_GENERIC);
    const std::string generic = ask("\\dump_state");
    EXPECT_EQ(generic.rfind("1\n1\n", 0), 0u);
    EXPECT_NE(generic.find("\nhas_set_freq=0\n"), std::string::npos);
}

TEST_F(RigctlRecord, SetCommandsGoToTheFt817LinkAndAreAnsweredOnceItHasSentThem)
{
    cfg.allowSet = true;
    // kind and value are what must reach the link. For a VFO, value 1 is B and 0 is A; for a mode
    // it is the radio's mode code, so the passband is accepted and echoed but not carried in the
    // value.
    struct Case {
        const char* line;
        int kind;
        int32_t value;
        const char* answer;
    } cases[] = {
        {"F 7074000.000000", CAT_SET_FREQ, 7074000, "RPRT 0\n"},   // as Hamlib's client sends it
        {"+F 7074000", CAT_SET_FREQ, 7074000, "set_freq: 7074000\nRPRT 0\n"},
        {"\\set_freq 1.8e6", CAT_SET_FREQ, 1800000, "RPRT 0\n"},
        {"M PKTUSB 0", CAT_SET_MODE, FT817_MODE_DIG, "RPRT 0\n"},
        {"M LSB -1", CAT_SET_MODE, FT817_MODE_LSB, "RPRT 0\n"},
        {"+M CW 500", CAT_SET_MODE, FT817_MODE_CW, "set_mode: CW 500\nRPRT 0\n"},
        {"V Sub", CAT_SET_VFO, 1, "RPRT 0\n"},
        {"V VFOA", CAT_SET_VFO, 0, "RPRT 0\n"},
        {"S 1 VFOB", CAT_SET_SPLIT, 1, "RPRT 0\n"},
        {"S 0 VFOA", CAT_SET_SPLIT, 0, "RPRT 0\n"},
    };
    for (const Case& c : cases) {
        w->trx.catVfoB.store(c.value ? 0 : 1);  // a VFO change has something to change
        CatExchange x{};
        EXPECT_EQ(askThroughLink(c.line, &x), c.answer) << c.line;
        EXPECT_EQ(x.kind, c.kind) << c.line;
        EXPECT_EQ(x.value, c.value) << c.line;
    }
    // The last frequency row, 1.8e6, is already in the record: an acknowledged set updates it
    // without waiting for a poll.
    EXPECT_EQ(w->trx.catFrequency.load(), 1800000);

    // The current VFO needs nothing of the radio.
    EXPECT_EQ(ask("V currVFO"), "RPRT 0\n");
    // frame[4] is the opcode. A plain frequency and mode read is what the link sends when no set
    // is queued, so it proves that currVFO posted nothing.
    EXPECT_EQ(catNextExchange(w, plan).frame[4], FT817_READ_FREQ_MODE);
}

TEST_F(RigctlRecord, BadArgumentsAndRefusalsSendNothing)
{
    // Arguments are checked before permission: "F abc" gives -1 although setting is not allowed,
    // and only a well-formed line gets as far as -19. 60000000 and 1000000 fall outside the 1.8 to
    // 54 MHz range that dump_state reports.
    struct Case {
        const char* line;
        const char* answer;
    } cases[] = {
        {"F abc", "RPRT -1\n"},        {"F", "RPRT -1\n"},          {"F 60000000", "RPRT -1\n"},
        {"F 1000000", "RPRT -1\n"},    {"F nan", "RPRT -1\n"},      {"M XYZ 0", "RPRT -1\n"},
        {"M USB", "RPRT -1\n"},        {"M USB wide", "RPRT -1\n"}, {"M WFM 0", "RPRT -1\n"},
        {"V VFOC", "RPRT -1\n"},       {"V", "RPRT -1\n"},          {"S 1", "RPRT -1\n"},
        {"S 2 VFOB", "RPRT -1\n"},     {"T 4", "RPRT -1\n"},        {"T", "RPRT -1\n"},
        {"+F 7074000", "set_freq: 7074000\nRPRT -19\n"},            // without allow-set
        {"M USB 2400", "RPRT -19\n"},  {"V VFOB", "RPRT -19\n"},    {"S 1 VFOB", "RPRT -19\n"},
        {"T 1", "RPRT -19\n"},         {"T 0", "RPRT -19\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ask(c.line), c.answer) << c.line;

    // Allowed, but from off the loopback network to a port bound to it.
    cfg.allowSet = true;
    EXPECT_EQ(ask("F 7074000", RigctlPeer{false}), "RPRT -19\n");
    cfg.bind = "0.0.0.0";
    EXPECT_EQ(askThroughLink("F 7074000"), "RPRT 0\n");
    // The link is not running: nothing is handed over.
    w->trx.catSerFD.store(-1);
    // The error comes at once, not after the acknowledgement wait, since ask accepts only a
    // finished answer.
    EXPECT_EQ(ask("F 7074000"), "RPRT -5\n");
    EXPECT_EQ(catNextExchange(w, plan).frame[4], FT817_READ_FREQ_MODE);
}

TEST_F(RigctlRecord, ARadioThatNeverAcknowledgesTimesOut)
{
    cfg.allowSet = true;
    // Time now moves only through advance, so the limit can be tested to the millisecond.
    clk::ManualClock clock;
    bool quit = false;
    std::string out;
    EXPECT_FALSE(rigctlAnswer(w, cfg, {}, session, "F 7074000", out, &quit));
    clock.advance(kRigctlSetWaitMs - 1);
    // The same line asked again continues the waiting command and does not queue a second one. One
    // millisecond short of the limit it still waits; at exactly kRigctlSetWaitMs it fails.
    EXPECT_FALSE(rigctlAnswer(w, cfg, {}, session, "F 7074000", out, &quit));
    clock.advance(1);
    EXPECT_TRUE(rigctlAnswer(w, cfg, {}, session, "F 7074000", out, &quit));
    EXPECT_EQ(out, "RPRT -5\n");
    // The next command is a new one.
    EXPECT_FALSE(rigctlAnswer(w, cfg, {}, session, "F 7074000", out, &quit));
}

TEST_F(RigctlRecord, PttOnlyWhenAllowedAndNeverWhileTheAmplifierIsHeld)
{
    cfg.allowSet = true;
    // Keying needs allow-ptt, but allow-set is enough to release, so a client without the right to
    // key can still end a transmission.
    EXPECT_EQ(ask("T 1"), "RPRT -19\n") << "allow-set alone does not key";
    EXPECT_EQ(askThroughLink("T 0"), "RPRT 0\n") << "but it releases";

    cfg.allowPtt = true;
    struct Case {
        int alarm;          // -1 none
        int tuneRunning;
        const char* answer;
    } cases[] = {
        {ALARM_HI_SWR, 0, "RPRT -9\n"},
        {ALARM_PWR_IN, 0, "RPRT -9\n"},
        {ALARM_BAND_STBY, 0, "RPRT -9\n"},
        {ALARM_TEMP1_HIGH, 0, "RPRT -9\n"},
        {ALARM_TEMP2_HIGH, 0, "RPRT -9\n"},
        {-1, 1, "RPRT -9\n"},
        {ALARM_COMM, 0, "RPRT 0\n"},        // a warning does not hold the amplifier
        {-1, 0, "RPRT 0\n"},
    };
    // Each row removes its own alarm and sets the tune flag afresh, so no hold leaks into the
    // next. The final row keys a radio that the row before it already keyed, and the key-down is
    // still sent.
    for (const Case& c : cases) {
        if (c.alarm >= 0)
            AddErrore(w, c.alarm);
        w->tuner.autoTuneRunning.store(c.tuneRunning);
        CatExchange x{};
        EXPECT_EQ(askThroughLink("T 1", &x), c.answer) << c.alarm << " " << c.tuneRunning;
        if (std::string(c.answer) == "RPRT 0\n")
            EXPECT_EQ(x.frame[4], FT817_PTT_ON);
        else
            EXPECT_EQ(x.ticket, 0u) << "nothing sent";
        if (c.alarm >= 0)
            DeleteErrore(w, c.alarm);
    }
    EXPECT_TRUE(session.keyed);
    // The acknowledged key-down alone marks the radio as transmitting; no poll has run.
    EXPECT_EQ(w->trx.catTx.load(), 1);
}

TEST_F(RigctlRecord, AClientThatLeavesReleasesTheTransmitterItKeyed)
{
    // allow-set stays off: allow-ptt by itself is enough for "T 1".
    cfg.allowPtt = true;
    rigctlClientGone(w, session);
    EXPECT_EQ(catNextExchange(w, plan).frame[4], FT817_READ_FREQ_MODE) << "it keyed nothing";

    ASSERT_EQ(askThroughLink("T 1"), "RPRT 0\n");
    // Other clients filled the queue meanwhile: the release still goes first.
    for (int i = 0; i < kCatSetQueueLen; ++i)
        CatSetPost(w, CAT_SET_SPLIT, 1);
    rigctlClientGone(w, session);
    CatExchange x = catNextExchange(w, plan);
    EXPECT_EQ(x.frame[4], FT817_PTT_OFF);
    EXPECT_FALSE(session.keyed);

    // A client that goes while its key-down is on its way to the radio: the release
    // follows it.
    plan = CatPlan{};
    RigctlSession hasty;
    bool quit = false;
    std::string out;
    EXPECT_FALSE(rigctlAnswer(w, cfg, {}, hasty, "T 1", out, &quit));
    // The client goes before its key-down has been answered, so the release cannot depend on a
    // finished "T 1".
    rigctlClientGone(w, hasty);
    EXPECT_EQ(catNextExchange(w, plan).frame[4], FT817_PTT_ON);
    catExchangeFailed(w, plan, CatExchange{});
    catFrequencyAnswered(w, plan);
    // The release goes out although no acknowledgement of the key-down was reported.
    EXPECT_EQ(catNextExchange(w, plan).frame[4], FT817_PTT_OFF);

    // A key-down the radio never acknowledged may have keyed it all the same.
    plan = CatPlan{};
    clk::ManualClock clock;
    RigctlSession other;
    EXPECT_FALSE(rigctlAnswer(w, cfg, {}, other, "T 1", out, &quit));
    clock.advance(kRigctlSetWaitMs);
    EXPECT_TRUE(rigctlAnswer(w, cfg, {}, other, "T 1", out, &quit));
    EXPECT_EQ(out, "RPRT -5\n");
    // The client is told of a failure, yet the session still counts as keyed, so that its leaving
    // sends the release.
    EXPECT_TRUE(other.keyed);
}

TEST_F(RigctlRecord, OtherUseModes)
{
    cfg.allowSet = true;
    cfg.allowPtt = true;
    w->station.modeWorkIdx.store(USE_MODE_GENERIC);
    // Both permissions are on, so -11 here means that this mode has no way to do it, not that the
    // client may not.
    struct Case {
        const char* line;
        const char* answer;
    } generic[] = {
        {"f", "14070000\n"}, {"v", "VFOA\n"}, {"s", "0\nVFOA\n"}, {"m", "RPRT -11\n"}, {"t", "RPRT -11\n"},
        {"l STRENGTH", "RPRT -11\n"}, {"\\get_powerstat", "1\n"}, {"F 7074000", "RPRT -11\n"},
        {"M USB 2400", "RPRT -11\n"}, {"V VFOB", "RPRT -11\n"}, {"T 1", "RPRT -11\n"}, {"S 1 VFOB", "RPRT -11\n"},
    };
    for (const Case& c : generic)
        EXPECT_EQ(ask(c.line), c.answer) << "generic: " << c.line;

    // The maker's transceiver: its parameter block, and its text CAT port for the frequency.
    TrxParams block{};
    std::mutex mut;
    // These values differ from the fixture's 14070000, VFO A and receive, so the answers below can
    // only come from the block.
    block.curFreq = 21074000;
    block.selB = 1;
    block.b0Bit6 = 1;
    w->trx.paramBlock = &block;
    w->trx.serMut = &mut;
    w->trx.paramsSeen.store(true);
    w->station.modeWorkIdx.store(USE_MODE_VEK);
    EXPECT_EQ(ask("f"), "21074000\n");
    EXPECT_EQ(ask("v"), "VFOB\n");
    EXPECT_EQ(ask("t"), "1\n");
    EXPECT_EQ(ask("m"), "RPRT -11\n");
    EXPECT_EQ(ask("F 7074000"), "RPRT -11\n") << "no text CAT port open";
    int p[2];
    // The pipe stands in for the text CAT port. Being non-blocking, it makes the read below fail
    // instead of hang if nothing was written.
    ASSERT_EQ(pipe2(p, O_NONBLOCK), 0);
    w->remote.catFD.store(p[1]);
    EXPECT_EQ(ask("F 7074000"), "RPRT 0\n");
    char got[32]{};
    // Fourteen bytes: "FA", the frequency padded to eleven digits, and ';'. Reading one less than
    // the buffer keeps a terminating zero for the string comparison.
    EXPECT_EQ(read(p[0], got, sizeof got - 1), 14);
    EXPECT_STREQ(got, "FA00007074000;");
    EXPECT_EQ(ask("T 1"), "RPRT -11\n");
    // Cleared before the pipe closes, so the record does not keep the number of a closed
    // descriptor.
    w->remote.catFD.store(-1);
    close(p[0]);
    close(p[1]);
    w->trx.paramBlock = nullptr;
}

TEST(RigctlConfigFile, LinesAndTheirDefaults)
{
    LogCapture log;
    // An empty file still opens the port, but on loopback only and without the right to set or
    // key; each of those has to be written out.
    RigctlConfig none = parseRigctlConfig("");
    EXPECT_TRUE(none.enabled);
    EXPECT_EQ(none.port, 4532);
    EXPECT_EQ(none.bind, "127.0.0.1");
    EXPECT_FALSE(none.allowSet);
    EXPECT_FALSE(none.allowPtt);

    RigctlConfig c = parseRigctlConfig("# radio port\nport 4600\nbind 0.0.0.0\nallow-set yes\nallow-ptt yes\n");
    EXPECT_TRUE(c.enabled);
    EXPECT_EQ(c.port, 4600);
    EXPECT_EQ(c.bind, "0.0.0.0");
    EXPECT_TRUE(c.allowSet);
    EXPECT_TRUE(c.allowPtt);

    // The two bad lines end differently: an unclear allow-ptt only leaves keying off and is
    // logged, while a port above 65535 disables the service.
    RigctlConfig bad = parseRigctlConfig("allow-ptt maybe\nport 70000\n");
    EXPECT_FALSE(bad.allowPtt);
    EXPECT_FALSE(bad.enabled);
    EXPECT_TRUE(log.contains("allow-ptt takes yes or no; the transmitter is not keyed")) << log.stderrText();
}

} // namespace
