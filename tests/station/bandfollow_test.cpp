// Band following: what a frequency change queues for the amplifier link, and only what
// changed; threshold switching; the use-mode switch; bank switching and resets.
#include "alarms/alarms.h"
#include "atu/memory.h"
#include "core/globals.h"
#include "core/queue.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/threads.h"
#include "core/works.h"
#include "linear/thermal.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "station/bandfollow.h"
#include "station/banks.h"
#include "station/calibration.h"
#include "station/filters.h"
#include "station/reset.h"
#include "support/record.h"
#include "support/tempdir.h"
#include "ui/menu.h"

#include <gtest/gtest.h>

#include <memory>

namespace {
using Codes = std::vector<int>;

// A record in a temporary root with the station's tables as the check writes them.
struct Station {
    // Paths such as /opt/set/setup.txt are looked up under this directory by means of root.at(),
    // so a test can seed a file and read back what the code wrote.
    TempRoot root;
    ShellRecorder rec{0};
    LogCapture log;
    // setup is declared before w because w keeps a pointer to it: members are destroyed in reverse
    // order, so the block outlives the record that refers to it.
    Kovasetup setup{};
    std::unique_ptr<works> w = std::make_unique<works>();

    // The setup block is attached before the two init calls, as the record holds no block of its
    // own.
    Station()
    {
        w->setup = &setup;
        InitGlobalVar(w.get());
        initSetup(w.get());
    }

    void writeBank(int bank, const std::string& text) { writeFile(root.at(bankFilePath(bank)), text); }
    void writeFilters(const std::string& text) { writeFile(root.at(kFilterFile), text); }
    // Fills one slot of the tuner memory. The antenna index counts from 0, so 1 means antenna 2.
    void storeTune(int antenna, int slot)
    {
        w->tuner.tuneMem[antenna][slot] = TuneSlot{1, 1, 37, 100};
    }
};

// Fields after the name: start, stop, amplifier enable, antenna, tuner bypass, attenuator, power.
// Antennas count from 1 here, and the 80m row's 0 selects none. The 15m row has antenna 9 and
// attenuator 7 on purpose, to show that values out of range change nothing.
const char* kBank = "!817\n"
                    "160m 1800000 2000000 1 1 1 0 0.0\n"
                    "80m 3500000 4000000 0 0 1 0 0.0\n"
                    "20m 14000000 14350000 1 2 0 2 0.0\n"
                    "15m 21000000 21450000 1 9 0 7 0.0\n";
// The position of a row decides its bit in rxFilterMask: the third row gives 0x04. The last row
// spans 0 to 54 MHz and catches what the earlier rows leave, and the 80 m row is disabled.
const char* kFilters = ";filters\n"
                       "1800000\t\t2000000\t\t1 \n"
                       "3500000\t\t4000000\t\t0 \n"
                       "14000000\t\t14350000\t\t1 \n"
                       "0\t\t0\t\t0 \n"
                       "0\t\t0\t\t0 \n"
                       "0\t\t0\t\t0 \n"
                       "0\t\t0\t\t0 \n"
                       "0\t\t54000000\t\t1 \n";
} // namespace

