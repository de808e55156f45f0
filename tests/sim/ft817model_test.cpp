// The FT-817 simulator's model, frame by frame: what the radio answers to each command of
// its list and what the command changes.
#include "sim/ft817model.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

using namespace ft817model;
using Bytes = std::vector<uint8_t>;

// Each row of a table is one exchange with the simulated radio: prepare a state, send a five-byte
// frame whose last byte is the command, compare the reply and, where given, inspect the state
// afterwards. Rows don't depend on each other, because each starts from a fresh State. Rows
// without a preparation step rely on the model's default values, so changing a default can break
// them.
TEST(Ft817Model, AnswersToTheCommandList)
{
    struct Case {
        const char* what;
        std::function<void(State&)> before;
        Bytes frame;
        // An empty reply means the radio stays silent, as for an unknown command or a read while
        // it is off.
        Bytes reply;
        std::function<void(const State&)> check;
    };
    // Frequencies travel as four BCD bytes in units of 10 Hz, highest digits first: 01 40 70 00 is
    // 1407000, or 14070000 Hz. A bad digit is still acknowledged. In the RX status, bit 7 is set
    // when the squelch is closed: 0x49 becomes 0xC0 without a signal. The TX status flags are
    // active low: transmitting clears bit 7, and split clears bit 5, turning 0x28 into 0x08.
    Case cases[] = {
        {"frequency and mode", nullptr, {0, 0, 0, 0, 0x03}, {0x01, 0x40, 0x70, 0x00, 0x01}, nullptr},
        {"frequency of VFO B", [](State& s) { s.vfoB = true; s.modeB = MODE_CW; }, {0, 0, 0, 0, 0x03},
         {0x00, 0x70, 0x74, 0x00, 0x02}, nullptr},
        {"set frequency", nullptr, {0x00, 0x35, 0x73, 0x00, 0x01}, {kAck},
         [](const State& s) { EXPECT_EQ(s.freqA, 3573000); }},
        {"set frequency with a non-BCD byte changes nothing", nullptr, {0x00, 0x3A, 0x73, 0x00, 0x01}, {kAck},
         [](const State& s) { EXPECT_EQ(s.freqA, 14070000); }},
        {"set mode", nullptr, {MODE_DIG, 0, 0, 0, 0x07}, {kAck},
         [](const State& s) { EXPECT_EQ(s.modeA, MODE_DIG); }},
        {"EEPROM: VFO byte, B selected", [](State& s) { s.vfoB = true; }, {0x00, 0x54, 0, 0, 0xBB}, {0x00, 0x01},
         nullptr},
        {"EEPROM: split bit", [](State& s) { s.split = true; }, {0x00, 0x7A, 0, 0, 0xBB}, {0x80, 0x00}, nullptr},
        {"EEPROM: digital sub-mode", [](State& s) { s.digMode = DIG_PSK31_U; }, {0x00, 0x64, 0, 0, 0xBB},
         {0x00, 0x40}, nullptr},
        {"EEPROM: bands of both VFOs (20 m, 40 m)", nullptr, {0x00, 0x59, 0, 0, 0xBB}, {0x24, 0x00}, nullptr},
        {"RX status: S9, squelch open", nullptr, {0, 0, 0, 0, 0xE7}, {0x49}, nullptr},
        {"RX status: no signal", [](State& s) { s.sMeter = 0; s.squelchOpen = false; }, {0, 0, 0, 0, 0xE7},
         {0xC0}, nullptr},
        {"TX status while receiving", nullptr, {0, 0, 0, 0, 0xF7}, {0xFF}, nullptr},
        {"TX status while transmitting", [](State& s) { s.ptt = true; }, {0, 0, 0, 0, 0xF7}, {0x28}, nullptr},
        {"TX status, split on", [](State& s) { s.ptt = true; s.split = true; }, {0, 0, 0, 0, 0xF7}, {0x08},
         nullptr},
        // Power 8 and SWR 1 in the first byte, modulation 5 and ALC 2 in the second.
        {"TX metering", [](State& s) { s.ptt = true; }, {0, 0, 0, 0, 0xBD}, {0x81, 0x52}, nullptr},
        {"TX metering, each meter its own nibble",
         [](State& s) { s.ptt = true; s.poMeter = 1; s.swr = 2; s.mod = 3; s.alc = 4; }, {0, 0, 0, 0, 0xBD},
         {0x12, 0x34}, nullptr},
        {"TX metering while receiving", nullptr, {0, 0, 0, 0, 0xBD}, {0x00, 0x00}, nullptr},
        {"PTT on", nullptr, {0, 0, 0, 0, 0x08}, {kAck}, [](const State& s) { EXPECT_TRUE(s.ptt); }},
        {"PTT on when on", [](State& s) { s.ptt = true; }, {0, 0, 0, 0, 0x08}, {kAckAlready}, nullptr},
        {"PTT off", [](State& s) { s.ptt = true; }, {0, 0, 0, 0, 0x88}, {kAck},
         [](const State& s) { EXPECT_FALSE(s.ptt); }},
        {"VFO toggle", nullptr, {0, 0, 0, 0, 0x81}, {kAck}, [](const State& s) { EXPECT_TRUE(s.vfoB); }},
        {"split on", nullptr, {0, 0, 0, 0, 0x02}, {kAck}, [](const State& s) { EXPECT_TRUE(s.split); }},
        {"lock twice", [](State& s) { s.locked = true; }, {0, 0, 0, 0, 0x00}, {kAckAlready}, nullptr},
        {"power off", nullptr, {0, 0, 0, 0, 0x8F}, {kAck}, [](const State& s) { EXPECT_FALSE(s.powerOn); }},
        {"off: a read is not answered", [](State& s) { s.powerOn = false; }, {0, 0, 0, 0, 0x03}, {}, nullptr},
        {"off: power on", [](State& s) { s.powerOn = false; }, {0, 0, 0, 0, 0x0F}, {kAck},
         [](const State& s) { EXPECT_TRUE(s.powerOn); }},
        {"not a command of the radio", nullptr, {0, 0, 0, 0, 0x42}, {}, nullptr},
    };
    for (const Case& c : cases) {
        // The trace names the row in a failure, including one raised inside its check function.
        SCOPED_TRACE(c.what);
        State s;
        // A nullptr entry makes an empty std::function, and calling that would throw.
        if (c.before)
            c.before(s);
        // Only a pointer is passed, without a length, so a new row must supply all five bytes.
        EXPECT_EQ(answer(s, c.frame.data()), c.reply);
        if (c.check)
            c.check(s);
    }
}

} // namespace
