// The transceiver data link: the header and parameter decoding as one table of cases,
// the spectrum for the plot and the remote client, and the Serial thread against a
// pseudo-terminal standing in for the transceiver (messages through garbage, the
// tune-carrier commands on the wire, silence, a stop during a message, a restart).
#include "atu/tunectl.h"
#include "core/threads.h"
#include "links/dataframe.h"
#include "links/datalink.h"
#include "station/banks.h"
#include "support/process.h"
#include "support/record.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/ioctl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the six bytes that open a message: type, sub-type and four length digits. Each digit
// carries four bits on top of 0x30, the lowest four first, so 28 (0x001C) goes out as 0x3C 0x31
// 0x30 0x30, the text "<100". Only the low 16 bits of len fit.
Bytes header(int type, char sub, int len)
{
    Bytes h{static_cast<uint8_t>(type), static_cast<uint8_t>(sub)};
    for (int i = 0; i < 4; ++i)
        h.push_back(static_cast<uint8_t>(0x30 + ((len >> (4 * i)) & 0xF)));
    return h;
}

// A 31-byte parameter payload: VFO A at `hz`, USB (mode 1), every optional part valid.
Bytes params(int32_t hz, uint8_t byte0 = 0x00)
{
    // The frequency follows byte 0 as eight digits with the highest four bits first, the opposite
    // order to the header length. The 22 fixed bytes then fill positions 9 to 30, which makes 31
    // in all; the table cases patch single positions, so shifting a byte here would silently
    // change what they exercise.
    Bytes p{byte0};
    for (int i = 7; i >= 0; --i)
        p.push_back(static_cast<uint8_t>(0x30 + ((hz >> (4 * i)) & 0xF)));
    const uint8_t rest[] = {0x81, 0x41, 0x44, 0x81, 0x43, 0x33, 0x32, 0x65, 0x66, 0x31, 0x6D,
                            0x58, 0xD3, 0x3C, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30};
    p.insert(p.end(), rest, rest + sizeof rest);
    return p;
}

Bytes message(int type, char sub, const Bytes& payload)
{
    // The length is taken from the payload itself, so header and payload agree. Tests that need a
    // message cut short call header() directly and send fewer bytes than it announces.
    Bytes m = header(type, sub, static_cast<int>(payload.size()));
    m.insert(m.end(), payload.begin(), payload.end());
    return m;
}

TEST(DataFrame, HeaderLengthDigitsLeastSignificantFirst)
{
    // The digits read backwards: "?<70" holds F, C, 7, 0 and so means 0x07CF = 1999, while "0=70"
    // means 0x07D0 = 2000 and is cut back to 1999 with the flag raised. "0008" is 0x8000 and
    // checks that the highest digit counts too.
    struct Case {
        const char* digits;
        int length;
        bool tooLong;
    } cases[] = {
        {"<100", 28, false},   // 0x01C
        {"0000", 0, false},
        {"?<70", 1999, false}, // the largest length taken as it is
        {"0=70", 1999, true},  // 2000
        {"0008", 1999, true},
    };
    for (const Case& c : cases) {
        // Starts as the opposite of the expected answer, so a decoder that left the flag untouched
        // would fail in both directions.
        bool over = !c.tooLong;
        EXPECT_EQ(dataHeaderLength(reinterpret_cast<const uint8_t*>(c.digits), &over), c.length) << c.digits;
        EXPECT_EQ(over, c.tooLong) << c.digits;
    }
}

