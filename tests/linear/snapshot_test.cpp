// The status snapshot: a known state byte for byte, and the layout held at 58 bytes
// whatever the measurements say.
#include "alarms/alarms.h"
#include "core/works.h"
#include "linear/snapshot.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

namespace {

std::unique_ptr<works> knownState()
{
    auto w = std::make_unique<works>();
    initAlarmCatalogue(w.get());
    // Zero-initialised, so fields not set below hold zeros rather than stack contents.
    BankRow rows[2]{};
    std::strcpy(rows[0].name, "160m");
    rows[0].start = 1800000;
    rows[0].stop = 2000000;
    std::strcpy(rows[1].name, "40m");
    rows[1].start = 7000000;
    rows[1].stop = 7200000;
    std::memcpy(w->station.bankRows, rows, sizeof rows);
    w->station.bankRowCount.store(2);
    w->frequency.store(7074000);
    w->station.modeWorkIdx.store(1);
    w->cfg.attIdx.store(2);
    w->cfg.antennaIdx.store(1);
    w->tuner.atuBypass.store(1);
    w->meas.swr.store(1.5);
    w->meas.pwrFwd.store(50);
    w->meas.pwrIn.store(2.5);
    // The snapshot has one temperature field and shows the hotter sensor: 35.0 here, not 31.2.
    w->meas.tempBoard.store(31.2);
    w->meas.tempHeatsink.store(35.0);
    w->id.hwVariant.store('0');
    w->input.auxReply[3].store(200);  // 16.96 V on the 60 W model
    w->meas.rawCurrent.store(2048);   // 7.025 A
    w->cfg.bankIdx.store(1);
    std::strcpy(w->id.swVersion, "01.000");
    w->id.fwVersion.set("1.02.03");
    return w;
}

std::string snapshot(works* w)
{
    char buf[80];
    // The filler makes a write past the terminator visible at byte 59.
    std::memset(buf, 'X', sizeof buf);
    CreaBufferDiStato(w, buf);
    EXPECT_EQ(buf[58], '\0');
    EXPECT_EQ(buf[59], 'X');  // nothing written past the NUL
    // Building the string with an explicit length keeps any NUL inside the 58 bytes, which the
    // sweep below searches for.
    return std::string(buf, 58);
}

} // namespace

TEST(Snapshot, KnownStateByteForByte)
{
    auto w = knownState();
    LogCapture cap;
    AddErrore(w.get(), ALARM_AUDIO_READ);
    AddErrore(w.get(), ALARM_COMM);  // listed last: byte 42 is 4 + 1
    std::string s = snapshot(w.get());
    // The literal is split after \x05 because a hex escape takes in all hex digits that follow,
    // and would swallow the 01 of the version.
    EXPECT_EQ(s, std::string("40m 1210B0001.50050.00002.5035.017.007.001\x05" "01.000 1.02.03;"));
    EXPECT_EQ(s.substr(10, 18), "001.50050.00002.50");
    EXPECT_EQ(s.substr(28, 4), "35.0");
}

TEST(Snapshot, FieldsThatDependOnState)
{
    auto w = knownState();
    LogCapture cap;
    // A digit 0 (0x30) when no alarm is listed, but a raw binary byte otherwise, so the two cases
    // differ in kind.
    EXPECT_EQ(snapshot(w.get())[42], '0');          // no alarm: the digit 0
    w->frequency.store(10100000);                   // no row holds it
    EXPECT_EQ(snapshot(w.get()).substr(0, 4), "----");
    w->frequency.store(1800000);                    // both ends belong to the row
    EXPECT_EQ(snapshot(w.get()).substr(0, 4), "160m");
    w->cfg.atuInstalled.store(0x80);                // no tuner, whatever atuBypass says
    EXPECT_EQ(snapshot(w.get())[8], 'N');
    w->cfg.atuInstalled.store(0);
    w->tuner.atuBypass.store(0);
    EXPECT_EQ(snapshot(w.get())[8], 'T');
    w->station.modeWorkIdx.store(-1);
    w->meas.standby.store(1);
    // The running state is shown as a flag: 2 appears as 1 at byte 9.
    w->tuner.autoTuneRunning.store(2);
    std::string s = snapshot(w.get());
    // In order: mode -1 held at 0, attenuator 2, antenna 1, standby 1, tuner T, tuning 1.
    EXPECT_EQ(s.substr(4, 6), "0211T1");
}

TEST(Snapshot, OversizedValuesSaturateAndKeepTheLayout)
{
    auto w = knownState();
    LogCapture cap;
    // NaN has no digits to show and must come out as 000.00.
    w->meas.swr.store(std::numeric_limits<double>::quiet_NaN());
    w->meas.pwrFwd.store(1500.0);
    w->meas.pwrIn.store(-3.0);
    // Four characters leave room for -9.9 at the lowest, so -10 saturates there; it is still the
    // hotter of the two sensors.
    w->meas.tempBoard.store(-10.0);
    w->meas.tempHeatsink.store(-40.0);
    w->id.hwVariant.store('1');
    w->input.auxReply[3].store(255);                // 61.9 V on the 120 W model
    w->meas.rawCurrent.store(99999);                // 343 A
    // Two digits hold at most 99, and the one-digit attenuator field below stops at 9.
    w->cfg.bankIdx.store(150);
    w->cfg.attIdx.store(12);
    w->cfg.antennaIdx.store(-1);
    // An empty version is padded with spaces, so the closing ';' stays at byte 57.
    w->id.fwVersion.set("");
    std::string s = snapshot(w.get());
    EXPECT_EQ(s, std::string("40m 1900B0000.00999.99-03.00-9.963.899.9990" "01.000        ;"));

    w->meas.swr.store(std::numeric_limits<double>::infinity());
    w->meas.pwrFwd.store(-std::numeric_limits<double>::infinity());
    w->meas.tempBoard.store(1e300);
    std::strcpy(w->id.swVersion, "0123456789");
    // Seven characters of this version reach the snapshot, as six do of the software version
    // above.
    w->id.fwVersion.set(std::string(40, 'F'));  // longer than it holds
    s = snapshot(w.get());
    EXPECT_EQ(s.substr(10, 22), "999.99-99.99-03.0099.9");
    EXPECT_EQ(s.substr(43), "012345 FFFFFFF;");

    // A sweep over extreme readings never moves a field.
    const double values[] = {-1e9, -100, -0.004, 0, 0.005, 9.95, 99.95, 999.995, 1e9};
    // Values such as 9.95, 99.95 and 999.995 can gain a digit when rounded, and -0.004 can round
    // to a signed zero; either could widen a field.
    for (double v : values) {
        w->meas.swr.store(v);
        w->meas.pwrFwd.store(v);
        w->meas.pwrIn.store(v);
        w->meas.tempBoard.store(v);
        w->meas.tempHeatsink.store(v);
        w->meas.rawCurrent.store(static_cast<int>(std::clamp(v, -1e6, 1e6)));
        s = snapshot(w.get());
        EXPECT_EQ(s.size(), 58u);
        // The helper returns 58 characters whatever happens, so a short snapshot shows up as a NUL
        // inside and a shifted one as a missing ';' at the end.
        EXPECT_EQ(s.find('\0'), std::string::npos) << v;
        EXPECT_EQ(s[57], ';');
    }
}
