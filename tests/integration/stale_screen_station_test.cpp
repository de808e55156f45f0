// The whole station against simulators that stop telling it things: what the screen
// shows of them is marked as no longer current while it lasts, and looks as always again
// once they are back.
#include "gfx/fonts.h"
#include "gfx/text.h"
#include "platform/root.h"
#include "support/process.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kScreenBytes = 800u * 480u * 4u;

// The virtual display as the station last showed it (800 x 480, 32-bit BGRA).
struct Display {
    std::string raw;
    explicit Display(const SimRoot& root) : raw(readFile(root.at("/dev/fb0"))) {}
    // Pixels of exactly this colour in the rectangle (0 for a screen not there yet).
    int count(int x0, int y0, int x1, int y1, uint8_t r, uint8_t g, uint8_t b) const
    {
        if (raw.size() < kScreenBytes)
            return 0;
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::size_t o = (static_cast<std::size_t>(y) * 800 + x) * 4;
                n += static_cast<uint8_t>(raw[o + 2]) == r && static_cast<uint8_t>(raw[o + 1]) == g &&
                     static_cast<uint8_t>(raw[o]) == b;
            }
        return n;
    }
    // The white message line below the status strip.
    int messageLine() const { return count(5, 336, 795, 358, 250, 250, 250); }
    // Red letters in the use mode's box, the strip's first.
    int redModeBox() const { return count(2, 279, 109, 302, 250, 0, 0); }
    // Pixels of the panels' green letters (their edges blended) in the rectangle.
    int green(int x0, int y0, int x1, int y1) const
    {
        if (raw.size() < kScreenBytes)
            return 0;
        int n = 0;
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) {
                const std::size_t o = (static_cast<std::size_t>(y) * 800 + x) * 4;
                n += static_cast<uint8_t>(raw[o + 1]) > 90 && static_cast<uint8_t>(raw[o + 2]) < 60 &&
                     static_cast<uint8_t>(raw[o]) < 60;
            }
        return n;
    }
};

std::size_t count(const std::string& text, const std::string& what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool sentSince(const std::string& ampLog, std::size_t mark, const std::string& cmd)
{
    const std::vector<std::string> all = ampCommandsSent(readFile(ampLog));
    for (std::size_t i = mark; i < all.size(); ++i)
        if (all[i] == cmd)
            return true;
    return false;
}

// The picture of what the operator saw, kept beside the build for a look.
void keepScreen(const SimRoot& root, const std::string& name)
{
    runTo({simProgram(), "screen", root.path(), buildDir() + "/" + name + ".png"}, root.at("/var/log/screen.log"),
          OutMode::Append);
}

} // namespace

// An FT-817 switched off (or deaf) while the station follows it: the strip says so from
// the first unanswered poll, the band it was retuned to meanwhile is not followed, and
// once it answers again the station follows it on the wire and the strip is as before.
TEST(StaleScreenStation, SilentFt817IsShownUntilItAnswersAndBandFollowingResumes)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!817\n"
                                                   "40m 7000000 7300000 1 3 0 0 0.0\n"
                                                   "20m 14000000 14350000 0 2 1 2 0.0\n");
    const std::string ampLog = root.at("/var/log/amp.log"), sends = root.at("/var/log/send.log");
    SimProcess amp, radio;
    amp.start("amp", root.path(), {}, ampLog, OutMode::Truncate);
    radio.start("ft817", root.path(), {"--freq", "7100000"}, root.at("/var/log/ft817.log"), OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000)) << readFile(ampLog);
    ASSERT_TRUE(radio.ready("/dev/ZARV817", 5000));
    ASSERT_EQ(amp.send("log all", sends, OutMode::Append), 0);

    StationProcess station(root.path());
    ASSERT_TRUE(waitFor([&] { return sentSince(ampLog, 0, "SA3;"); }, 40000)) << station.stderrText();
    ASSERT_TRUE(waitFor([&] { return Display(root).count(2, 279, 109, 302, 0, 200, 255) > 0; }, 10000));
    EXPECT_EQ(Display(root).messageLine(), 0);
    EXPECT_EQ(Display(root).redModeBox(), 0);

    ASSERT_EQ(radio.send("silent on", sends, OutMode::Append), 0);
    ASSERT_TRUE(waitFor([&] { return Display(root).messageLine() > 0 && Display(root).redModeBox() > 0; }, 15000))
        << station.stderrText();
    keepScreen(root, "stale-radio-silent");

    // Retuned while it does not answer: nothing the station could know.
    const std::size_t mark = ampCommandsSent(readFile(ampLog)).size();
    ASSERT_EQ(radio.send("freq 14200000", sends, OutMode::Append), 0);
    const std::size_t timeouts = count(station.stderrText(), "TIMEOUT SERIAL CAT");
    ASSERT_TRUE(waitFor([&] { return count(station.stderrText(), "TIMEOUT SERIAL CAT") > timeouts; }, 10000));
    EXPECT_FALSE(sentSince(ampLog, mark, "SA2;"));
    EXPECT_GT(Display(root).messageLine(), 0);

    ASSERT_EQ(radio.send("silent off", sends, OutMode::Append), 0);
    EXPECT_TRUE(waitFor([&] { return sentSince(ampLog, mark, "SA2;") && sentSince(ampLog, mark, "AB1;"); }, 15000, 20))
        << readFile(ampLog);
    EXPECT_TRUE(waitFor([&] { return Display(root).messageLine() == 0 && Display(root).redModeBox() == 0; }, 10000));

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0) << station.stderrText();
}