TEST(DataFrame, ParameterPayloadTable)
{
    // One row is one call of the decoder on a zeroed block. The optional before step plants
    // earlier values, for rules that depend on what was there; check sees the block afterwards
    // along with the returned audio-off flag.
    struct Case {
        const char* what;
        std::function<void(TrxParams&)> before;
        Bytes payload;
        int length;  // -1: the whole payload
        std::function<void(const TrxParams&, bool audioOff)> check;
    };
    // Byte 0 is zero, then come the digits 0 0 D 6 B 0 F 0, and 0x00D6B0F0 is 14070000. Nine bytes
    // are the shortest payload in the table from which a frequency is taken.
    const Bytes f14070 = {0x00, 0x30, 0x30, 0x3D, 0x36, 0x3B, 0x30, 0x3F, 0x30};
    // Takes its payload by value, so the shared f14070 and full stay unchanged and calls can be
    // nested. A payload that is too short first grows with 0x30, the digit zero: patching two
    // bytes at position 9 of f14070 gives eleven bytes.
    auto with = [](Bytes b, std::size_t at, std::initializer_list<uint8_t> v) {
        if (b.size() < at + v.size())
            b.resize(at + v.size(), 0x30);
        std::copy(v.begin(), v.end(), b.begin() + static_cast<long>(at));
        return b;
    };
    const Bytes full = params(7100000);
    Case cases[] = {
        {"14070000 in nine bytes", nullptr, f14070, -1,
         [](const TrxParams& b, bool) {
             EXPECT_EQ(b.curFreq, 14070000);
             EXPECT_EQ(b.freqA, 14070000);
             EXPECT_EQ(b.rxFreq, 14070000);
             EXPECT_EQ(b.lastFreq, 14070000);
             EXPECT_EQ(b.freqB, 0);
         }},
        {"length 9 ignores byte 9 on", nullptr, with(f14070, 9, {0x85, 0x41}), 9,
         [](const TrxParams& b, bool off) {
             EXPECT_EQ(b.curFreq, 14070000);
             EXPECT_EQ(b.modeA, 0);
             EXPECT_EQ(b.remoteAudio, 0);
             EXPECT_FALSE(off);
         }},
        {"shorter than the frequency: nothing", [](TrxParams& b) { b.curFreq = 7000000; },
         Bytes(f14070.begin(), f14070.begin() + 5), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.curFreq, 7000000); }},
        {"VFO B message while B is selected", [](TrxParams& b) { b.freqA = 7000000; b.lastFreq = 7000000; },
         with(f14070, 0, {0x30}), -1,
         [](const TrxParams& b, bool) {
             // Byte 0 is 0x30 here and 0x10 in the next row. Both store the frequency for VFO B,
             // but only with bit 5 also set does it become the current one; prevFreq then receives
             // the former lastFreq.
             EXPECT_EQ(b.freqB, 14070000);
             EXPECT_EQ(b.freqA, 7000000);
             EXPECT_EQ(b.curFreq, 14070000);
             EXPECT_EQ(b.prevFreq, 7000000);
         }},
        {"VFO B message while A is selected", [](TrxParams& b) { b.freqA = 7000000; },
         with(f14070, 0, {0x10}), -1,
         [](const TrxParams& b, bool) {
             EXPECT_EQ(b.freqB, 14070000);
             EXPECT_EQ(b.curFreq, 7000000);
         }},
        {"alternate slot, transmit and antenna bits", nullptr, with(f14070, 0, {0x4D}), -1,
         [](const TrxParams& b, bool) {
             // 0x4D is 0100 1101 in binary: bit 0 sends the frequency to the alternate slot in
             // place of VFO A, bits 2 and 3 give 3, and bit 6 gives b0Bit6.
             EXPECT_EQ(b.freqAlt, 14070000);
             EXPECT_EQ(b.curFreq, 14070000);
             EXPECT_EQ(b.freqA, 0);
             EXPECT_EQ(b.b0Bit6, 1);
             EXPECT_EQ(b.b0Bits23, 3);
         }},
        {"mode into the VFO of the message", nullptr, with(f14070, 9, {0xE5}), -1,
         [](const TrxParams& b, bool) {
             // 0xE5 has bit 7 set, which makes the mode byte count; its low bits give mode 5, bit
             // 6 is one and bit 4 is zero. The next row sends 0x05, the same mode without bit 7,
             // and modeA must stay as it was.
             EXPECT_EQ(b.rxMode, 5);
             EXPECT_EQ(b.modeA, 5);
             EXPECT_EQ(b.curMode, 5);
             EXPECT_EQ(b.b9Bit6, 1);
             EXPECT_EQ(b.b9Bit4, 0);
         }},
        {"mode byte without bit 7 is ignored", [](TrxParams& b) { b.modeA = 2; }, with(f14070, 9, {0x05}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.modeA, 2); }},
        {"squelch 0 after 4 stores -4", [](TrxParams& b) { b.squelch = 4; }, with(f14070, 9, {0x81, 0x41, 0x40}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.squelch, -4); }},
        {"squelch 0 again stays -4", [](TrxParams& b) { b.squelch = -4; }, with(f14070, 9, {0x81, 0x41, 0x40}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.squelch, -4); }},
        {"first-ever squelch 0 stores -1", nullptr, with(f14070, 9, {0x81, 0x41, 0x40}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.squelch, -1); }},
        {"remote audio off resets the playback", nullptr, with(f14070, 9, {0x81, 0x6A}), -1,
         [](const TrxParams& b, bool off) {
             // 0x6A is 0110 1010 in binary. Bit 0 clear stores -1 for remote audio, but bits 1 to
             // 3 work the other way round: set bits 1 and 3 store -1 and clear bit 2 stores 1.
             // Bits 4 and 5 hold the audio target, here 2.
             EXPECT_EQ(b.remoteAudio, -1);
             EXPECT_TRUE(off);
             EXPECT_EQ(b.audioTarget, 2);
             EXPECT_EQ(b.b10Bit3, -1);
             EXPECT_EQ(b.b10Bit2, 1);
             EXPECT_EQ(b.b10Bit1, -1);
         }},
        {"remote audio on", nullptr, with(f14070, 9, {0x81, 0x41}), -1,
         [](const TrxParams& b, bool off) {
             EXPECT_EQ(b.remoteAudio, 1);
             EXPECT_FALSE(off);
         }},
        {"every part of a full message", nullptr, full, -1,
         [](const TrxParams& b, bool) {
             EXPECT_EQ(b.curFreq, 7100000);
             EXPECT_EQ(b.curMode, 1);
             EXPECT_EQ(b.squelch, 4);
             EXPECT_EQ(b.b12Bit2, 0);
             EXPECT_EQ(b.level12a, 1);
             EXPECT_EQ(b.combinedLevel, 2);
             EXPECT_EQ(b.level13, 3);
             EXPECT_EQ(b.nr, 3);
             EXPECT_EQ(b.nb, 2);
             // Bytes 16 to 18 are 0x65, 0x66 and 0x31, and the stored values are one above their
             // low digits: 6, 7 and 2. The last row of the table puts 0x65 into byte 18 alone, and
             // b16Value must then stay 0 although byte 16 is still valid.
             EXPECT_EQ(b.b16Value, 6);
             EXPECT_EQ(b.b17Value, 7);
             EXPECT_EQ(b.b18Value, 2);
             EXPECT_EQ(b.b19High, 4);
             EXPECT_EQ(b.b19Low, 2);
             EXPECT_EQ(b.att, 1);
             EXPECT_EQ(b.lp, 1);
             EXPECT_EQ(b.an, -1);  // 0 with no level before: the start value
             EXPECT_EQ(b.b20Bit0, -1);
             EXPECT_EQ(b.b21Value, 0);
             EXPECT_EQ(b.volume, 60);
             EXPECT_EQ(b.modeShift, 0);
             EXPECT_EQ(b.freqShift, 0);
         }},
        {"volume 0 on a fresh block is the start value", nullptr,
         with(full, 22, {0x00}), -1, [](const TrxParams& b, bool) { EXPECT_EQ(b.volume, 50); }},
        {"side tone volume by the audio target", nullptr,
         with(with(full, 10, {0x61}), 22, {0x00}), -1, [](const TrxParams& b, bool) {
             // 0x61 in byte 10 selects audio target 2, so byte 22 goes to the side tone volume. A
             // zero on a fresh block gives the start value there as well, 5 instead of the 50 of
             // the main volume, which must not move.
             EXPECT_EQ(b.volumeSide, 5);
             EXPECT_EQ(b.volume, 0);
         }},
        {"combined level from byte 13 when byte 12 bit 2", nullptr, with(full, 12, {0x84, 0x47}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.combinedLevel, 12); }},
        {"mode shift 600", nullptr, with(full, 23, {0x32, 0x35, 0x38}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.modeShift, 600); }},
        {"a damaged digit byte counts its low four bits", nullptr, with(full, 23, {0xD2, 0x35, 0x38}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.modeShift, 600); }},
        {"frequency shift -1", nullptr, with(full, 26, {0x3F, 0x3F, 0x3F, 0x3F, 0x3F}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.freqShift, -1); }},
        {"frequency shift 524287", nullptr, with(full, 26, {0x37, 0x3F, 0x3F, 0x3F, 0x3F}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.freqShift, 524287); }},
        {"frequency shift needs 31 bytes", nullptr, with(full, 26, {0x3F, 0x3F, 0x3F, 0x3F, 0x3F}), 30,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.freqShift, 0); }},
        {"filter bytes out of range leave the values", nullptr, with(full, 18, {0x65}), -1,
         [](const TrxParams& b, bool) { EXPECT_EQ(b.b16Value, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh block for each row matters: a zero level is stored as the negated earlier level,
        // or as a start value if there was none, so leftovers from the row before would change the
        // result.
        TrxParams b{};
        if (c.before)
            c.before(b);
        int len = c.length < 0 ? static_cast<int>(c.payload.size()) : c.length;
        bool off = decodeParameterPayload(b, c.payload.data(), len);
        c.check(b, off);
    }
}

TEST(DataFrame, RotationStartFromModeAndShifts)
{
    // The figures fit 187.5 Hz per bin around bin 85: a shift of 600 moves the start by 3.2 bins,
    // up in mode 6 and down in mode 4. For -20000 it is 85 - 106.67 = -21.67, and adding 1024
    // gives 1002. A start of -1 in the table means that only the range is checked.
    struct Case {
        int mode, modeShift, freqShift, start;
    } cases[] = {
        {6, 600, 0, 88},     // x about 88.2
        {4, 600, 0, 81},     // x about 81.8
        {1, 600, 0, 85},     // other modes do not shift
        {1, 0, -100, 84},     // 84.47
        {1, 0, -20000, 1002}, // x = -21.66, so 1002.34 after the wrap
        {1, 0, 524287, -1},   // far outside: still within the spectrum
        {1, 0, -524288, -1},
    };
    for (const Case& c : cases) {
        TrxParams b{};
        b.curMode = c.mode;
        b.modeShift = c.modeShift;
        b.freqShift = c.freqShift;
        int s = spectrumRotationStart(b);
        if (c.start >= 0) {
            EXPECT_EQ(s, c.start) << c.mode << " " << c.modeShift << " " << c.freqShift;
        }
        EXPECT_GE(s, 0);
        EXPECT_LT(s, 1024);
    }
}

// A record with the lock, the block and the spectrum it points to.
struct LinkRecord {
    // The record holds raw pointers to the members below it, so they must live as long as anything
    // uses w; a thread started on this record has to be joined before it goes out of scope.
    std::unique_ptr<works> w = recordWithAlarms();
    Kovasetup setup{};
    std::mutex serMut;
    TrxParams block{};
    SpectrumBlock spectrum{};
    LinkRecord()
    {
        std::memset(setup.cell, '1', kSetupCells);
        std::memset(&setup.cell[CELL_SER_PORT], 0, kPortRunCells);
        // Copies exactly the twelve characters of the path without a terminator. The run of cells
        // was zeroed just before, and that supplies the end of the string.
        std::memcpy(&setup.cell[CELL_SER_PORT], "/dev/ZARVSER", 12);
        setSetupCell(&setup, CELL_FFTSRC, '0');
        w->setup = &setup;
        w->trx.serMut = &serMut;
        w->trx.paramBlock = &block;
        w->trx.spectrum = &spectrum;
        w->running.store(1);
        w->station.modeWorkIdx.store(1);
    }
};

TEST(DataSpectrum, PlotBinsAndTheRotatedSpectrumForTheRemoteClient)
{
    LinkRecord r;
    Bytes s(1500);
    // Each byte holds its own index modulo 256, so a value in the output tells which input bin it
    // came from.
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<uint8_t>(i);
    storeFFT(r.w.get(), kSpectrumMsgLen, s.data());
    // The plot starts at input bin 85 and lowers each value by 192. Its last bin, 853, comes from
    // byte 938, whose value is 170, which gives -22.
    EXPECT_EQ(r.spectrum.plot[0], 85.0f - 192.0f);
    EXPECT_EQ(r.spectrum.plot[853], static_cast<float>(938 % 256) - 192.0f);

    // Marks a bin that the short spectrum cannot reach: 600 bytes end at plot bin 599 - 85 = 514,
    // so bin 600 must keep the mark.
    r.spectrum.plot[600] = 1.0f;
    storeFFT(r.w.get(), 600, s.data());  // a short spectrum replaces only its own bins
    EXPECT_EQ(r.spectrum.plot[514], static_cast<float>(599 % 256) - 192.0f);
    EXPECT_EQ(r.spectrum.plot[600], 1.0f);

    // Mode 6 with a shift of 600 makes the rotation start at bin 88. Output 935 is then input bin
    // 1023, and output 936 wraps to bin 0. Extra input past 1,024 bytes is not taken into the
    // rotation, while a short spectrum yields 170 bins fewer than it has bytes, and none when that
    // would be negative.
    r.block.curMode = 6;
    r.block.modeShift = 600;
    uint8_t out[1024];
    ASSERT_EQ(rotateSpectrum(r.w.get(), s.data(), kSpectrumMsgLen, out), 1024);
    EXPECT_EQ(out[0], 88);
    EXPECT_EQ(out[1023 - 88], 1023 % 256);
    EXPECT_EQ(out[1024 - 88], 0);  // wraps round inside the 1,024 bins
    EXPECT_EQ(rotateSpectrum(r.w.get(), s.data(), 1500, out), 1024);
    EXPECT_EQ(rotateSpectrum(r.w.get(), s.data(), 200, out), 30);
    EXPECT_EQ(rotateSpectrum(r.w.get(), s.data(), 100, out), 0);
}

TEST(DataParams, FirstMessageClearsTheBlockAndAudioOffResetsThePlaybackEveryTime)
{
    LinkRecord r;
    // The message below sets VFO A only, so a zero here afterwards can come only from the clearing
    // at the first message.
    r.block.freqB = 9;  // left from before the start
    r.w->remote.audioBufferChunks.store(3);
    Bytes p = params(14070000);
    p[10] = 0x40;  // remote audio off
    // The second round repeats the same audio-off byte. The playback state is set again before
    // each round, so a reset made only when the setting changes would fail the second time. The
    // prebuffer count becomes the negated number of buffer chunks, -3 for 3.
    for (int round = 0; round < 2; ++round) {
        r.w->remote.playWrite.store(7);
        r.w->remote.playStarted.store(1);
        storeParameters(r.w.get(), static_cast<int>(p.size()), p.data());
        EXPECT_EQ(r.w->remote.playWrite.load(), 0);
        EXPECT_EQ(r.w->remote.playPrebuffer.load(), -3);
        EXPECT_EQ(r.w->remote.playStarted.load(), 0);
    }
    EXPECT_EQ(r.block.freqB, 0);
    EXPECT_EQ(r.block.curFreq, 14070000);
    p[10] = 0x41;
    r.w->remote.playWrite.store(7);
    storeParameters(r.w.get(), static_cast<int>(p.size()), p.data());
    EXPECT_EQ(r.w->remote.playWrite.load(), 7);
}

// A new frequency of the set wakes the supervisory loop; a message with the frequency it
// already had does not, nor one while the amplifier transmits.
TEST(DataParams, ANewFrequencyWakesTheLoop)
{
    LinkRecord r;
    const Bytes first = params(14070000), same = params(14070000), other = params(7100000);
    storeParameters(r.w.get(), static_cast<int>(first.size()), first.data());
    EXPECT_TRUE(r.w->loopWake.take());
    storeParameters(r.w.get(), static_cast<int>(same.size()), same.data());
    EXPECT_FALSE(r.w->loopWake.take());
    storeParameters(r.w.get(), static_cast<int>(other.size()), other.data());
    EXPECT_TRUE(r.w->loopWake.take());
    r.w->meas.ampStatus2.store(1);  // the amplifier transmits: band following waits
    storeParameters(r.w.get(), static_cast<int>(first.size()), first.data());
    EXPECT_FALSE(r.w->loopWake.take());
}

TEST(DataLinkTimeout, OneReportPerHoldAndTheAlarmOnlyInUseMode1)
{
    LinkRecord r;
    LogCapture log;
    // The first report sets the hold to 2000, and nothing here counts it down, so line B falls
    // within it and is dropped. The second record has a hold of its own at zero: line C is
    // written, but outside use mode 1 no alarm is listed.
    serialLinkTimeout(r.w.get(), "line A\n");
    serialLinkTimeout(r.w.get(), "line B\n");
    EXPECT_TRUE(log.contains("line A\n"));
    EXPECT_FALSE(log.contains("line B"));
    EXPECT_EQ(r.w->alarm.commAlarmHold.load(), 2000);
    EXPECT_EQ(listed(r.w.get()), std::vector<int>{8});

    LinkRecord other;
    other.w->station.modeWorkIdx.store(0);
    serialLinkTimeout(other.w.get(), "line C\n");
    EXPECT_TRUE(listed(other.w.get()).empty());
    EXPECT_TRUE(log.contains("line C\n"));
}

// The Serial thread on a pseudo-terminal linked where the station looks for its port.
struct DataLink : ::testing::Test {
    TempRoot root;
    LinkRecord r;
    works* w = r.w.get();
    int master = -1, slave = -1;

    void SetUp() override { plugIn(); }
    void TearDown() override
    {
        setSetupCell(&r.setup, CELL_SERIAL, '0');
        joinThread(thrSer, nullptr);
        if (int fd = w->trx.serFD.exchange(-1); fd >= 0)
            ::close(fd);
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
    }
    // The transceiver plugged in: a pseudo-terminal linked where the station looks.
    void plugIn()
    {
        ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
        termios t{};
        tcgetattr(slave, &t);
        cfmakeraw(&t);
        tcsetattr(slave, TCSANOW, &t);
        ASSERT_EQ(::symlink(ttyname(slave), root.at("/dev/ZARVSER").c_str()), 0);
    }
    // Its cable pulled: the device node goes, and the station's port hangs up.
    void unplug()
    {
        ASSERT_TRUE(std::filesystem::remove(root.at("/dev/ZARVSER")));
        ::close(master);
        ::close(slave);
        master = slave = -1;
    }
    void start(LogCapture& log)
    {
        ASSERT_EQ(StartThreadVEK(w), 0);
        ASSERT_TRUE(waitFor([&] { return opened(log); }, 10000));
    }
    // The port is open and both its lines are written: the standard-error one comes last.
    static bool opened(const LogCapture& log)
    {
        return log.stderrText().find("OK works->serFD=") != std::string::npos;
    }
    // The link has read everything sent so far (it now waits in the next read).
    bool taken()
    {
        int n = 0;
        return ::ioctl(slave, FIONREAD, &n) == 0 && n == 0;
    }
    void send(const Bytes& b) { ASSERT_EQ(::write(master, b.data(), b.size()), (ssize_t)b.size()); }
    int32_t curFreq()
    {
        TrxParams p{};
        getParameters(&p, w);
        return p.curFreq;
    }
    // What the station wrote to the transceiver, collected until `n` bytes or 10 s.
    std::string wire(std::size_t n)
    {
        std::string got;
        waitFor([&] {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, 0) > 0 && (p.revents & POLLIN)) {
                char b[64];
                ssize_t k = ::read(master, b, sizeof b);
                if (k > 0)
                    got.append(b, static_cast<std::size_t>(k));
            }
            return got.size() >= n;
        }, 10000, 1);
        return got;
    }
};

