// The auxiliary front-panel controller as the simulator plays it: the controller's side
// of the two-wire link on the GPIO register page. It watches the clock (pin 6) and data
// (pin 4) lines: while the data line is the station's output it shifts a bit in on every
// falling clock edge, most significant first; after eight bits it has a command, and
// once the station turns the data line into its input it puts its 12-bit answer there,
// one bit on every falling clock edge, most significant first (four zero bits, then the
// reply byte). The two low bits of every command select the reading that comes back:
// 0 the firmware version, 1 the 12 V rail, 2 the 15 V rail, 3 the PA supply (ADC bytes).
// No input or output of its own: the panel simulator and the tests call observe() often
// enough to see every step of an exchange.
#pragma once
#include "platform/gpiopage.h"

#include <cstdint>
#include <functional>
#include <string>

namespace auxsim {

// ADC byte of a supply voltage, through the same divider law as the station's display
// (3.3 V reference; 118:18 on the 60 W board, 348:18 on the 120 W board).
uint8_t adcForVolts(double volts, bool model120);
double voltsForAdc(uint8_t adc, bool model120);

// Name of a command byte the controller knows ("poll V12", "boot", ...), or "command".
std::string commandName(uint8_t cmd);

// Sets or clears lines in GPLEV0 indivisibly: the model and the buttons share the word.
void setLevels(GpioPage page, uint32_t mask, bool high);

class Controller {
public:
    // Readings of a healthy 60 W amplifier: version 0x12, 12.0 V, 15.0 V, 13.8 V.
    explicit Controller(bool model120 = false);

    // Looks at the page once: call it at least once in every 200 microsecond step.
    void observe(GpioPage page);

    // Readings answered by the command's two low bits.
    uint8_t reading[4];
    bool model120;
    bool poweredOff = false;     // 0x85 received
    unsigned long commands = 0;  // commands received
    uint8_t lastCommand = 0;
    unsigned long cutShort = 0;  // commands that ended before their eighth bit
    // Called for every command received, with the reply the controller gives.
    std::function<void(uint8_t cmd, uint8_t reply)> onCommand;

private:
    bool clockWasHigh_ = false;
    bool dataWasOutput_ = true;
    unsigned shift_ = 0;
    int bitsIn_ = 0;
    unsigned reply_ = 0;
    int bitsOut_ = 0;   // reply bits still to put on the line
};

} // namespace auxsim
