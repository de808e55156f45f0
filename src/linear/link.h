// The serial link to the amplifier's microcontroller: framing, the port, the retry
// rule, the choice of the next command and the thread that owns the line. The commands
// themselves are in linear/commands.h.
#pragma once
#include "core/queue.h"
#include "linear/commands.h"
#include "linear/state.h"

#include <atomic>
#include <cstdint>

struct works;

// Milliseconds the link had waited for a reply, without a byte coming, when its wait
// last ended empty; 0 again with each command written.
extern std::atomic<int> counterrortimeout;

// Milliseconds after a send before the command counts as unanswered, also for a reply
// that keeps trickling in without completing.
inline constexpr int kLinReplyTimeoutMs = 1500;

// Chooses the next state after a reply other than a status frame: the next queued code
// while a flush runs, else `defaultCode`. Resets retryCount.
void NextCmdPriority(works* w, int defaultCode);
// Remembers the command being sent (its two letters for messages, its code for a resend).
void LastCmdSent(works* w, char c1, char c2, int code);
// An unanswered, rejected or unrecognised reply: send again, or after the fourth failure
// in a row raise the communication alarm and restart from "ST;".
void GestRetrayCMD(works* w);
// Sends the attenuator command for step 0..3 ("AT00;" .. "AT11;") as command `code`.
void SetAttenuatorCMD(works* w, int step, int code);

// Sends one framed command: the CRC as two lower-case hex digits, then the text.
// Returns 0 when everything went out, -1 when the port refused it.
int writeLinearPort(int fd, const char* text, int length, works* w);

// Opens and configures the port named by the "LinPort: " setting. Returns the descriptor
// (also in link.linFD) or -1 after setting errorState 1 and errorText.
int OpenLinear(works* w);

// Sends the command of `code` (a command state of the link) from the command table and
// moves to the row's next state. Returns the writeLinearPort result; a code without a
// command goes back to "ST;".
int sendLinearCmd(works* w, int code);

// Decodes one reply (as DecodeCatCmd takes it) and chooses the link's next state: after
// a status frame the next queued command or "FM;" (a search step and the tune word while
// a search runs), after another reply the flush or "ST;", after a refused or unknown
// reply a resend; then the pause that follows each reply.
void handleLinearReply(works* w, const char* frame, int length);

// Frame assembly of the replies: bytes up to and including ';'.
struct LinFrame {
    char buf[kLinFrameMax + 2]{};  // the frame, NUL-terminated once complete
    int CounterLinear = 0;         // characters held
};
// Adds one received byte; 1 when it completed a frame.
int linFrameAdd(LinFrame& f, char c);
// Checks a completed frame's CRC: 1 matches, 0 mismatch (logged), -1 too short to carry one.
int linFrameCheck(const LinFrame& f);
// Whether a completed frame is the reply to the command last sent: its letters are that
// command's (or a reply the controller sends unasked, or too short to tell), Other for a
// reply to another command (an earlier try's), Unknown for letters no command has.
enum class LinFrameMatch { Answers, Other, Unknown };
LinFrameMatch linFrameAnswers(const works* w, const LinFrame& f);
// Hands a completed frame to handleLinearReply and empties the buffer.
void linFrameDecode(works* w, LinFrame& f);

// The link thread.
void Linear(works* w);
// Starts the link thread when the "EnableLinear: " cell allows it; returns the creation
// status (0 also when the cell keeps the thread off or a link thread already runs).
int StartThreadLinear(works* w);

// The link's pauses (after replies, after errors), on the station's clock. Tests and the
// fuzz target turn them off.
void linPause(int ms);
extern std::atomic<bool> linPausesOff;