TEST_F(DataLink, MessagesReachTheBlockAndThePlotThroughGarbage)
{
    LogCapture log;
    start(log);
    Bytes stream = {0xFF, 0x7F, 0x20, 0x41};  // no message type: skipped
    // An unhandled type: its payload is not read, so the message after it is found.
    Bytes other = header(5, '5', 4);
    // The header announces four payload bytes but none are sent. A link that tried to skip them
    // would swallow the start of the parameter message behind it.
    stream.insert(stream.end(), other.begin(), other.end());
    Bytes spec(kSpectrumMsgLen, 0x80);
    // Byte 85 is the first one plotted. Giving it a value of its own shows an offset that is wrong
    // by one bin: plot bin 0 must be 80 - 192 = -112 and bin 1 must be 128 - 192 = -64.
    spec[85] = 0x50;
    for (const Bytes& m : {message(1, '1', params(14070000, 0x40)), message(0, '0', spec)})
        stream.insert(stream.end(), m.begin(), m.end());
    send(stream);
    ASSERT_TRUE(waitFor([&] { return curFreq() == 14070000; }, 10000));
    ASSERT_TRUE(waitFor([&] {
        float plot[kPlotBins];
        return getPlotSpectrum(w, plot) && plot[0] == 0x50 - 192.0f && plot[1] == 0x80 - 192.0f;
    }, 10000));
    TrxParams p{};
    getParameters(&p, w);
    EXPECT_EQ(p.curMode, 1);
    EXPECT_EQ(p.b0Bit6, 1);  // transmitting
    EXPECT_TRUE(log.contains("Error3"));
    EXPECT_TRUE(log.contains("Init Serial Port /dev/ZARVSER"));
}

