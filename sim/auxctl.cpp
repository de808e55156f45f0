// The auxiliary front-panel controller's side of the two-wire link.
#include "sim/auxctl.h"

#include "input/gpio.h"

#include <cmath>

namespace auxsim {

namespace {
double divider(bool model120)
{
    return 3.3 * (model120 ? 348.0 : 118.0) / 255.0 / 18.0;
}

bool line(GpioPage page, uint32_t reg, int pin)
{
    return (gpioRead(page, reg) >> pin) & 1u;
}
} // namespace

uint8_t adcForVolts(double volts, bool model120)
{
    const double adc = std::lround(volts / divider(model120));
    return static_cast<uint8_t>(adc < 0 ? 0 : adc > 255 ? 255 : adc);
}

double voltsForAdc(uint8_t adc, bool model120)
{
    return adc * divider(model120);
}

std::string commandName(uint8_t cmd)
{
    switch (cmd) {
    case AUX_POLL_VERSION: return "poll version";
    case AUX_POLL_V12: return "poll V12";
    case AUX_POLL_V15: return "poll V15";
    case AUX_POLL_VAMP: return "poll Vamp";
    case AUX_BOOT: return "boot";
    case AUX_LOADING: return "loading";
    case AUX_PANEL_UP: return "panel up";
    case AUX_REMOTE_ON: return "remote on";
    case AUX_REMOTE_OFF: return "remote off";
    case AUX_POWER_OFF: return "power off";
    default: return "command";
    }
}

void setLevels(GpioPage page, uint32_t mask, bool high)
{
    auto* word = const_cast<uint32_t*>(&page.regs[GPLEV0 / 4]);
    if (high)
        __atomic_fetch_or(word, mask, __ATOMIC_SEQ_CST);
    else
        __atomic_fetch_and(word, ~mask, __ATOMIC_SEQ_CST);
}

Controller::Controller(bool model120_)
    : reading{0x12, adcForVolts(12.0, model120_), adcForVolts(15.0, model120_), adcForVolts(13.8, model120_)},
      model120(model120_)
{
}

void Controller::observe(GpioPage page)
{
    // The station drives a line by writing its set and clear masks whole, so the set
    // register holds the level of every line it drives.
    const bool clockHigh = line(page, GPSET0, GPIO_PIN_AUX_CLOCK);
    const bool dataOutput = gpioFunction(page, GPIO_PIN_AUX_DATA) == GPIO_FSEL_OUTPUT;
    const bool falling = clockWasHigh_ && !clockHigh;
    clockWasHigh_ = clockHigh;

    if (dataOutput != dataWasOutput_) {
        dataWasOutput_ = dataOutput;
        if (dataOutput) {
            // The station has its line back: whatever was left of an answer is dropped.
            bitsOut_ = 0;
            setLevels(page, 1u << GPIO_PIN_AUX_DATA, true);
        }
        // A command cut short (a step missed) is no command; the line then stays high.
        if (!dataOutput && bitsIn_ != 0)
            ++cutShort;
        shift_ = 0;
        bitsIn_ = 0;
    }
    if (!falling)
        return;

    if (dataOutput) {
        shift_ = (shift_ << 1) | (line(page, GPSET0, GPIO_PIN_AUX_DATA) ? 1u : 0u);
        if (++bitsIn_ < 8)
            return;
        const uint8_t cmd = static_cast<uint8_t>(shift_ & 0xFF);
        shift_ = 0;
        bitsIn_ = 0;
        ++commands;
        lastCommand = cmd;
        if (cmd == AUX_POWER_OFF)
            poweredOff = true;
        const uint8_t answer = reading[cmd & 3];
        reply_ = answer;  // the four bits above the byte are zero
        bitsOut_ = 12;
        if (onCommand)
            onCommand(cmd, answer);
        return;
    }
    if (bitsOut_ > 0) {
        --bitsOut_;
        setLevels(page, 1u << GPIO_PIN_AUX_DATA, (reply_ >> bitsOut_) & 1u);
        if (bitsOut_ == 0)
            reply_ = 0;
    }
}

} // namespace auxsim
