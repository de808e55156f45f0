// Model of an FT-817 as its CAT port shows it: the radio's state (VFOs, modes, split,
// transmit, power, meters and the EEPROM bytes that hold the VFO, split, band, antenna
// and digital sub-mode settings) and its answer to each five-byte command frame, from the
// radio's published command list. Pure and deterministic; the wire side with its faults
// is sim/ft817.cpp.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ft817model {

// Command opcodes (the fifth byte of a frame).
enum Opcode : uint8_t {
    OP_LOCK_ON = 0x00,
    OP_SET_FREQ = 0x01,
    OP_SPLIT_ON = 0x02,
    OP_READ_FREQ_MODE = 0x03,
    OP_CLAR_ON = 0x05,
    OP_SET_MODE = 0x07,
    OP_PTT_ON = 0x08,
    OP_RPT_DIR = 0x09,
    OP_CTCSS_DCS_MODE = 0x0A,
    OP_CTCSS_TONE = 0x0B,
    OP_DCS_CODE = 0x0C,
    OP_POWER_ON = 0x0F,
    OP_LOCK_OFF = 0x80,
    OP_VFO_TOGGLE = 0x81,
    OP_SPLIT_OFF = 0x82,
    OP_CLAR_OFF = 0x85,
    OP_PTT_OFF = 0x88,
    OP_POWER_OFF = 0x8F,
    OP_READ_EEPROM = 0xBB,
    OP_READ_TX_METER = 0xBD,
    OP_READ_RX_STATUS = 0xE7,
    OP_CLAR_FREQ = 0xF5,
    OP_READ_TX_STATUS = 0xF7,
    OP_RPT_OFFSET = 0xF9,
};

inline constexpr uint8_t kAck = 0x00;           // a set command was done
inline constexpr uint8_t kAckAlready = 0xF0;    // PTT or lock already in the asked state

// EEPROM addresses of the settings the model keeps.
inline constexpr unsigned kEeVfo = 0x55;        // bit 0: VFO B selected
inline constexpr unsigned kEeBands = 0x59;      // bits 0-3 band of VFO A, 4-7 of VFO B
inline constexpr unsigned kEeDigMode = 0x65;    // bits 5-7: digital sub-mode
inline constexpr unsigned kEeAntSplit = 0x7A;   // bits 0-5 rear antenna per band group, bit 7 split
inline constexpr unsigned kEeSize = 0x1A00;

enum Mode : uint8_t {
    MODE_LSB = 0x00, MODE_USB = 0x01, MODE_CW = 0x02, MODE_CWR = 0x03, MODE_AM = 0x04,
    MODE_WFM = 0x06, MODE_FM = 0x08, MODE_DIG = 0x0A, MODE_PKT = 0x0C,
};
// Digital sub-modes of DIG, as the radio's menu 26 names them.
enum DigMode : int { DIG_RTTY = 0, DIG_PSK31_L = 1, DIG_PSK31_U = 2, DIG_USER_L = 3, DIG_USER_U = 4 };

struct State {
    long freqA = 14070000, freqB = 7074000;  // Hz, kept in 10 Hz steps
    uint8_t modeA = MODE_USB, modeB = MODE_USB;
    bool vfoB = false;
    bool split = false;
    bool ptt = false;
    bool powerOn = true;
    bool locked = false;
    bool clar = false;
    int digMode = DIG_USER_U;
    int sMeter = 9;          // 0 .. 15 while receiving
    bool squelchOpen = true; // a signal opens the squelch
    int poMeter = 8;         // 0 .. 15 while transmitting
    int alc = 2, swr = 1, mod = 5;  // 0 .. 15 TX metering
    uint8_t rearAntennas = 0;       // bits 0-5 as at kEeAntSplit
    unsigned long frames = 0;       // command frames seen while powered
};

// The band number the radio stores for a frequency (0 160 m .. 13 70 cm).
int bandOf(long hz);
// The EEPROM byte at `addr` (0 outside the modelled settings).
uint8_t eepromByte(const State& s, unsigned addr);
// The radio's answer to one command frame, changing the state as the command does.
// Empty when the radio sends nothing (powered off).
std::vector<uint8_t> answer(State& s, const uint8_t frame[5]);

// Helpers shared with the control channel.
long& currentFreq(State& s);
uint8_t& currentMode(State& s);
const char* modeName(uint8_t code);
bool parseMode(const std::string& name, uint8_t& code);
const char* digModeName(int d);
std::string describe(const State& s);

} // namespace ft817model