TEST_F(DataLink, TuneCarrierCommandsLeaveAfterAMessageWhenTheBitsAsk)
{
    LogCapture log;
    start(log);
    // Two bits are pending at once: the ended one is answered by RX; and becomes AT_RX_SENT, the
    // carrier one by TU120;TX2; and becomes AT_CARRIER_ASKED. The enable bit stays. Commands leave
    // only after a message, so the bits are stored before the send.
    w->cfg.autoTuneEnable.store(AT_ENABLED | AT_ENDED | AT_ASK_CARRIER);
    send(message(1, '1', params(7100000)));
    EXPECT_EQ(wire(13), "RX;TU120;TX2;");
    EXPECT_EQ(w->cfg.autoTuneEnable.load(), AT_ENABLED | AT_RX_SENT | AT_CARRIER_ASKED);
    // The state changes before a command goes out, its line after.
    EXPECT_TRUE(waitFor([&] { return log.contains("SENT VEK TX2;! (0x29)\n"); }, 10000));
    EXPECT_TRUE(log.contains("SENT VEK RX;! (0x25)\n"));

    w->tuner.manualTxFlags.store(MTX_REQUEST);
    send(message(1, '1', params(7100000)));
    EXPECT_EQ(wire(3), "RX;");
    EXPECT_EQ(w->tuner.autoStartDelay.load(), 30);
    EXPECT_EQ(w->tuner.manualTxFlags.load(), 0);

    // The antenna command still waits for its answer: nothing yet, the request stays.
    w->tuner.manualTxFlags.store(MTX_REQUEST | MTX_CARRIER_ON | MTX_ANTENNA_ASKED);
    Bytes spec(kSpectrumMsgLen, 0x80);
    send(message(0, '0', spec));
    // Both messages are through once the one after them is in the block.
    send(message(1, '1', params(7110000)));
    // Messages are handled in the order sent, so the new frequency proves that the spectrum before
    // it was dealt with. Without this wait an empty wire could simply mean that the link had not
    // got that far.
    ASSERT_TRUE(waitFor([&] { return curFreq() == 7110000; }, 10000));
    EXPECT_EQ(wire(0), "");
    EXPECT_EQ(w->tuner.manualTxFlags.load(), MTX_REQUEST | MTX_CARRIER_ON | MTX_ANTENNA_ASKED);
    // Adds the answer bit without disturbing the other three. The next message, a spectrum this
    // time, then releases the carrier commands, and only the request bit is cleared.
    w->tuner.manualTxFlags.fetch_or(MTX_ANTENNA_SET);
    send(message(0, '0', spec));
    EXPECT_EQ(wire(10), "TU120;TX2;");
    EXPECT_EQ(w->tuner.manualTxFlags.load(), MTX_CARRIER_ON | MTX_ANTENNA_ASKED | MTX_ANTENNA_SET);
}

