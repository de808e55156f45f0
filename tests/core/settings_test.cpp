// The settings file: first start, conversions of every kind of row, bad input of every
// sort, the remounts around the write, and the installation's pass phrase.
#include "core/globals.h"
#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "support/setupfile.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <memory>
#include <random>
#include <sstream>

namespace {


// A record with its setup block in a fresh root whose commands are recorded.
struct SettingsFixture : ::testing::Test {
    // The settings path is resolved below this temporary folder, so the tests never touch the
    // machine's own /opt/set.
    TempRoot root;
    ShellRecorder shell{0};
    LogCapture log;
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup block{};

    // The record only points to the block. A test that replaces `w` has to set this pointer again
    // before it reads or writes settings.
    SettingsFixture() { w->setup = &block; }
    std::string setupPath() const { return root.at("/opt/set/setup.txt"); }
    std::string written() const { return readFile(setupPath()); }
    char cell(std::size_t i) const { return block.cell[i]; }
    // Builds the text up to the first NUL, so a value that lost its terminator would show up with
    // the neighbouring cells attached.
    std::string run(std::size_t first) const { return std::string(&block.cell[first]); }
    // The value of `key`'s line in the written file.
    std::string line(const std::string& key) const
    {
        // Reads the file again on each call, so the answer follows the latest write. The keys are
        // passed with their colon and blank, which keeps "MaxTemperature: " from matching the
        // MaxTemperature2 line.
        std::istringstream in(written());
        std::string l;
        while (std::getline(in, l))
            if (l.rfind(key, 0) == 0)
                return l.substr(key.size());
        // Differs from an empty string, so a lost line is not mistaken for a setting with an empty
        // value.
        return "<missing>";
    }
    // Reads `content` as the settings file, then writes it back.
    void roundTrip(const std::string& content)
    {
        writeFile(setupPath(), content);
        // Reading fills the record and the block, and writing replaces the input at the same path;
        // afterwards written() shows the station's version and no longer `content`.
        readSetup(w.get());
        writeSetup(w.get());
    }
};

// Cuts each line just behind ": ". In a line without that separator npos + 2 wraps round to 1,
// leaving one character, so a damaged line makes the comparison of keys fail.
std::vector<std::string> keysOf(const std::string& file)
{
    std::vector<std::string> keys;
    std::istringstream in(file);
    std::string l;
    while (std::getline(in, l))
        keys.push_back(l.substr(0, l.find(": ") + 2));
    return keys;
}

} // namespace

TEST_F(SettingsFixture, FirstStartWritesTheDefaultsBetweenTheRemounts)
{
    // With no file present, reading itself writes the defaults: it mounts the folder writable,
    // writes, and mounts it read-only again, in that order.
    readSetup(w.get());
    EXPECT_EQ(written(), kDefaultFile);
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
    EXPECT_EQ(log.stderrText(), "Init Setup! ");
    std::vector<std::string> sys = log.syslogLines();
    ASSERT_EQ(sys.size(), 1u);  // no per-setting lines after a missing file
    EXPECT_EQ(sys[0], "can't open /opt/set/setup.txt");
    // Defaults of cells without a row, and the typed twins.
    EXPECT_EQ(cell(CELL_SERIAL), '1');
    EXPECT_EQ(cell(CELL_CATSERIAL), '1');
    EXPECT_EQ(cell(CELL_FFTSRC), '1');
    EXPECT_EQ(w->running.load(), 1);
    EXPECT_EQ(w->frequency.load(), 14070000);
    // This is the value without any ChunkTime row. Reading the row with 10 ms gives 480 samples
    // instead, as the next test shows.
    EXPECT_EQ(w->remote.audioChunkSamples.load(), 240);
    EXPECT_EQ(w->cfg.tcpPort.load(), 6666);
    EXPECT_DOUBLE_EQ(TIME_LONG_PRESS.load(), 0.5);
    EXPECT_EQ(std::string(w->remote.remotePassphrase), "quenditravol");
    // Restoring the defaults later never brings back a station that was asked to stop.
    w->running.store(0);
    readSetup(w.get());
    EXPECT_EQ(w->running.load(), 0);
}

