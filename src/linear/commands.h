// The amplifier controller's command set, written once: per command code its letters,
// the letters named in retry messages, its text, its echo line, what sending it changes
// in the record, and the decoder of the reply. The link sends from this table and the
// reply decoder finds its handler in it. Also the command sequences other subsystems
// queue (start-up set, protection on and off).
#pragma once
#include "core/queue.h"
#include "linear/decode.h"

#include <cstddef>

struct works;

// The command text of a row, filled in from the record before the send. A filler may
// change the record the way the command wants it before it goes out (the use-mode bit of
// the general settings, the fan bookkeeping). `value` keeps what the text was built from
// for the after-send step.
struct LinCommandText {
    char text[96];
    long value;
};
using LinTextFn = void (*)(works* w, int code, const char* format, LinCommandText& out);
// Record changes once the command has gone out.
using LinSentFn = void (*)(works* w, int code, const LinCommandText& sent);

struct LinCommand {
    int code;              // LinCmd; kLinReplyOnly for a reply the controller sends unasked
    const char* letters;   // the command's first two letters, which its reply repeats
    const char* prefix;    // the letters retry messages and the communication alarm name
    const char* format;    // the text, or its printf format
    LinTextFn fill;        // nullptr: the format is the text
    const char* echo;      // standard error line after the send (printf format of the text)
    LinSentFn sent;        // nullptr: nothing changes after the send
    bool holdsTuneWord;    // fill and send under the tune-word flag (the word is rewritten here)
    int nextState;         // link state after the send: LIN_WAIT, or LIN_UPDATE for the hand-over
    LinReplyFn reply;      // decoder of the reply with these letters
};

inline constexpr int kLinReplyOnly = -1;

// The row of a command code, or nullptr for a code that sends nothing (the link states).
const LinCommand* linCommandFor(int code);
// The row whose letters a reply starts with, or nullptr for a reply nobody sends.
const LinCommand* linCommandForReply(char c0, char c1);

// Decodes one reply with the decoder its letters name in the table. `frame` is the reply text without its two CRC characters,
// `length` the length of the whole frame including them. A status frame changes nothing
// in the record: its fields go to *status (when given) for the link to apply.
LinReply DecodeCatCmd(works* w, const char* frame, int length, LinStatusFrame* status = nullptr);

// Queues the commands the controller needs after power-up or a reset.
void InitMicroCmd(works* w);