TEST_F(DataLink, SilenceRaisesTheLinkAlarmOncePerHold)
{
    LogCapture log;
    start(log);
    auto reports = [&] {
        const std::string err = log.stderrText();
        std::size_t lines = 0;
        for (std::size_t at = 0; (at = err.find("TIMEOUT EXT IO 1", at)) != std::string::npos; ++at)
            ++lines;
        return lines;
    };
    ASSERT_TRUE(waitFor([&] { return reports() == 1; }, 30000));
    EXPECT_EQ(listed(w), std::vector<int>{8});
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 2000);
    // Once the hold has run out the next silent period reports again. The hold is taken
    // before the line is written, so the line is what is waited for.
    w->alarm.commAlarmHold.store(0);
    ASSERT_TRUE(waitFor([&] { return reports() >= 2; }, 30000));
    EXPECT_EQ(w->alarm.commAlarmHold.load(), 2000);
    // The second report set the hold again, so further silence must stay quiet. The alarm also
    // remains listed once, although it was raised twice.
    EXPECT_EQ(reports(), 2u);
    EXPECT_EQ(listed(w), std::vector<int>{8});
}

TEST_F(DataLink, AStopDuringAMessageEndsTheThreadAtOnce)
{
    LogCapture log;
    start(log);
    Bytes part = header(1, '1', 28);
    part.insert(part.end(), {0x00, 0x30, 0x30});
    send(part);
    // The stop must reach the thread inside the message. Cleared earlier, the flag could be seen
    // before the header was read, and the exit would not be the one from the middle of a message.
    ASSERT_TRUE(waitFor([&] { return taken(); }, 10000, 1));
    setSetupCell(&r.setup, CELL_SERIAL, '0');
    // At once: well before the rest of the message would time out (1,500 polls of 1 ms).
    EXPECT_TRUE(waitFor([&] { return !threadAlive(thrSer); }, 1000, 1));
    EXPECT_TRUE(log.contains("---------------------------------------Serial EXIT 30\n"));
    // The port stays open for the remote side.
    EXPECT_GE(w->trx.serFD.load(), 0);
}