TEST_F(SettingsFixture, ReadingTheDefaultFileLogsEverySettingAndWritesItBackUnchanged)
{
    roundTrip(kDefaultFile);
    EXPECT_EQ(written(), kDefaultFile);
    std::vector<std::string> sys = log.syslogLines();
    // One line per setting read. A new setting changes this total and shifts the positions checked
    // below if it comes before them.
    ASSERT_EQ(sys.size(), 71u);
    EXPECT_EQ(sys[0], "EnableKeyb: -1-");
    EXPECT_EQ(sys[11], "Pitch: -2500-");
    EXPECT_EQ(sys[18], "TcpPort: -6666-");
    EXPECT_EQ(sys[19], "CatPort: -/dev/ZARVCAT-");
    EXPECT_EQ(sys[32], "MaxTemperature: -600-");
    EXPECT_EQ(sys[39], "Divide: -0- -0-");
    EXPECT_EQ(sys[69], "ChunkTime: -10.000000-");
    EXPECT_EQ(w->remote.audioChunkSamples.load(), 480);
    // The buffering time is kept as a number of chunks: 100 ms over 10 ms makes 10.
    EXPECT_EQ(w->remote.audioBufferChunks.load(), 10);
}

TEST_F(SettingsFixture, ConversionsOnReadAndWrite)
{
    struct Case {
        const char* file;
        std::function<void(SettingsFixture&)> check;
    };
    // Each case gives a settings file and a check of both sides: the converted value in the record
    // or block, and the text that goes back into the file.
    const Case cases[] = {
        {"NumAntenna: 3\n", [](SettingsFixture& f) {
             // The file counts antennas from 1 and the record from 0, so 3 is held as 2 and
             // written as 3 again.
             EXPECT_EQ(f.w->cfg.antennaIdx.load(), 2);
             EXPECT_EQ(f.line("NumAntenna: "), "3");
         }},
        {"MaxTemperature: 655\n", [](SettingsFixture& f) {
             // Temperatures stand in the file as whole tenths: 655 is 65.5.
             EXPECT_FLOAT_EQ(f.w->cfg.alarmSetP1.load(), 65.5f);
             EXPECT_EQ(f.line("MaxTemperature: "), "655");
         }},
        {"EnableFFT: 1\n", [](SettingsFixture& f) {
             // CELL_FFTSRC has no row of its own and is worked out from the two switches. It is 1
             // with EnableFFT on, and also with both EnableFFT and Enable1600 off; switching off
             // EnableFFT alone makes it 0.
             EXPECT_EQ(f.cell(CELL_FFT), '1');
             EXPECT_EQ(f.cell(CELL_FFTSRC), '1');
             EXPECT_EQ(f.line("EnableFFT: "), "1");
         }},
        {"EnableFFT: 0\nEnable1600: 0\n", [](SettingsFixture& f) {
             EXPECT_EQ(f.cell(CELL_FFT), '0');
             EXPECT_EQ(f.cell(CELL_1600), '0');
             EXPECT_EQ(f.cell(CELL_FFTSRC), '1');
         }},
        {"EnableFFT: 0\n", [](SettingsFixture& f) { EXPECT_EQ(f.cell(CELL_FFTSRC), '0'); }},
        {"NumAntenna:3\nMaxTemperature:655\n", [](SettingsFixture& f) {
             // Without the blank after the colon the key is not recognised, so both settings stay
             // at their defaults.
             EXPECT_EQ(f.w->cfg.antennaIdx.load(), 0);
             EXPECT_EQ(f.line("MaxTemperature: "), "600");
         }},
        {"MaxTemperature2: 123\r\nPitch: 700\r\n", [](SettingsFixture& f) {
             // The longer key must not be taken for MaxTemperature, and the carriage return must
             // not become part of the value.
             EXPECT_FLOAT_EQ(f.w->cfg.alarmSetP2.load(), 12.3f);
             EXPECT_EQ(f.line("MaxTemperature2: "), "123");
             EXPECT_EQ(f.run(CELL_PITCH), "700");
         }},
        {"EnableDebug: 2\n", [](SettingsFixture& f) {
             // Level 2 holds for the running station but is written as 0, so it does not outlast a
             // save.
             EXPECT_EQ(f.w->ui.debugMode.load(), 2);
             EXPECT_EQ(f.line("EnableDebug: "), "0");
         }},
        {"SWRescAutoTune: 115\nOffsetPlot: 25\nPeak_ValDec: 3\nBTN_longpress_Time: 12\n",
         [](SettingsFixture& f) {
             // The target SWR is stored in hundredths: 115 is 1.15.
             EXPECT_FLOAT_EQ(f.w->cfg.targetSwr.load(), 1.15f);
             EXPECT_EQ(f.line("SWRescAutoTune: "), "115");
             // The plot offset loses its last digit: 25 becomes 2.0, which is written as 20. The
             // two values after it are plain tenths, 3 for 0.3 and 12 for 1.2.
             EXPECT_DOUBLE_EQ(f.w->cfg.plotOffset.load(), 2.0);
             EXPECT_EQ(f.line("OffsetPlot: "), "20");
             EXPECT_DOUBLE_EQ(PeakDecrement.load(), 0.3);
             EXPECT_EQ(f.line("Peak_ValDec: "), "3");
             EXPECT_DOUBLE_EQ(TIME_LONG_PRESS.load(), 1.2);
             EXPECT_EQ(f.line("BTN_longpress_Time: "), "12");
         }},
        {"TcpPort: 7001\nAudioCompress: 64000\nDivide: 4\nPSpar4: -12\nNumBanco: 2\n",
         [](SettingsFixture& f) {
             EXPECT_EQ(f.w->cfg.tcpPort.load(), 7001);
             EXPECT_EQ(f.w->cfg.opusBitrate.load(), 64000);
             EXPECT_EQ(f.w->cfg.fftDivide.load(), 4);
             // PSpar4 is the fourth parameter and lands at index 3 with its sign kept. The bank
             // number below is not shifted, unlike the antenna number.
             EXPECT_EQ(f.w->link.psPar[3].load(), -12);
             EXPECT_EQ(f.w->cfg.bankIdx.load(), 2);
             EXPECT_EQ(f.line("TcpPort: "), "7001");
             EXPECT_EQ(f.line("AudioCompress: "), "64000");
             EXPECT_EQ(f.line("PSpar4: "), "-12");
         }},
        {"ChunkTime: 20.5\nBufferingTime: 205\n", [](SettingsFixture& f) {
             // A millisecond is 48 samples, so 20.5 ms gives 984, and 205 ms of buffering again
             // makes 10 chunks. Both times are written with six decimals.
             EXPECT_EQ(f.w->remote.audioChunkSamples.load(), 984);
             EXPECT_EQ(f.w->remote.audioBufferChunks.load(), 10);
             EXPECT_EQ(f.line("ChunkTime: "), "20.500000");
             EXPECT_EQ(f.line("BufferingTime: "), "205.000000");
         }},
        // Handshake requests of the tune switch never reach the file.
        {"AutoTuneMode: 1\n", [](SettingsFixture& f) {
             f.w->cfg.autoTuneEnable.fetch_or(0x08);
             writeSetup(f.w.get());
             EXPECT_EQ(f.line("AutoTuneMode: "), "1");
         }},
        {"Unknown: 5\n; comment\n\nEnableKeyb: 0\n", [](SettingsFixture& f) {
             // An unknown key, a comment and an empty line are passed over without ending the
             // read, so the setting behind them still counts.
             EXPECT_EQ(f.cell(CELL_KEYB), '0');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        SettingsFixture& f = *this;
        w = std::make_unique<works>();
        // The record is new for each case, but the block is shared and still holds the cells of
        // the case before; reading has to put the defaults back first.
        w->setup = &block;
        roundTrip(c.file);
        c.check(f);
    }
}

TEST_F(SettingsFixture, OverlongValuesStayInsideTheirCellRun)
{
    const std::string longText(60, 'x');
    // Every value here is longer than its run of cells. The checks look at the cut value and also
    // at the cells behind it, where an overrun would show.
    roundTrip("Pitch: " + longText + "\n" +
              "AudioIn: " + longText + "\n" +
              "CatPort: /dev/serial/by-id/usb-a-very-long-device-name\n" +
              "FreqPeriodTime: 123456789\n" +
              "CPUPercVentola: 99999999999999\n");
    EXPECT_EQ(run(CELL_PITCH), std::string(9, 'x'));          // 10 cells, NUL included
    EXPECT_EQ(run(CELL_QUALITY), "100");                        // Quality untouched
    EXPECT_EQ(run(CELL_AUDIO_IN), std::string(19, 'x'));
    EXPECT_EQ(cell(CELL_FFT), '0');                   // the flag after AudioIn
    // Twelve characters remain of the device path; the port stored in the next run must come
    // through unchanged.
    EXPECT_EQ(run(CELL_CAT_PORT), "/dev/serial/");
    EXPECT_EQ(run(CELL_SER_PORT), "/dev/ZARVSER");
    EXPECT_EQ(w->cfg.freqPeriodTime.load(), 1234);    // what fits in its 5 cells
    EXPECT_EQ(cell(CELL_ATTENUATOR), '0');
    // The fourteen digits would overflow an int; the setting ends as six nines, which fit.
    EXPECT_EQ(w->thermal.cpuFanPercent.load(), 999999);
    EXPECT_EQ(line("Pitch: "), std::string(9, 'x'));
    EXPECT_EQ(line("Quality: "), "100");
    EXPECT_EQ(line("FreqPeriodTime: "), "1234");
    // The same keys in the same order mean that no overlong value swallowed a neighbour's line or
    // added one.
    EXPECT_EQ(keysOf(written()), keysOf(kDefaultFile));
}

TEST_F(SettingsFixture, OverlongLineIsOneLine)
{
    // The tail of a line past what is looked at is not read as a line of its own.
    roundTrip("Server: " + std::string(120, 'y') + "TcpPort: 1234\nQuality: 42\n");
    // The port text sits behind 128 characters of the Server line, so it is part of that line and
    // the port keeps its default.
    EXPECT_EQ(w->cfg.tcpPort.load(), 6666);
    EXPECT_EQ(run(CELL_SERVER), std::string(15, 'y'));
    // The line after the overlong one is read normally, which shows that the reader found the true
    // line end.
    EXPECT_EQ(run(CELL_QUALITY), "42");
}

TEST_F(SettingsFixture, ValuesThatDoNotParseKeepTheDefault)
{
    // Mixes text, empty values, numbers out of range, a zero where none is allowed and "nan".
    // NumAntenna is refused twice, so the second bad row must not disturb the default either.
    roundTrip("MaxTemperature: abc\n"
              "GMpar1: \n"
              "NumAntenna: 9\n"
              "NumAntenna: x\n"
              "Attenuator: 7\n"
              "SaveScreenIdx: 5\n"
              "NumBanco: 20\n"
              "MAXbank: 0\n"
              "TcpPort: 99999\n"
              "TUNEenabled: 300\n"
              "EnableKeyb: \n"
              "ChunkTime: 0\n"
              "BufferingTime: nan\n"
              "Peak_Time: 12abc\n");
    EXPECT_FLOAT_EQ(w->cfg.alarmSetP1.load(), 60.0f);
    EXPECT_EQ(line("MaxTemperature: "), "600");
    EXPECT_EQ(line("GMpar1: "), "2");
    EXPECT_EQ(line("NumAntenna: "), "1");
    EXPECT_EQ(line("Attenuator: "), "0");
    EXPECT_EQ(line("SaveScreenIdx: "), "0");
    EXPECT_EQ(line("NumBanco: "), "1");
    EXPECT_EQ(line("MAXbank: "), "3");
    EXPECT_EQ(line("TcpPort: "), "6666");
    EXPECT_EQ(line("TUNEenabled: "), "0");
    EXPECT_EQ(line("EnableKeyb: "), "1");
    EXPECT_EQ(line("ChunkTime: "), "10.000000");
    EXPECT_EQ(line("BufferingTime: "), "100.000000");
    EXPECT_EQ(line("Peak_Time: "), "12");  // digits first, like any decimal reading
    // The refused ChunkTime leaves even the sample count at its start value, 240, and not at the
    // 480 that a row of 10 ms would give.
    EXPECT_EQ(w->remote.audioChunkSamples.load(), 240);
}

TEST_F(SettingsFixture, BinaryGarbageNeverBreaksTheFile)
{
    // A fixed seed gives the same junk in every run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 20; ++round) {
        std::string junk;
        for (int i = 0; i < 4000; ++i) {
            // About one piece in ten is the Pitch key and one in ten the MaxTemperature key, so
            // that garbage also reaches the value conversions and not just the search for keys.
            int k = static_cast<int>(rng() % 10);
            if (k == 0)
                junk += "Pitch: ";  // keys followed by garbage too
            else if (k == 1)
                junk += "MaxTemperature: ";
            else
                junk += static_cast<char>(rng() % 256);
        }
        w = std::make_unique<works>();
        w->setup = &block;
        roundTrip(junk);
        const std::string out = written();
        // A line break slipping from a value into the file would add a line here and change the
        // list of keys.
        EXPECT_EQ(keysOf(out), keysOf(kDefaultFile));
        EXPECT_EQ(out.find('\0'), std::string::npos);
        // Quality lies behind the Pitch run and is "100" by default, so more than three characters
        // would mean that Pitch ran over its end.
        EXPECT_LE(run(CELL_QUALITY).size(), 3u);
    }
}

// What the station writes must read back to the very same file, whatever it was written
// from: line ends and blanks at the end of a value, a value cut at its run, a float that
// only just passes its check, and the two audio times in any order.
TEST_F(SettingsFixture, WhatIsWrittenReadsBackToTheSameFile)
{
    struct Case {
        const char* name;
        // A std::string and not a plain pointer, because two of the files contain a NUL; they are
        // built with an explicit length of 17 and 10 bytes.
        std::string file;
        const char* key;       // a line of the first write ...
        const char* expected;  // ... and its value
    };
    // Each row would change on a second read if it were taken naively. Pitch keeps nine
    // characters, "12345678 ", and the blank at the cut has to go at once. A chunk time of
    // 0.0208334 ms is just over one sample, but written with six decimals it is 0.020833, or
    // 0.999984 samples, so it is refused straight away. A buffering time of 1000000000 ms is
    // 2000000000 chunks of 0.5 ms but over 33000000000 of 0.03 ms, so it is judged by the chunk
    // time that holds in the end.
    const Case cases[] = {
        {"carriage returns", "Pitch: 2500\r\r\n", "Pitch: ", "2500"},
        {"blanks after a text", "Server: 10.0.0.1 \t \r\n", "Server: ", "10.0.0.1"},
        {"blank where the run is cut", "Pitch: 12345678 9\n", "Pitch: ", "12345678"},
        {"blank before a NUL", std::string("AudioIn: hw:2 \0x\n", 17), "AudioIn: ", "hw:2"},
        {"nothing before a NUL", std::string("Pitch: \0x\n", 10), "Pitch: ", "2500"},
        {"flag with a carriage return first", "EnableGPIO: \r1\n", "EnableGPIO: ", "1"},
        {"flag that is no digit", "EnableGPIO: 0\nEnableGPIO: x\n", "EnableGPIO: ", "0"},
        {"flag digit that is not 0 or 1", "WebSocket: 7\n", "WebSocket: ", "1"},
        {"chunk time a hair above one sample", "ChunkTime: 0.0208334\n", "ChunkTime: ", "10.000000"},
        {"chunk time under one sample", "ChunkTime: 0.000001\n", "ChunkTime: ", "10.000000"},
        {"buffering time before a later chunk time",
         "ChunkTime: 0.5\nBufferingTime: 1000000000\nChunkTime: 0.03\n", "BufferingTime: ", "100.000000"},
        {"buffering time before its chunk time", "BufferingTime: 300\nChunkTime: 30\n", "BufferingTime: ",
         "300.000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        w = std::make_unique<works>();
        w->setup = &block;
        roundTrip(c.file);
        const std::string first = written();
        // The first write may differ from the input, since it holds the corrected value; from then
        // on nothing may change.
        EXPECT_EQ(line(c.key), c.expected);
        roundTrip(first);
        EXPECT_EQ(written(), first);
    }
}

TEST_F(SettingsFixture, AFlagThatIsNotZeroOrOneKeepsItsValueAndNamesTheKey)
{
    // The two bad flags stand among good ones: a refused row must neither stop the reading nor
    // affect the rows after it.
    roundTrip("EnableGPIO: x\nEnableKeyb: 0\nEnableLinear: \r1\nEnableCAT: 1\n");
    EXPECT_EQ(cell(CELL_GPIO), '1');
    EXPECT_EQ(cell(CELL_KEYB), '0');
    EXPECT_EQ(cell(CELL_LINEAR), '1');
    EXPECT_EQ(cell(CELL_CAT), '1');
    std::vector<std::string> refused;
    for (const std::string& l : log.syslogLines())
        if (l.find("is not understood") != std::string::npos)
            refused.push_back(l);
    // The exact list shows that the two good flags give no such line and that each message names
    // the key that was refused.
    EXPECT_EQ(refused, (std::vector<std::string>{
                           "setup.txt: the value of EnableGPIO is not understood, the setting keeps its value",
                           "setup.txt: the value of EnableLinear is not understood, the setting keeps its value"}));
}

// A settings file that is not one at all (random bytes, NULs) gives the defaults, says
// so once with how much was not understood, and stays untouched until the next save.
TEST_F(SettingsFixture, AFileWithNoKnownSettingIsReportedAndKept)
{
    // A fixed seed again, so the megabyte of random bytes is the same in each run.
    std::mt19937 rng(13);
    std::string random(1 << 20, '\0');
    for (char& c : random)
        c = static_cast<char>(rng() % 256);
    const std::string nuls(1 << 16, '\0');
    struct Case {
        const char* name;
        const std::string* content;
    };
    for (const Case& c : {Case{"random", &random}, Case{"NULs", &nuls}}) {
        SCOPED_TRACE(c.name);
        writeFile(setupPath(), *c.content);
        log.clear();
        shell.clear();
        w = std::make_unique<works>();
        w->setup = &block;
        readSetup(w.get());
        const std::string err = log.stderrText();
        // The search stops at the bracket because the number of lines depends on the content; the
        // second search starts from this place, so both parts belong to one message.
        const std::size_t at = err.find("/opt/set/setup.txt holds no known setting (");
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_NE(err.find(" lines not understood), defaults used\n", at), std::string::npos);
        EXPECT_EQ(w->cfg.bankIdx.load(), 1);
        EXPECT_EQ(readFile(setupPath()), *c.content);
        // No command at all, not even a remount, shows that reading did not try to write. A
        // missing file, by contrast, is written at once.
        EXPECT_TRUE(shell.commands().empty());
    }
    // Three lines nobody knows, then one known setting: a settings file after all.
    writeFile(setupPath(), "garbage\nmore\n\nstill: no\n");
    log.clear();
    readSetup(w.get());
    // The file has four lines, but the empty one is not counted as not understood, which gives 3.
    EXPECT_TRUE(log.contains("/opt/set/setup.txt holds no known setting (3 lines not understood), defaults used"));
    writeFile(setupPath(), "garbage\nEnableKeyb: 1\n");
    log.clear();
    readSetup(w.get());
    // A single known setting is enough for the file to count as a settings file, whatever stands
    // around it.
    EXPECT_FALSE(log.contains("holds no known setting"));
}

TEST_F(SettingsFixture, NoSettingsFolderLeavesTheDefaultsAndLogs)
{
    // The remount is answered by the recorder and succeeds, so the failure comes only when the
    // file is to be created in a folder that is gone.
    std::filesystem::remove_all(root.at("/opt/set"));
    readSetup(w.get());
    EXPECT_FALSE(fileExists(setupPath()));
    EXPECT_EQ(w->cfg.bankIdx.load(), 1);
    EXPECT_EQ(run(CELL_LIN_PORT), "/dev/ttyAMA0");
    EXPECT_TRUE(log.contains("can't write /opt/set/setup.txt error "));
    // The second command runs although the write failed, so the folder is not left mounted
    // writable.
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{kMountRw, kMountRo}));
}

