// The transceiver parameter block as the screens see it. The data link owns the type;
// a tree without the data link still builds the screens against an all-zero block.
#pragma once
#include <cstdint>

#if __has_include("links/trxparams.h")
#include "links/trxparams.h"
#else
struct TrxParams {
    int32_t b0Bit6, selB, msgB;
    int32_t curFreq, rxFreq, freqA, freqB, freqAlt, prevFreq, lastFreq;
    int32_t rest[42];
};
#endif