TEST_F(DataLink, AChangeOfUseModeEndsAWaitForTheRestOfAMessage)
{
    LogCapture log;
    start(log);
    send(header(1, '1', 28));
    ASSERT_TRUE(waitFor([&] { return taken(); }, 10000, 1));
    // Stored before the next message goes out. If the wait went on regardless, the 28 bytes still
    // owed would be taken from the new message, its header included, and 3500000 would never be
    // decoded.
    w->station.modeWorkIdx.store(0);  // the flag itself is still '1'
    send(message(1, '1', params(3500000)));
    // The interrupted message is dropped; the link goes on with the next one.
    EXPECT_TRUE(waitFor([&] { return curFreq() == 3500000; }, 10000));
}

TEST_F(DataLink, AStartWhileRunningLeavesOneThreadOnThePort)
{
    LogCapture log;
    start(log);
    int firstFd = w->trx.serFD.load();
    log.clear();
    ASSERT_EQ(StartThreadVEK(w), 0);
    ASSERT_TRUE(waitFor([&] { return opened(log); }, 10000));
    // The earlier thread was told to stop and joined before the new one began.
    std::string err = log.stderrText();
    ASSERT_NE(err.find("Serial EXIT 31"), std::string::npos);
    EXPECT_LT(err.find("Serial EXIT 31"), err.find("VEKread start"));
    // The system hands out the lowest free descriptor number, so a port closed before the second
    // opening would normally come back with the same number. A different one fits the first still
    // being open at that moment.
    EXPECT_NE(w->trx.serFD.load(), firstFd);
    send(message(1, '1', params(21074000)));
    EXPECT_TRUE(waitFor([&] { return curFreq() == 21074000; }, 10000));
}

