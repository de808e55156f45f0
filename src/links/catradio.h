// The FT-817 beyond its frequency: the set commands other threads hand to the CAT link
// (it alone writes the port, and sends them between its polls), and the reads of the
// radio's status that the link makes between polls while a program reads the radio
// through the station. One table names every frame the link sends.
#pragma once
#include "links/state.h"

#include <cstddef>
#include <cstdint>

struct works;

// The radio's command opcodes (the fifth byte of a frame) that the link uses.
enum Ft817Opcode : uint8_t {
    FT817_SET_FREQ = 0x01,
    FT817_SPLIT_ON = 0x02,
    FT817_READ_FREQ_MODE = 0x03,
    FT817_SET_MODE = 0x07,
    FT817_PTT_ON = 0x08,
    FT817_VFO_TOGGLE = 0x81,
    FT817_SPLIT_OFF = 0x82,
    FT817_PTT_OFF = 0x88,
    FT817_READ_EEPROM = 0xBB,
    FT817_READ_RX_STATUS = 0xE7,
    FT817_READ_TX_STATUS = 0xF7,
};

// The radio's mode bytes, as the frequency reply carries them and the mode command takes.
enum Ft817Mode : int {
    FT817_MODE_LSB = 0x00,
    FT817_MODE_USB = 0x01,
    FT817_MODE_CW = 0x02,
    FT817_MODE_CWR = 0x03,
    FT817_MODE_AM = 0x04,
    FT817_MODE_WFM = 0x06,
    FT817_MODE_FM = 0x08,
    FT817_MODE_DIG = 0x0A,
    FT817_MODE_PKT = 0x0C,
};

// Digital sub-modes of DIG, as the radio's menu names them.
enum Ft817DigMode : int { FT817_DIG_RTTY, FT817_DIG_PSK31_L, FT817_DIG_PSK31_U, FT817_DIG_USER_L, FT817_DIG_USER_U };

enum CatSetKind : int {
    CAT_SET_FREQ,    // value: Hz
    CAT_SET_MODE,    // value: an Ft817Mode
    CAT_SET_VFO,     // value: 1 VFO B, 0 VFO A (sent only when the radio is on the other one)
    CAT_SET_SPLIT,   // value: 1 on
    CAT_SET_PTT,     // value: 1 transmit
};

// Results of a set command.
enum CatSetResult : int {
    CAT_SET_PENDING = 1,     // not answered yet
    CAT_SET_DONE = 0,        // the radio acknowledged it
    CAT_SET_NO_ANSWER = -1,  // the radio did not acknowledge it in time
    CAT_SET_UNKNOWN = -2,    // a ticket this queue does not know (or no longer remembers)
};

// Hands a set command to the link. Returns its ticket, or 0 when the queue is full.
uint32_t CatSetPost(works* w, int kind, int32_t value);
// The result of a ticket (CatSetResult).
int catSetAnswer(works* w, uint32_t ticket);
// Answers every request still queued with `result` (the link ends, or a new one starts).
void catSetDropAll(works* w, int result);

// One exchange of the link with the radio: a frame and the length of its answer.
struct CatExchange {
    uint8_t frame[5];
    std::size_t replyLen;
    int timeoutPolls;        // empty polls before the answer is given up
    uint32_t ticket;         // the set request it carries, 0 for a read
    int kind;                // that request's kind
    int32_t value;           // and value
    int read;                // index of the status read it is, -1 for none
};

// The link's choice of what to send next, and what it makes of the answers.
struct CatPlan {
    int nextRead = 0;        // status read due after the next frequency reply
    bool readDue = false;    // a frequency reply came: one status read may follow
    uint32_t settling = 0;   // a set command done: answered once the next frequency reply came
    int settlingResult = 0;
};

// The next exchange: a queued set command first, then (after a frequency reply, while
// catReadAll is above 0) one status read, else the frequency request. A VFO request
// for a VFO already selected is answered at once; with the VFO not known yet, the VFO
// is read first.
CatExchange catNextExchange(works* w, CatPlan& plan);
// A complete answer to a set command or a status read.
void catExchangeAnswered(works* w, CatPlan& plan, const CatExchange& x, const uint8_t* reply);
// No answer in time.
void catExchangeFailed(works* w, CatPlan& plan, const CatExchange& x);
// A frequency reply was decoded: a set command that waited for it is answered.
void catFrequencyAnswered(works* w, CatPlan& plan);

// The frequency request frame, and the release of the transmitter.
CatExchange catFrequencyRead();
CatExchange catPttOffFrame();