TEST(BandFollowing, TypicalEventQueuesOnlyWhatChangedInOrder)
{
    Station s;
    works* w = s.w.get();
    s.writeBank(1, kBank);
    s.writeFilters(kFilters);
    LoadTabFiltri(w);
    w->station.modeWorkIdx.store(LoadTabConfig(w, 1));
    w->station.calRows = {parseCalRow("1800000 0 100 1000 100 1000 100 1000 0 1 10 100 1000"),
                          parseCalRow("14000000 0 100 1000 100 1000 100 1000 0 1 10 100 1000"),
                          parseCalRow("54000000")};
    w->station.calRowCount = 3;
    w->meas.standby.store(1);            // amplifier reported in standby
    w->cfg.antennaIdx.store(0);
    w->cfg.attIdx.store(0);
    s.storeTune(1, 3112);                // a stored setting in the 20 m segment, antenna 2
    drainQueue(w);

    w->frequency.store(14074000);
    w->tuner.fineTune.store(1);
    EXPECT_EQ(bandFollowPass(w), 1);
    EXPECT_EQ(w->tuner.fineTune.load(), 0);
    EXPECT_EQ(drainQueue(w), (Codes{9, 28, 22, 7, 27, 19, 14}));
    EXPECT_EQ(w->station.bankRowIdx.load(), 2);
    EXPECT_EQ(w->station.rxFilterMask.load(), 0x04);
    EXPECT_EQ(w->cfg.antennaIdx.load(), 1);
    EXPECT_EQ(w->cfg.attIdx.load(), 2);
    EXPECT_EQ(w->station.attIdx2.load(), 2);
    EXPECT_EQ(w->station.lastFrequency.load(), 14074000);
    EXPECT_EQ(w->link.tsThresholds[3].load(), 2915);
    EXPECT_TRUE(s.log.contains(">>>>>>>>>>>>>>> SET FILTER: 3!!\n"));

    // Same frequency: no pass at all.
    EXPECT_EQ(bandFollowPass(w), 0);
    EXPECT_TRUE(drainQueue(w).empty());

    // The controller now reports the amplifier in line; a move inside the same row only
    // sends the frequency and the tuner recall.
    w->meas.standby.store(0);
    w->frequency.store(14200000);
    EXPECT_EQ(bandFollowPass(w), 1);
    EXPECT_EQ(drainQueue(w), (Codes{9, 27}));

    // A bank load asks for a pass at an unchanged frequency.
    w->station.bankRowIdx.store(-1);
    EXPECT_EQ(bandFollowPass(w), 1);
    EXPECT_EQ(drainQueue(w), (Codes{9, 27}));
}

TEST(BandFollowing, AHotAmplifierStaysInStandbyAndGoesWhereTheRowSaysOnceCooled)
{
    Station s;
    works* w = s.w.get();
    s.writeBank(1, kBank);
    w->station.modeWorkIdx.store(LoadTabConfig(w, 1));
    initAlarmCatalogue(w);
    w->alarm.alarmsMuted.store(0);
    auto board = [&](double t) {
        GestTemperatureFunction(w, ALARM_TEMP1_HIGH, ALARM_TEMP1_BACK, ALARM_TEMP1_NEAR, t, 60.0);
    };
    auto ampCodes = [&] {
        Codes out;
        for (int c : drainQueue(w))
            if (c == LIN_AB0 || c == LIN_AB1)
                out.push_back(c);
        return out;
    };
    w->meas.standby.store(0);
    board(61);  // in line when it overheated
    EXPECT_EQ(ampCodes(), Codes{LIN_AB1});
    w->meas.standby.store(1);
    // 20 m keeps the amplifier in line, but not while it is hot.
    w->frequency.store(14074000);
    bandFollowPass(w);
    EXPECT_EQ(ampCodes(), Codes{});
    // 80 m wants it in standby: it stays there after cooling too.
    w->frequency.store(3600000);
    bandFollowPass(w);
    board(50);
    EXPECT_EQ(ampCodes(), Codes{});
    // Hot again on 20 m: once cooled, back in line as the row says.
    board(61);
    w->frequency.store(14100000);
    bandFollowPass(w);
    EXPECT_EQ(ampCodes(), Codes{LIN_AB1});
    board(50);
    EXPECT_EQ(ampCodes(), Codes{LIN_AB0});
}

// Calls GestioneAntennaAutomatica directly, which leaves out the frequency command and the filter
// choice that BandFollowPass adds. Code 39 bypasses the tuner, 40 comes when the row wants the
// tuner but no setting is stored, and 20 takes the amplifier out of line.
TEST(BandFollowing, RowCases)
{
    struct Case {
        const char* what;
        int32_t f;
        int standby;
        Codes codes;  // after command 9, without filters and thresholds
        int rowIdx;
    } cases[] = {
        {"tuner bypassed, amp already in line", 1900000, 0, {39}, 0},
        {"amp enable 0 while in standby, antenna 0", 3600000, 1, {39}, 1},
        {"amp enable 0 while in line", 3600000, 0, {39, 20}, 1},
        {"antenna and attenuator out of range are ignored", 21100000, 0, {40}, 3},
        {"outside every row", 12000000, 1, {}, kBankRowNone},
        {"at a row's stop frequency", 2000000, 0, {39}, 0},
        {"1 Hz above it", 2000001, 0, {}, kBankRowNone},
    };
    for (const Case& c : cases) {
        // A new Station for each case, since the row index and the stored antenna and attenuator
        // decide what counts as a change.
        Station s;
        works* w = s.w.get();
        s.writeBank(0, kBank);
        w->station.modeWorkIdx.store(LoadTabConfig(w, 0));
        w->meas.standby.store(c.standby);
        w->cfg.antennaIdx.store(0);
        w->cfg.attIdx.store(0);
        w->link.tsBand.store(0);
        drainQueue(w);
        w->frequency.store(c.f);
        GestioneAntennaAutomatica(w);
        EXPECT_EQ(drainQueue(w), c.codes) << c.what;
        EXPECT_EQ(w->station.bankRowIdx.load(), c.rowIdx) << c.what;
        // No case moves the two indexes from 0: the rows used either ask for the value already
        // set, or hold an antenna 0 or numbers out of range.
        EXPECT_EQ(w->cfg.antennaIdx.load(), 0) << c.what;
        EXPECT_EQ(w->cfg.attIdx.load(), 0) << c.what;
    }
}