TEST_F(DataLink, LeavingAndEnteringUseMode1StartsOneFreshThread)
{
    LogCapture log;
    start(log);
    w->station.modeWorkIdx.store(0);
    SetModeWorkIDX(w);
    ASSERT_TRUE(waitFor([&] { return !threadAlive(thrSer); }, 10000, 1));
    log.clear();
    w->station.modeWorkIdx.store(1);
    SetModeWorkIDX(w);
    ASSERT_TRUE(waitFor([&] { return opened(log); }, 10000));
    EXPECT_TRUE(threadAlive(thrSer));
    send(message(1, '1', params(18100000)));
    EXPECT_TRUE(waitFor([&] { return curFreq() == 18100000; }, 10000));
    // The earlier thread had ended and was joined; only the new one said it started.
    std::string err = log.stderrText();
    // The first and last occurrence coincide only if the line was written once since the log was
    // cleared.
    EXPECT_EQ(err.find("VEKread start"), err.rfind("VEKread start"));
}

// The transceiver unplugged in the middle of a message and plugged in again: the link
// drops the message, says so once, and reads the new port as soon as it is there.
TEST_F(DataLink, APortThatHangsUpIsOpenedAgain)
{
    LogCapture log;
    start(log);
    send(message(1, '1', params(7074000)));
    ASSERT_TRUE(waitFor([&] { return curFreq() == 7074000; }, 10000));
    send(header(1, '1', 28));
    ASSERT_TRUE(waitFor([&] { return taken(); }, 10000, 1));
    log.clear();
    unplug();
    ASSERT_TRUE(waitFor([&] { return log.contains("Serial: port /dev/ZARVSER hung up or failed, reopening\n"); },
                        10000));
    plugIn();
    ASSERT_TRUE(waitFor([&] { return opened(log); }, 20000));
    send(message(1, '1', params(14074000)));
    EXPECT_TRUE(waitFor([&] { return curFreq() == 14074000; }, 10000));
    const std::string err = log.stderrText();
    EXPECT_EQ(err.find("hung up or failed"), err.rfind("hung up or failed"));
    EXPECT_EQ(w->errorState.load(), 0);  // a port that comes back is no failure to show
    EXPECT_EQ(listed(w), std::vector<int>{});
}

