// The GPIO register page of the board's processor (BCM2835 peripheral layout). On the
// board it is the processor's own page, mapped from /dev/mem; under an installation
// root it is the regular file <root>/dev/gpiomem, 4,096 bytes mapped shared, where the
// panel simulator plays the buttons and the auxiliary controller. /dev/mem is never
// opened under a root, and never on a build for another processor. Everything above
// this header is the same for both.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint32_t kGpioPhysBase = 0x3F200000;
inline constexpr std::size_t kGpioPageBytes = 4096;

// Register byte offsets in the page.
inline constexpr uint32_t GPFSEL0 = 0x00;   // function select, pins 0-9 (3 bits a pin)
inline constexpr uint32_t GPFSEL1 = 0x04;   // pins 10-19
inline constexpr uint32_t GPFSEL2 = 0x08;   // pins 20-29
inline constexpr uint32_t GPSET0 = 0x1C;    // output set, a 1 bit drives its pin high
inline constexpr uint32_t GPCLR0 = 0x28;    // output clear, a 1 bit drives its pin low
inline constexpr uint32_t GPLEV0 = 0x34;    // pin levels
inline constexpr uint32_t GPPUD = 0x94;     // pull-up/down control
inline constexpr uint32_t GPPUDCLK0 = 0x98; // pull-up/down clock, pins 0-31

inline constexpr uint32_t GPPUD_PULL_UP = 2;

// Function-select codes of one pin.
inline constexpr uint32_t GPIO_FSEL_INPUT = 0;
inline constexpr uint32_t GPIO_FSEL_OUTPUT = 1;

struct GpioPage {
    volatile uint32_t* regs = nullptr;  // kGpioPageBytes / 4 words
};

inline uint32_t gpioRead(GpioPage p, uint32_t offset)
{
    return p.regs[offset / 4];
}

inline void gpioWrite(GpioPage p, uint32_t offset, uint32_t value)
{
    p.regs[offset / 4] = value;
}

// Function select of one pin (0-53): input, or output (cleared to input first, as the
// processor's manual asks).
void gpioSetInput(GpioPage p, int pin);
void gpioSetOutput(GpioPage p, int pin);
uint32_t gpioFunction(GpioPage p, int pin);

// Result of opening the page; on failure the line that says why is already logged
// (error level): "can't open /dev/mem", or "mmap error %d\n" with -1.
enum class GpioOpen { Ok, OpenFailed, MapFailed };

// Maps the page of this installation: /dev/mem at kGpioPhysBase on the board, the page
// file under a root (created, 4,096 bytes, with every line reading high as with its
// pull-up and nothing connected, when it is not there yet).
GpioOpen gpioOpenPage(GpioPage& out);

// Maps the page file at `path` (creating it as above); the host backend of
// gpioOpenPage, also used by the panel simulator, which runs beside the station.
GpioOpen gpioOpenPageFile(const std::string& path, GpioPage& out);

void gpioClosePage(GpioPage& p);

// <root>/dev/gpiomem.
std::string gpioPageFilePath();