TEST(BandFollowing, GenericModeAndTransmit)
{
    Station s;
    works* w = s.w.get();
    s.writeBank(0, "!Gen\n20m 14000000 14350000 1 0 1 0 0.0\n");
    w->station.modeWorkIdx.store(LoadTabConfig(w, 0));
    EXPECT_EQ(w->station.modeWorkIdx.load(), 0);
    w->link.tsBand.store(0);
    drainQueue(w);
    w->frequency.store(14100000);
    w->meas.ampStatus2.store(1);  // the amplifier reports transmit: no band following
    EXPECT_EQ(bandFollowPass(w), 0);
    EXPECT_TRUE(drainQueue(w).empty());
    w->meas.ampStatus2.store(0);
    EXPECT_EQ(bandFollowPass(w), 1);
    EXPECT_EQ(drainQueue(w), (Codes{39}));  // no frequency command in generic mode
}

// The steps share one record and their order matters, because a code is queued just when the
// chosen filter differs from the previous step's.
TEST(Filters, SelectionByFrequency)
{
    Station s;
    works* w = s.w.get();
    s.writeFilters("1800000 2000000 1\n"
                   "3500000 4000000 0\n"
                   "0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n"
                   "0 54000000 1\n");
    LoadTabFiltri(w);
    // The first enabled row that holds the frequency wins: 1900000 lies in both the first and the
    // last row and gives 0x01. At 2000001 the first row no longer fits, so the last row takes over
    // with 0x80.
    struct Step {
        int32_t f;
        uint8_t mask;
        Codes codes;
    } steps[] = {
        {1900000, 0x01, {28}},
        {1950000, 0x01, {}},    // same filter: nothing sent
        {2000000, 0x01, {}},    // a row's stop frequency is inside it
        {2000001, 0x80, {28}},
        {3600000, 0x80, {}},    // the disabled row is skipped
        {60000000, 0x80, {}},   // no row holds it: the filter stays
        {1800000, 0x01, {28}},
    };
    for (const Step& st : steps) {
        w->frequency.store(st.f);
        SetFilterFromfreq(w);
        EXPECT_EQ(w->station.rxFilterMask.load(), st.mask) << st.f;
        EXPECT_EQ(drainQueue(w), st.codes) << st.f;
    }
}