// The set unplugged, or no longer sending, while its plot is up: the plot says it is the
// last one there was, and the next spectrum makes it the plot as always.
TEST(StaleScreenStation, PlotOfASetThatStopsSendingSaysSoUntilTheNextSpectrum)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!Vek\n20m 14000000 14350000 1 1 0 0 0.0\n");
    const std::string sends = root.at("/var/log/send.log");
    SimProcess amp, panel, trx;
    amp.start("amp", root.path(), {}, root.at("/var/log/amp.log"), OutMode::Truncate);
    panel.start("panel", root.path(), {}, root.at("/var/log/panel.log"), OutMode::Truncate);
    trx.start("trx", root.path(), {"--freq", "14070000"}, root.at("/var/log/trx.log"), OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000));
    ASSERT_TRUE(panel.ready("/dev/input/by-id/hfamp-sim-event-kbd", 5000));
    ASSERT_TRUE(trx.ready("/dev/ZARVSER", 5000));

    StationProcess station(root.path());
    ASSERT_TRUE(station.waitFor("Timer thread started", 40000)) << station.stderrText();
    // VIEW three times: from the power meter to the plot.
    for (int view = 2; view <= 4; ++view) {
        ASSERT_EQ(runTo({simProgram(), "press", root.path(), "6"}, sends, OutMode::Append), 0);
        ASSERT_TRUE(station.waitFor("type to " + std::to_string(view), 20000)) << station.stderrText();
    }
    auto plotUp = [&] { return Display(root).count(70, 60, 758, 60, 120, 120, 120) > 600; };
    auto caption = [&] { return Display(root).count(70, 110, 758, 170, 250, 150, 0) > 0; };
    ASSERT_TRUE(waitFor([&] { return plotUp() && !caption(); }, 20000, 20)) << station.stderrText();

    ASSERT_EQ(trx.send("silent on", sends, OutMode::Append), 0);
    ASSERT_TRUE(waitFor([&] { return plotUp() && caption(); }, 15000, 20));
    keepScreen(root, "stale-spectrum");

    ASSERT_EQ(trx.send("silent off", sends, OutMode::Append), 0);
    EXPECT_TRUE(waitFor([&] { return plotUp() && !caption(); }, 15000, 20));

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0) << station.stderrText();
}

// The heatsink sensor open, then shorted: its reading on the panel below the meters is
// gone while the fault lasts (dashes, which have nothing in the upper half of the letters
// where every digit has), and a temperature again once it reads.
TEST(StaleScreenStation, TemperatureOfAFaultySensorIsNotShownWhileTheFaultLasts)
{
    SimRoot root;
    ASSERT_TRUE(root.laidOut());
    root.setTimeScale(kQuickTimeScale);
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!Gen\n20m 14000000 14350000 1 1 0 0 0.0\n");
    const std::string sends = root.at("/var/log/send.log");
    SimProcess amp;
    amp.start("amp", root.path(), {}, root.at("/var/log/amp.log"), OutMode::Truncate);
    ASSERT_TRUE(amp.ready("/dev/ttyAMA0", 5000));

    // Where the heatsink's value sits in the panel: after the board's reading (digits are
    // all of one width) and "P2:", as wide as the dashes.
    int x0 = 0, x1 = 0;
    {
        setInstallRoot(root.path());
        loadStationFonts();
        const int at = 10 + getStringSpace(8, "PA1:00.0\xC2\xB0" "C   P2:");
        x0 = at + 1;
        x1 = at + getStringSpace(8, "--.-") - 1;
        ttfUnloadAll();
        setInstallRoot("");
    }
    ASSERT_GT(x1, x0);
    auto upperHalf = [&] { return Display(root).green(x0, 310, x1, 317); };
    auto panelShown = [&] { return Display(root).green(5, 308, 395, 331) > 50; };

    StationProcess station(root.path());
    ASSERT_TRUE(waitFor([&] { return panelShown() && upperHalf() > 0; }, 40000)) << station.stderrText();

    for (const char* fault : {"open", "short"}) {
        ASSERT_EQ(amp.send(std::string("sensor heatsink ") + fault, sends, OutMode::Append), 0);
        ASSERT_TRUE(waitFor([&] { return panelShown() && upperHalf() == 0; }, 15000, 20)) << fault;
        if (std::string(fault) == "open")
            keepScreen(root, "stale-sensor-open");
        ASSERT_EQ(amp.send("sensor heatsink ok", sends, OutMode::Append), 0);
        EXPECT_TRUE(waitFor([&] { return panelShown() && upperHalf() > 0; }, 15000, 20)) << fault;
    }

    station.signal(SIGTERM);
    EXPECT_EQ(station.waitExit(20000), 0) << station.stderrText();
}