// A port that opens withdraws the link's own failure; another link's failure stays.
TEST_F(DataLink, AnOpenWithdrawsOnlyTheLinksOwnFailure)
{
    for (int shown : {3, 1}) {
        w->errorState.store(shown);
        LogCapture log;
        start(log);
        EXPECT_EQ(w->errorState.load(), shown == 3 ? -1 : 1);
    }
}

// The transceiver switched on after the station: the failure is reported once (the link
// error and alarm 25), the port is tried again quietly, and once it opens the link reads
// it and both reports go.
TEST(DataLinkOpen, AMissingPortIsReportedOnceAndTriedUntilItComes)
{
    TempRoot root;
    LinkRecord r;
    works* w = r.w.get();
    LogCapture log;
    ASSERT_EQ(StartThreadVEK(w), 0);
    ASSERT_TRUE(waitFor([&] { return w->errorState.load() == 3 && ExistError(w, ALARM_DATALINK_OPEN); }, 10000));
    EXPECT_EQ(w->errorText.str(), "Serial: Unable to open device /dev/ZARVSER");
    std::this_thread::sleep_for(std::chrono::milliseconds(1600));  // two quiet tries
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(::symlink(ttyname(slave), root.at("/dev/ZARVSER").c_str()), 0);
    ASSERT_TRUE(waitFor([&] { return log.contains("OK works->serFD="); }, 20000));
    EXPECT_EQ(w->errorState.load(), -1);
    EXPECT_EQ(listed(w), std::vector<int>{});
    const Bytes m = message(1, '1', params(21074000));
    ASSERT_EQ(::write(master, m.data(), m.size()), static_cast<ssize_t>(m.size()));
    EXPECT_TRUE(waitFor([&] {
        TrxParams p{};
        getParameters(&p, w);
        return p.curFreq == 21074000;
    }, 10000));
    const auto lines = log.syslogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Unable to open device /dev/ZARVSER"), 1);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Init Serial Port /dev/ZARVSER"), 1);

    setSetupCell(&r.setup, CELL_SERIAL, '0');
    joinThread(thrSer, nullptr);
    EXPECT_EQ(StartThreadVEK(w), -1);
    if (int fd = w->trx.serFD.exchange(-1); fd >= 0)
        ::close(fd);
    ::close(master);
    ::close(slave);
}

// Leaving use mode 1 while the port is missing: the link ends, and alarm 25 and its
// failure go with it.
TEST(DataLinkOpen, LeavingUseMode1ClearsAlarm25AndTheFailure)
{
    TempRoot root;
    LinkRecord r;
    works* w = r.w.get();
    LogCapture log;
    ASSERT_EQ(StartThreadVEK(w), 0);
    ASSERT_TRUE(waitFor([&] { return w->errorState.load() == 3 && ExistError(w, ALARM_DATALINK_OPEN); }, 10000));
    w->station.modeWorkIdx.store(2);
    SetModeWorkIDX(w);
    EXPECT_EQ(listed(w), std::vector<int>{});
    EXPECT_EQ(w->errorState.load(), -1);
    EXPECT_TRUE(waitFor([&] { return !threadAlive(thrSer); }, 10000));
    joinThread(thrSer, nullptr);
    setSetupCell(&r.setup, CELL_CATSERIAL, '0');
    joinThread(thrCatSer, nullptr);
}

} // namespace