TEST_F(SettingsFixture, FailedReadWriteRemountWritesNothing)
{
    // 256 is the wait status of a command that exited with 1. Only the remount to writable is made
    // to fail.
    shell.setStatusFor("mount -o remount defaults,rw", 256);
    readSetup(w.get());
    EXPECT_FALSE(fileExists(setupPath()));
    // After the failed remount there is neither a write nor a remount back to read-only, as
    // nothing was switched.
    EXPECT_EQ(shell.commands(), (std::vector<std::string>{kMountRw}));
    EXPECT_TRUE(log.contains("can't mount rw /opt/set/ error "));
    // The defaults are in force even though they could not be saved.
    EXPECT_EQ(w->thermal.cpuFanTemp.load(), 80);
}

TEST_F(SettingsFixture, AnUnreadableFileIsLeftAloneAndTheDefaultsUsed)
{
    // `make` puts something unreadable at the settings path and `unchanged` tells whether it is
    // still there. The self-link is tested with is_symlink, which looks at the link itself and
    // does not follow it.
    struct Case {
        const char* what;
        std::function<void()> make;
        std::function<bool()> unchanged;
    } cases[] = {
        {"a folder in its place (opens, but cannot be read)",
         [&] { std::filesystem::create_directories(setupPath()); },
         [&] { return std::filesystem::is_directory(setupPath()); }},
        {"cannot be opened (a link to itself)",
         [&] { std::filesystem::create_symlink("setup.txt", setupPath()); },
         [&] { return std::filesystem::is_symlink(setupPath()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the case before left; for a symbolic link remove_all removes the link and
        // does not follow it.
        std::filesystem::remove_all(setupPath());
        // The list of unreadable files is kept outside the fixture, so it has to be emptied for
        // the count of 1 below to belong to this case.
        clearUnreadable();
        log.clear();
        c.make();
        readSetup(w.get());
        EXPECT_EQ(w->cfg.maxBanks.load(), 3);  // the defaults
        EXPECT_TRUE(log.contains("can't open /opt/set/setup.txt"));
        EXPECT_TRUE(log.contains(setupPath() + " cannot be read ("));
        // A file that exists but cannot be read must not be treated as a first start, which would
        // write the defaults in its place.
        EXPECT_FALSE(log.contains("Init Setup! "));
        EXPECT_TRUE(c.unchanged());
        EXPECT_EQ(unreadableFiles(), 1);
        // A later save (a parameter edit) does not write over it either.
        writeSetup(w.get());
        EXPECT_TRUE(c.unchanged());
        // The refused save leaves no temporary file behind either.
        EXPECT_FALSE(std::filesystem::exists(setupPath() + ".tmp"));
    }
    // Later tests in the same process start with an empty list.
    clearUnreadable();
}

TEST_F(SettingsFixture, PassPhraseComesFromTheInstallationAndIsNeverLogged)
{
    const std::string pass = root.at(kRemotePassFile);
    writeFile(pass, "Zq9-secret\n");
    ::chmod(pass.c_str(), 0600);
    roundTrip(kDefaultFile);
    EXPECT_EQ(std::string(w->remote.remotePassphrase), "Zq9-secret");
    EXPECT_FALSE(log.contains("Zq9-secret"));
    // The phrase lives in its own file; a save of the settings must not copy it into setup.txt.
    EXPECT_EQ(written().find("Zq9-secret"), std::string::npos);
    EXPECT_EQ(w->remote.factoryPassphrase.load(), 0);

    // Two faults at once, a phrase over 12 characters and a file that others can read, and each
    // has to get its own message.
    writeFile(pass, "this-is-far-too-long\n");
    ::chmod(pass.c_str(), 0644);
    log.clear();
    initSetup(w.get());
    EXPECT_EQ(std::string(w->remote.remotePassphrase), "quenditravol");
    EXPECT_TRUE(log.contains("can be read by other users"));
    EXPECT_TRUE(log.contains("longer than 12 characters"));
    // A refused phrase must not reach the log either, not even in the message that explains the
    // refusal.
    EXPECT_FALSE(log.contains("far-too-long"));
    // The flag tells the rest of the station that the built-in phrase is in use; it was 0 while
    // the installation's own phrase held.
    EXPECT_EQ(w->remote.factoryPassphrase.load(), 1);

    ::unlink(pass.c_str());
    // With the file gone the result is the same fallback as for a phrase that was refused.
    initSetup(w.get());
    EXPECT_EQ(std::string(w->remote.remotePassphrase), "quenditravol");
    EXPECT_EQ(w->remote.factoryPassphrase.load(), 1);
}

TEST_F(SettingsFixture, TcpPortTakesEveryPortAndNamesAValueItRefuses)
{
    struct Case {
        const char* value;
        int port;      // what the station listens on afterwards
        bool refused;  // one line names the value
    };
    // The rows sit on the limits: 1 and 65535 are the last ports accepted, 0 and 65536 the first
    // refused, and 32768 no longer fits a signed 16-bit number.
    const Case cases[] = {{"1", 1, false},      {"32768", 32768, false}, {"65535", 65535, false},
                          {"0", 6666, true},    {"65536", 6666, true},   {"-80", 6666, true},
                          {"99999", 6666, true}, {"port", 6666, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        // The cases share one record, so the port is set back first; otherwise a refused value
        // could show the port of the case before.
        w->cfg.tcpPort.store(6666);
        log.clear();
        roundTrip(std::string("TcpPort: ") + k.value + "\n");
        EXPECT_EQ(w->cfg.tcpPort.load(), k.port);
        EXPECT_EQ(line("TcpPort: "), std::to_string(k.port));
        int named = 0;
        for (const std::string& l : log.syslogLines())
            if (l.find(std::string("TcpPort: ") + k.value + " is not a port") != std::string::npos)
                ++named;
        // A refused value is named exactly once and an accepted one never, so a repeated message
        // fails as well.
        EXPECT_EQ(named, k.refused ? 1 : 0);
    }
}
