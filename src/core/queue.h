// The amplifier command ring: any thread appends a command code, only the link thread
// takes codes. Every command code has its LIN_ name below; queue by name, never by number.
#pragma once
#include <cstdint>

struct works;

// Command codes. A code is also the link thread's state while that command is pending.
enum LinCmd : int {
    LIN_VSM = 0,        // "VSM;" firmware version
    LIN_ST = 1,         // "ST;" status poll
    LIN_WAIT = 2,       // state: waiting for a reply
    LIN_DECODE = 3,     // state: a complete reply is ready
    LIN_SA = 7,         // "SA%d;" antenna
    LIN_FM = 8,         // "FM;" measured frequency
    LIN_FA = 9,         // "FA%011lu;" frequency
    LIN_MT_QUERY = 10,  // "MT;"
    LIN_MT_SEND = 11,   // "MT1%08X;" the present tune word
    LIN_FS = 12,        // "FS%01d%04d;" frequency sensing
    LIN_CP = 13,        // "CPFFFF;"
    LIN_AT = 14,        // attenuator, attIdx
    LIN_AT_TUNE = 15,   // attenuator, attTuneIdx
    LIN_AT_PROT = 16,   // attenuator, step 3
    LIN_MP0 = 17,
    LIN_MP1 = 18,
    LIN_AB0 = 19,
    LIN_AB1 = 20,
    LIN_AN = 21,        // "AN%d;" antenna port
    LIN_TS = 22,        // "TS..." thresholds
    LIN_FN = 23,        // "FN1%03d;" fan
    LIN_PS = 24,
    LIN_MT_RECALL = 27, // tune recalled from the tuner memory
    LIN_SF = 28,        // receive filter mask
    LIN_MR1 = 30,       // controller firmware update hand-over
    LIN_UPDATE = 31,    // state after "MR1;"
    LIN_MR0 = 32,
    LIN_GM = 33,
    LIN_GS_QUERY = 34,
    LIN_GS_SET = 35,
    LIN_ER0 = 36,
    LIN_ER1 = 37,
    LIN_ER2 = 38,
    LIN_MT_BYPASS = 39, // tuner forced to bypass
    LIN_MT_CLEAR = 40,  // tuner cleared to CL with both steps 0
    LIN_FN_CPU = 41,    // "FN1%03d;" CPU fan
    LIN_CM = 42,        // "CM%01.09f;" power multiplier
    LIN_ER3 = 43,
};

// Protection on: queue "MP1;" and the attenuator at step 3; off: queue "MP0;". (The
// thermal protection and the tuning search switch it.)
void AttivaDisattivaProtezione(works* w, int on);

// Appends a code to the ring. Returns 0 when the code was accepted (it will be sent),
// -1 when the ring stayed full and the code was refused (logged, counted in
// link.cmdRefused). A producer on another thread waits up to kCmdQueueFullWaitMs for the
// link thread to make room; the link thread itself and callers while no link thread runs
// never wait.
int IncPNTIn_CMDLinear(int code, works* w);

inline constexpr int kCmdQueueFullWaitMs = 100;

// Link thread only: takes the oldest code into *code (its slot becomes 0). 1 taken, 0 empty.
int takeCmdLinear(works* w, int* code);

// 1 when no code is pending.
int cmdQueueEmpty(works* w);

// Number of pending codes (0..29).
int cmdQueuePending(works* w);

// Marks the calling thread as the link thread (it never waits on a full ring, and hands
// its file writes to the file writer).
void markLinkThread(bool isLink);
// True on the link thread.
bool isLinkThread();
