// The simulated controller's thermal side: one sensor can be set alone, the heatsink warms
// under power and the fan takes the heat away, and a reset shows until "MR0;".
#include "sim/ampctl.h"

#include <gtest/gtest.h>

#include <string>

namespace {
int field(const std::string& st, int at)
{
    return std::stoi(st.substr(static_cast<size_t>(at), 4));
}
} // namespace

TEST(AmpSimThermal, SensorsHeatingFanAndReset)
{
    ampsim::Controller c;
    EXPECT_EQ(c.control("temp 70 board"), "temp 70.0 C board\n");
    std::string st = c.statusText();
    EXPECT_EQ(field(st, 20), ampsim::countsForTemp(70));
    EXPECT_EQ(field(st, 24), ampsim::countsForTemp(ampsim::kAmbientC));
    EXPECT_EQ(c.control("temp 85 heatsink"), "temp 85.0 C heatsink\n");
    EXPECT_EQ(field(c.statusText(), 24), ampsim::countsForTemp(85));
    EXPECT_EQ(c.control("temp 20 fan"), "error: temp C [board|heatsink], -40 to 150\n");

    // Ten minutes of full drive: without the fan the heatsink ends up hotter.
    auto heatsinkAfter = [](int fan) {
        ampsim::Controller a;
        a.handle("FN1" + std::to_string(1000 + fan).substr(1) + ";");
        a.handle("AB0;");
        a.control("load 50 0 1");
        a.control("drive 5");
        a.advance(600);
        return a.heatsinkC;
    };
    const double still = heatsinkAfter(0), cooled = heatsinkAfter(100);
    EXPECT_GT(cooled, ampsim::kAmbientC + 1);
    EXPECT_GT(still, cooled + 5);

    c.reset();
    EXPECT_EQ(c.faultBits() & 0x80, 0x80);
    c.handle("MR0;");
    EXPECT_EQ(c.faultBits() & 0x80, 0);
}

TEST(AmpSimThermal, AFailedSensorReadsAtTheEndOfItsRange)
{
    ampsim::Controller c;
    EXPECT_EQ(c.control("sensor heatsink open"), "sensor heatsink open\n");
    EXPECT_EQ(field(c.statusText(), 24), 4095);
    EXPECT_EQ(field(c.statusText(), 20), ampsim::countsForTemp(ampsim::kAmbientC));
    EXPECT_EQ(c.control("sensor board short"), "sensor board short\n");
    EXPECT_EQ(field(c.statusText(), 20), 0);
    c.control("sensor heatsink ok");
    EXPECT_EQ(field(c.statusText(), 24), ampsim::countsForTemp(ampsim::kAmbientC));
    EXPECT_EQ(c.control("sensor fan open"), "error: sensor board|heatsink open|short|ok\n");
    EXPECT_EQ(c.control("sensor board hot"), "error: sensor board|heatsink open|short|ok\n");
}
