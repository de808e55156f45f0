// The tuner memory: the frequency slots of 0..54 MHz, the three slot tables of the
// current bank (one per antenna), recall of the exact or nearest stored slot of the same
// band segment, storing, the tuner memory files per bank and antenna, and the tune-word
// commands the link sends, one of which recalls from the memory.
#pragma once
#include "atu/state.h"

#include <cstdint>
#include <string>
#include <string_view>

struct works;

// Segment table: start frequency and slot width in Hz; the last pair (width -1) marks
// the end of the range.
struct AtuStep {
    int32_t start;
    int32_t width;
};
inline constexpr int kAtuSteps = 23;
extern const AtuStep tabAtuStep[kAtuSteps];

// Slot index of frequency f, and the segment holding it: its start and end frequency,
// its first slot and the slot one past its last. Any out pointer may be null.
int AtuIdxSearch(int32_t f, int32_t* segStart, int32_t* segEnd, int* segFirst, int* segEndIdx);
// Lower edge of slot idx, in Hz.
int32_t AtuFreqfromIdx(int idx);

// Table access; antenna 0 and 1 pick their own table, any other value the third.
// An index outside 0..4999 reads as an empty slot and is ignored when writing.
void SaveTuneValsuTabRam(TuneSlot slot, int idx, int antenna, works* w);
// A stored bypass slot comes back as a CL slot with the same steps.
TuneSlot LoadTuneValFromTabRam(int idx, int antenna, works* w);
// The stored slot of first..end-1 nearest to idx (ties to the lower index), or -1.
int SearchBestTune(works* w, int idx, int first, int end, int antenna);
// 1 when slot idx is empty and nothing in first..end-1 is stored, else 0.
int EsisteTuneValInTabRam(works* w, int idx, int first, int end, int antenna);

// Recall for the current frequency into the tune word (the caller holds the busy flag).
// Returns 1 when the word was changed, 0 when it was left as it was.
int LoadTuneFromMEM(works* w, int antenna);
// Queues the tuner command for the current frequency and antenna: 27 (recall) when
// something can be recalled, else 40 (CL, steps 0) with resetIfNone, or 39 (bypass).
// Returns the code queued, or 0 while an automatic tune runs.
int GestioneLoadTuneVal(works* w, int resetIfNone);
// Stores the current tune word in the slot of the current frequency and saves the file
// of (bank, antenna). Returns 1 when the file was written (on the link thread: handed to
// the file writer).
int InsertTuneToMem(works* w, int bank, int antenna);
// Loads the file of (bank, antenna) into the antenna's table (empty when missing).
void LoadTabAtu(works* w, int bank, int antenna);
// Writes the antenna's table into the file of (bank, antenna), replacing it whole.
// Returns 1 when written. On the link thread the table as it stands is handed to the
// file writer (persistLater) and 1 is returned at once.
int SaveTabAtu(works* w, int bank, int antenna);

// The station path of the tuner memory file of (bank, antenna).
std::string atuFileName(int bank, int antenna);

// Result of reading one file line.
enum AtuLineKind { ATU_LINE_SLOT = 0, ATU_LINE_SKIP = 1, ATU_LINE_BAD_INDEX = 2, ATU_LINE_BAD_VALUE = 3 };
// Reads one line (without its line end): a comment or a line with no leading number is
// ATU_LINE_SKIP, a slot index outside 0..4999 ATU_LINE_BAD_INDEX, a valid slot whose L or
// C is outside 0..511 or whose network is not CL, LC or bypass ATU_LINE_BAD_VALUE (idx
// set), otherwise idx and slot are set (missing fields zero).
AtuLineKind parseAtuLine(std::string_view line, int* idx, TuneSlot* slot);

// Link thread, for the tune-word commands 27 (recall from the tuner memory), 39 (tuner
// bypassed, steps kept) and 40 (CL network with both steps 0): rewrites the word as the
// command asks and returns it for sending. The caller holds the busy flag around this
// call and the send. Any other code returns the word unchanged.
uint32_t prepareTuneCmd(works* w, int code);