// The row to change comes from filterRowSel and the second argument is its new enable state. The
// filter is chosen again at once for the present frequency, without waiting for a band change.
TEST(Filters, EnableDisableReselectsAndSaves)
{
    Station s;
    works* w = s.w.get();
    s.writeFilters("1800000 2000000 1\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 0 0\n0 54000000 1\n");
    LoadTabFiltri(w);
    w->frequency.store(1900000);
    SetFilterFromfreq(w);
    drainQueue(w);
    s.rec.clear();
    w->station.filterRowSel.store(0);
    EnDisFilter(w, 0);
    // With the first row off, 1900000 is held by the last row alone, hence bit 7.
    EXPECT_EQ(w->station.rxFilterMask.load(), 0x80);
    EXPECT_EQ(drainQueue(w), (Codes{28}));
    EXPECT_EQ(readFile(s.root.at(kFilterFile)), std::string(kFilterHeader) + "1800000\t\t2000000\t\t0 \n" +
                                                    "0\t\t0\t\t0 \n0\t\t0\t\t0 \n0\t\t0\t\t0 \n0\t\t0\t\t0 \n" +
                                                    "0\t\t0\t\t0 \n0\t\t0\t\t0 \n0\t\t54000000\t\t1 \n");
    // One save is one pair of remounts; the file itself is not written through a shell command.
    EXPECT_EQ(s.rec.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
    w->station.filterRowSel.store(0);
    EnDisFilter(w, 1);
    EXPECT_EQ(w->station.rxFilterMask.load(), 0x01);
    EXPECT_EQ(drainQueue(w), (Codes{28}));
}

// tsBand remembers the calibration row whose thresholds were sent last, and -1 forces them out
// again even if the row is the same.
TEST(Thresholds, SentOncePerRowAndAgainAfterATune)
{
    Station s;
    works* w = s.w.get();
    w->station.calRows = {parseCalRow("1800000 0 100 1000 100 1000 100 1000 0 1 10 100 1000"),
                          parseCalRow("2000000 0 100 1000 100 1000 100 1000 0 1 20 100 1000"),
                          parseCalRow("3500000")};
    w->station.calRowCount = 3;
    w->link.tsBand.store(-1);
    drainQueue(w);
    // The second row's 20 A exceeds the range and is capped at 4095. 3500000 is the start of the
    // closing row and 1000000 lies below the first, so neither has a row: nothing is sent, and
    // band and thresholds stay as they were.
    struct Step {
        int32_t f;
        int resetBand;  // 1: a tuning search ended before this pass
        Codes codes;
        int band;
        int current;
    } steps[] = {
        {1900000, 0, {22}, 0, 2915}, {1950000, 0, {}, 0, 2915},  {2100000, 0, {22}, 1, 4095},
        {2100000, 1, {22}, 1, 4095}, {3500000, 0, {}, 1, 4095},   {1000000, 0, {}, 1, 4095},
    };
    for (const Step& st : steps) {
        if (st.resetBand)
            w->link.tsBand.store(-1);
        w->frequency.store(st.f);
        SearchCambioSoglie_TS(w);
        EXPECT_EQ(drainQueue(w), st.codes) << st.f;
        EXPECT_EQ(w->link.tsBand.load(), st.band) << st.f;
        EXPECT_EQ(w->link.tsThresholds[3].load(), st.current) << st.f;
    }
    // Counts are the square root of watts over the coefficient. Each pair 100 1000 gives 100 /
    // 1000² = 0.0001, so 1 W becomes 100 counts, 1000 W becomes 3162 and 100 W becomes 1000.
    EXPECT_EQ(w->link.tsThresholds[0].load(), 100);   // input
    EXPECT_EQ(w->link.tsThresholds[1].load(), 3162);  // forward
    EXPECT_EQ(w->link.tsThresholds[2].load(), 1000);  // reflected
    EXPECT_TRUE(s.log.contains("Soglia TS (freq 1900000):\n"));
}

TEST(Thresholds, DefaultsOnceWithoutATable)
{
    Station s;
    works* w = s.w.get();
    w->link.tsBand.store(-1);
    drainQueue(w);
    w->frequency.store(14000000);
    SearchCambioSoglie_TS(w);
    EXPECT_EQ(drainQueue(w), (Codes{22}));
    EXPECT_EQ(w->link.tsThresholds[0].load(), 4095);
    EXPECT_EQ(w->link.tsThresholds[1].load(), 4095);
    EXPECT_EQ(w->link.tsThresholds[2].load(), 1500);
    EXPECT_EQ(w->link.tsThresholds[3].load(), 3700);
    EXPECT_EQ(w->link.tsBand.load(), kTsBandDefaults);
    SearchCambioSoglie_TS(w);
    EXPECT_TRUE(drainQueue(w).empty());
}

TEST(Thresholds, TheFirstRowIsSentAfterTheDefaults)
{
    Station s;
    works* w = s.w.get();
    w->station.calRows = {parseCalRow("14000000 0 100 1000 100 1000 100 1000 0 1 10 100 1000"),
                          parseCalRow("14350000")};
    w->station.calRowCount = 2;
    w->link.tsBand.store(kTsBandResend);
    drainQueue(w);
    // No frequency yet (the start-up set): the defaults.
    w->frequency.store(0);
    SearchCambioSoglie_TS(w);
    EXPECT_EQ(drainQueue(w), (Codes{22}));
    EXPECT_EQ(w->link.tsThresholds[1].load(), kTsDefaultFwd);
    // The first frequency falls in row 0: its thresholds go out.
    w->frequency.store(14070000);
    SearchCambioSoglie_TS(w);
    EXPECT_EQ(drainQueue(w), (Codes{22}));
    EXPECT_EQ(w->link.tsBand.load(), 0);
    EXPECT_EQ(w->link.tsThresholds[0].load(), 100);
    EXPECT_EQ(w->link.tsThresholds[1].load(), 3162);
    EXPECT_EQ(w->link.tsThresholds[3].load(), 2915);
    SearchCambioSoglie_TS(w);
    EXPECT_TRUE(drainQueue(w).empty());
    // Outside the table the row's thresholds stay.
    w->frequency.store(0);
    SearchCambioSoglie_TS(w);
    EXPECT_TRUE(drainQueue(w).empty());
}

TEST(UseMode, SwitchFromTransceiverToFt817)
{
    Station s;
    works* w = s.w.get();
    s.writeBank(1, "!Vek\n20m 14000000 14350000 1 2 0 2 0.0\n");
    w->cfg.bankIdx.store(1);
    w->station.modeWorkIdx.store(LoadTabConfig(w, 1));
    ASSERT_EQ(w->station.modeWorkIdx.load(), 1);
    setSetupCell(w->setup, CELL_SERIAL, '1');
    setSetupCell(w->setup, CELL_CATSERIAL, '0');
    w->alarm.alarmsMuted.store(0);
    AddErrore(w, ALARM_VEK_EXTIO);
    ASSERT_EQ(ExistError(w, ALARM_VEK_EXTIO), 1);
    w->frequency.store(14100000);
    w->cfg.antennaIdx.store(1);
    w->cfg.attIdx.store(2);
    w->station.attIdx2.store(2);
    drainQueue(w);

    ChangeInterfaceBanco(w);
    EXPECT_EQ(w->station.modeWorkIdx.load(), 2);
    EXPECT_EQ(setupCell(w->setup, CELL_SERIAL), '0');
    EXPECT_EQ(setupCell(w->setup, CELL_CATSERIAL), '1');
    EXPECT_EQ(ExistError(w, ALARM_VEK_EXTIO), 0);
    EXPECT_EQ(drainQueue(w), (Codes{35}));
    // The CAT serial thread was started: with no port under this root it reports its
    // failure and waits for the port until the station stops.
    w->running.store(0);
    joinThread(thrCatSer, nullptr);
    EXPECT_EQ(w->errorState.load(), 2);
    persistDrain();  // the key handed its file to the file writer
    EXPECT_EQ(readFile(s.root.at("/opt/set/antenna_b1.txt")), "!817\n20m 14000000 14350000 1 2 0 2 0.0\n");

    // Around the modes: 2 -> 0 -> 1.
    ChangeInterfaceBanco(w);
    EXPECT_EQ(w->station.modeWorkIdx.load(), 0);
    EXPECT_EQ(setupCell(w->setup, CELL_CATSERIAL), '0');
    persistDrain();  // the key handed its file to the file writer
    EXPECT_EQ(readFile(s.root.at("/opt/set/antenna_b1.txt")).substr(0, 5), "!Gen\n");
    ChangeInterfaceBanco(w);
    EXPECT_EQ(w->station.modeWorkIdx.load(), 1);
    EXPECT_EQ(setupCell(w->setup, CELL_SERIAL), '1');
    EXPECT_EQ(setupCell(w->setup, CELL_CATSERIAL), '0');
    EXPECT_EQ(drainQueue(w), (Codes{35, 35}));
}

TEST(Banks, BankKeyWrapsAtMaxBanks)
{
    Station s;
    works* w = s.w.get();
    w->running.store(0);
    s.writeBank(0, "!Gen\nzero 1000000 2000000 1 1 1 0 0.0\n");
    s.writeBank(1, "!Gen\none 3000000 4000000 1 1 1 0 0.0\n");
    writeFile(s.root.at("/opt/set/atu_ant2_b1.txt"), "3110 14000000 1 1 37 100\n");
    w->cfg.maxBanks.store(2);
    w->cfg.bankIdx.store(0);
    const char* names[] = {"one", "zero", "one"};
    for (const char* name : names) {
        ChangeBanco(w);
        EXPECT_STREQ(w->station.bankRows[0].name, name);
        EXPECT_EQ(w->station.bankRowCount.load(), 1);
        EXPECT_EQ(w->station.bankRowIdx.load(), -1);
        EXPECT_EQ(w->station.modeWorkIdx.load(), 0);
        persistDrain();  // the key handed its file to the file writer
        EXPECT_NE(readFile(s.root.at("/opt/set/setup.txt")).find(std::string("NumBanco: ") + (name[0] == 'o' ? "1" : "0") + "\n"),
                  std::string::npos);
    }
    EXPECT_EQ(w->tuner.tuneMem[1][3110].valid, 1);  // bank 1's tuner memory came with it
    EXPECT_EQ(drainQueue(w), (Codes{35, 35, 35}));
}

TEST(Banks, ServiceResetOfEveryRow)
{
    Station s;
    works* w = s.w.get();
    s.writeBank(2, "!817\n20m 14000000 14350000 0 3 0 2 1.5\n40m 7000000 7300000 1 2 0 1 0.0\n");
    w->station.modeWorkIdx.store(LoadTabConfig(w, 2));
    w->cfg.attIdx.store(2);
    w->cfg.antennaIdx.store(0);
    drainQueue(w);
    SaveToBankDebug(w, 2);
    persistDrain();  // the key handed its file to the file writer
    EXPECT_EQ(readFile(s.root.at("/opt/set/antenna_b2.txt")),
              "!817\n20m 14000000 14350000 1 1 1 0 1.5\n40m 7000000 7300000 1 1 1 0 0.0\n");
    EXPECT_EQ(drainQueue(w), (Codes{14, 39}));
    EXPECT_EQ(w->cfg.attIdx.load(), 0);
    EXPECT_TRUE(s.log.contains("---------------OK SAVE BANK DEBUG!!!\n"));
}

TEST(Reset, BankZeroDeletesItsFourFiles)
{
    Station s;
    works* w = s.w.get();
    w->running.store(0);
    w->cfg.maxBanks.store(3);
    w->cfg.bankIdx.store(0);
    s.rec.clear();
    resetBanco(w, 0);
    std::vector<std::string> expect;
    for (const char* f : {"/opt/set/atu_ant1.txt", "/opt/set/atu_ant2.txt", "/opt/set/atu_ant3.txt", "/opt/set/antenna.txt"})
        expect.insert(expect.end(), {kMountRw, std::string("rm -f ") + f, kMountRo});
    EXPECT_EQ(s.rec.commands(), expect);
    EXPECT_EQ(w->station.modeWorkIdx.load(), 1);  // reloaded as the default table
    EXPECT_EQ(w->station.bankRowCount.load(), 11);
    EXPECT_EQ(w->station.bankRowIdx.load(), -1);
    EXPECT_TRUE(s.log.syslogLines().empty());
}

namespace {
// Picks the removals out of all recorded commands and keeps their paths. Searching backwards from
// position 0 matches at the very start or not at all, and 6 is the length of the prefix.
std::vector<std::string> removals(const std::vector<std::string>& cmds)
{
    std::vector<std::string> out;
    for (const std::string& c : cmds)
        if (c.rfind("rm -f ", 0) == 0)
            out.push_back(c.substr(6));
    return out;
}

// The expected paths, bank by bank and kind by kind. The comparison covers the order too, so a
// reset has to delete in this same sequence.
std::vector<std::string> filesOfBanks(int n)
{
    std::vector<std::string> out;
    for (int b = 0; b < n; ++b)
        for (int k = 0; k < 4; ++k)
            out.push_back(bankDataFile(b, k));
    return out;
}
} // namespace

TEST(Reset, AllBanksStopsAtMaxBanksWhileFactoryDefaultTakesTwenty)
{
    Station s;
    works* w = s.w.get();
    w->running.store(0);
    w->cfg.maxBanks.store(3);
    w->cfg.bankIdx.store(1);
    s.rec.clear();
    resetBanco(w, 3);
    EXPECT_EQ(removals(s.rec.commands()), filesOfBanks(3));

    s.rec.clear();
    w->cfg.maxBanks.store(25);  // a settings file can hold more than there are banks
    resetBanco(w, 25);
    EXPECT_EQ(removals(s.rec.commands()), filesOfBanks(20));

    s.rec.clear();
    w->cfg.maxBanks.store(3);
    writeFile(s.root.at("/opt/set/setup.txt"), "EnableKeyb: 0\nNumBanco: 2\nMAXbank: 5\n");
    readSetup(w);
    ASSERT_EQ(w->cfg.maxBanks.load(), 5);
    factoryDefault(w);
    std::vector<std::string> cmds = s.rec.commands();
    EXPECT_EQ(removals(cmds), filesOfBanks(20));
    for (size_t i = 0; i < 80; ++i) {  // each deletion in its own remount
        EXPECT_EQ(cmds[3 * i], kMountRw);
        EXPECT_EQ(cmds[3 * i + 2], kMountRo);
    }
    std::string setup = readFile(s.root.at("/opt/set/setup.txt"));
    EXPECT_EQ(setup.rfind("EnableKeyb: 1\n", 0), 0u);
    EXPECT_NE(setup.find("\nNumBanco: 1\n"), std::string::npos);
    EXPECT_NE(setup.find("\nMAXbank: 3\n"), std::string::npos);
    EXPECT_EQ(w->cfg.maxBanks.load(), 3);
    EXPECT_EQ(w->cfg.bankIdx.load(), 1);
}

TEST(Reset, FactoryDefaultKeepsWhatTheControllerReported)
{
    Station s;
    works* w = s.w.get();
    // A 120 W amplifier that answered "CPFFFF;" and its memory pages at start-up.
    w->alarm.alarmsMuted.store(0);
    w->id.regionCode.store('1');
    w->id.hwVariant.store('1');
    number_ofStep_meter_FWD.store(120);
    w->link.powerMultiplier.store(1.05);
    factoryDefault(w);
    EXPECT_EQ(w->alarm.alarmsMuted.load(), 0);
    EXPECT_EQ(w->id.regionCode.load(), '1');
    EXPECT_EQ(w->id.hwVariant.load(), '1');
    EXPECT_EQ(number_ofStep_meter_FWD.load(), 120);
    EXPECT_DOUBLE_EQ(w->link.powerMultiplier.load(), 1.05);
    // A high SWR is listed at once, without waiting for another "CP" reply.
    AddErrore(w, ALARM_HI_SWR);
    EXPECT_EQ(ExistError(w, ALARM_HI_SWR), 1);
    number_ofStep_meter_FWD.store(60);
}

TEST(Reset, FactoryDefaultKeepsTheUseModeAndTheLinkRunFlags)
{
    // In use mode 1 the data link runs and the CAT link does not; restoring the settings
    // must leave both flags that way, or the use-mode key could never start the CAT link.
    Station s;
    works* w = s.w.get();
    s.writeBank(1, "!Vek\n20m 14000000 14350000 1 2 0 2 0.0\n");
    w->cfg.bankIdx.store(1);
    w->station.modeWorkIdx.store(LoadTabConfig(w, 1));
    setSetupCell(w->setup, CELL_SERIAL, '1');
    setSetupCell(w->setup, CELL_CATSERIAL, '0');
    factoryDefault(w);
    EXPECT_EQ(w->station.modeWorkIdx.load(), 1);
    EXPECT_EQ(setupCell(w->setup, CELL_SERIAL), '1');
    EXPECT_EQ(setupCell(w->setup, CELL_CATSERIAL), '0');
    drainQueue(w);

    ChangeInterfaceBanco(w);  // 1 -> 2: the CAT link starts (and, with no port here, fails)
    EXPECT_EQ(w->station.modeWorkIdx.load(), 2);
    EXPECT_EQ(setupCell(w->setup, CELL_CATSERIAL), '1');
    w->running.store(0);
    joinThread(thrCatSer, nullptr);
    EXPECT_EQ(w->errorState.load(), 2);
    persistDrain();  // the key handed its file to the file writer
    EXPECT_EQ(readFile(s.root.at("/opt/set/antenna_b1.txt")).substr(0, 5), "!817\n");
}
