// The whole station against simulators that stop telling it things: what the screen
// shows of them is marked as no longer current while it lasts, and looks as always again
// once they are back.
#include "gfx/fonts.h"
#include "gfx/text.h"
#include "platform/root.h"
#include "support/display.h"
#include "support/stationrig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The main screen, with what it shows of the peers.
struct Screen : Display {
    using Display::Display;
    // The white message line below the status strip.
    int messageLine() const { return count(5, 336, 795, 358, 250, 250, 250); }
    // Red letters in the use mode's box, the strip's first.
    int redModeBox() const { return count(2, 279, 109, 302, 250, 0, 0); }
    // Pixels of the panels' green letters (their edges blended) in the rectangle.
    int green(int x0, int y0, int x1, int y1) const
    {
        return countWhere(x0, y0, x1, y1, [](uint8_t r, uint8_t g, uint8_t b) { return g > 90 && r < 60 && b < 60; });
    }
};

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
    StationRig rig;
    const SimRoot& root = rig.root;
    rig.bank("!817\n"
             "40m 7000000 7300000 1 3 0 0 0.0\n"
             "20m 14000000 14350000 0 2 1 2 0.0\n");
    ASSERT_TRUE(rig.sim("amp"));
    ASSERT_TRUE(rig.sim("ft817", {"--freq", "7100000"}));
    ASSERT_EQ(rig.send("amp", "log all"), 0);

    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(waitFor([&] { return rig.ampSentSince(0, "SA3;"); }, 40000)) << rig.err();
    ASSERT_TRUE(waitFor([&] { return Screen(root).count(2, 279, 109, 302, 0, 200, 255) > 0; }, 10000));
    EXPECT_EQ(Screen(root).messageLine(), 0);
    EXPECT_EQ(Screen(root).redModeBox(), 0);

    ASSERT_EQ(rig.send("ft817", "silent on"), 0);
    ASSERT_TRUE(waitFor([&] { return Screen(root).messageLine() > 0 && Screen(root).redModeBox() > 0; }, 15000))
        << rig.err();
    keepScreen(root, "stale-radio-silent");

    // Retuned while it does not answer: nothing the station could know.
    const std::size_t mark = rig.ampSent().size();
    ASSERT_EQ(rig.send("ft817", "freq 14200000"), 0);
    const std::size_t timeouts = countOf(rig.err(), "TIMEOUT SERIAL CAT");
    ASSERT_TRUE(waitFor([&] { return countOf(rig.err(), "TIMEOUT SERIAL CAT") > timeouts; }, 10000));
    EXPECT_FALSE(rig.ampSentSince(mark, "SA2;"));
    EXPECT_GT(Screen(root).messageLine(), 0);

    ASSERT_EQ(rig.send("ft817", "silent off"), 0);
    EXPECT_TRUE(waitFor([&] { return rig.ampSentSince(mark, "SA2;") && rig.ampSentSince(mark, "AB1;"); }, 15000, 20))
        << readFile(rig.log("amp"));
    EXPECT_TRUE(waitFor([&] { return Screen(root).messageLine() == 0 && Screen(root).redModeBox() == 0; }, 10000));

    EXPECT_TRUE(rig.stop());
}

// The set unplugged, or no longer sending, while its plot is up: the plot says it is the
// last one there was, and the next spectrum makes it the plot as always.
TEST(StaleScreenStation, PlotOfASetThatStopsSendingSaysSoUntilTheNextSpectrum)
{
    StationRig rig;
    const SimRoot& root = rig.root;
    rig.bank("!Vek\n20m 14000000 14350000 1 1 0 0 0.0\n");
    ASSERT_TRUE(rig.sim("amp"));
    ASSERT_TRUE(rig.sim("panel"));
    ASSERT_TRUE(rig.sim("trx", {"--freq", "14070000"}));

    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(rig.says("Timer thread started"));
    // VIEW three times: from the power meter to the plot.
    for (int view = 2; view <= 4; ++view) {
        ASSERT_EQ(rig.press("6"), 0);
        ASSERT_TRUE(rig.says("type to " + std::to_string(view), 20000));
    }
    auto plotUp = [&] { return Screen(root).count(70, 60, 758, 60, 120, 120, 120) > 600; };
    auto caption = [&] { return Screen(root).count(70, 110, 758, 170, 250, 150, 0) > 0; };
    ASSERT_TRUE(waitFor([&] { return plotUp() && !caption(); }, 20000, 20)) << rig.err();

    ASSERT_EQ(rig.send("trx", "silent on"), 0);
    ASSERT_TRUE(waitFor([&] { return plotUp() && caption(); }, 15000, 20));
    keepScreen(root, "stale-spectrum");

    ASSERT_EQ(rig.send("trx", "silent off"), 0);
    EXPECT_TRUE(waitFor([&] { return plotUp() && !caption(); }, 15000, 20));

    EXPECT_TRUE(rig.stop());
}

// The heatsink sensor open, then shorted: its reading on the panel below the meters is
// gone while the fault lasts (dashes, which have nothing in the upper half of the letters
// where every digit has), and a temperature again once it reads.
TEST(StaleScreenStation, TemperatureOfAFaultySensorIsNotShownWhileTheFaultLasts)
{
    StationRig rig;
    const SimRoot& root = rig.root;
    rig.bank("!Gen\n20m 14000000 14350000 1 1 0 0 0.0\n");
    ASSERT_TRUE(rig.sim("amp"));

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
    auto upperHalf = [&] { return Screen(root).green(x0, 310, x1, 317); };
    auto panelShown = [&] { return Screen(root).green(5, 308, 395, 331) > 50; };

    ASSERT_TRUE(rig.start());
    ASSERT_TRUE(waitFor([&] { return panelShown() && upperHalf() > 0; }, 40000)) << rig.err();

    for (const char* fault : {"open", "short"}) {
        ASSERT_EQ(rig.send("amp", std::string("sensor heatsink ") + fault), 0);
        ASSERT_TRUE(waitFor([&] { return panelShown() && upperHalf() == 0; }, 15000, 20)) << fault;
        if (std::string(fault) == "open")
            keepScreen(root, "stale-sensor-open");
        ASSERT_EQ(rig.send("amp", "sensor heatsink ok"), 0);
        EXPECT_TRUE(waitFor([&] { return panelShown() && upperHalf() > 0; }, 15000, 20)) << fault;
    }

    EXPECT_TRUE(rig.stop());
}
