// The tune word: the 32 bits that set every tuner relay (nine capacitor bits, nine
// inductor bits, one network bit), the operations that write and decode it, and the
// busy flag that keeps two threads from rewriting it at the same time.
#pragma once
#include <cstdint>

struct works;

// Bit positions of the C and L step bits, in order of weight 1, 2, 4, ..., 256.
inline constexpr int kTuneCBits[9] = {15, 2, 4, 6, 14, 12, 10, 8, 20};
inline constexpr int kTuneLBits[9] = {1, 3, 5, 7, 13, 11, 9, 19, 21};

inline constexpr uint32_t TUNE_BIT_BYPASS = 1u << 16;
inline constexpr uint32_t TUNE_BIT_LC = 1u << 18;
inline constexpr uint32_t TUNE_BIT_CL = 1u << 23;
inline constexpr uint32_t TUNE_MODE_MASK = 0x00850000u;
inline constexpr uint32_t TUNE_RESERVED_C = 1u << 22;  // cleared with the C bits
inline constexpr uint32_t TUNE_RESERVED_L = 1u << 17;  // cleared with the L bits

// Highest C or L step the nine bits carry.
inline constexpr int kTuneStepMax = 511;

// Network modes held in networkMode.
enum TuneMode : uint8_t { TUNE_MODE_NONE = 0, TUNE_MODE_CL = 1, TUNE_MODE_LC = 2, TUNE_MODE_BYPASS = 3 };

// Pure encoders of a word (no record): the step's bits of c or l (low nine bits only).
uint32_t EncodeCapacita(int c);
uint32_t EncodeInduttanza(int l);

// Write the C step (low nine bits of c) or the L step into tuneWord; other bits stay.
// The cached capIdx / indIdx are not touched.
void SetC(works* w, int c);
void SetI(works* w, int l);
// Stores mode in networkMode and sets its network bit (0 and 3: bypass, 1: CL, 2: LC;
// any other value changes only networkMode). In the manual-tune menu it also rewrites
// the network caption of button 1.
void SetMode(works* w, uint8_t mode);

int DecodeCapacitaFromTuneval(uint32_t word);
int DecodeInduttanzaFromTuneval(uint32_t word);
// 0 none, 1 CL, 2 LC, 3 bypass; a word with more than one network bit logs and gives 0.
int DecodeModoFromTuneval(uint32_t word);

// Refreshes capIdx, indIdx and networkMode from tuneWord; a word without a valid network
// becomes a bypass word.
void ReadTnePar(works* w);

// The tune-word busy flag. Wait spins (1 us sleeps) until it takes the flag with one
// indivisible test-and-set; Stop releases it. Not re-entrant.
void WaitSemaforoTuneval(works* w);
void StopSemaforoTuneval(works* w);

// Manual tuning steps of the manual-tune menu. Each takes the busy flag, changes the
// cached step or mode, writes it into the word and queues the tune word (code 11).
// Return 1 when the step was made, 0 when refused: at the end of the step range, or a
// network change while an automatic tune runs.
int manualStepL(works* w, bool up);
int manualStepC(works* w, bool up);
int manualNextMode(works* w);
