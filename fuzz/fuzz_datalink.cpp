// Any bytes from the transceiver's data link, walked as the link does: bytes above 14
// skipped, a header's length cut to 1,999, a parameter payload decoded from a buffer of
// exactly the bytes that came (so a read past them is caught), and the spectrum start
// always inside the 1,024 bins. Every value the block holds must stay in its range.
#include "fuzz_support.h"
#include "links/dataframe.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
void check(bool ok)
{
    if (!ok)
        std::abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TrxParams block{};
    size_t at = 0;
    while (at < size) {
        uint8_t type = data[at++];
        if (type > kDataMsgMaxType)
            continue;
        if (size - at < 5)
            break;
        uint8_t sub = data[at];
        bool tooLong = false;
        int len = dataHeaderLength(data + at + 1, &tooLong);
        at += 5;
        check(len >= 0 && len <= kDataMsgMaxLen);
        check(!tooLong || len == kDataMsgMaxLen);
        if (type > DATA_MSG_PARAMS || (type == DATA_MSG_PARAMS && sub != '1') ||
            (type == DATA_MSG_SPECTRUM && sub != '0'))
            continue;  // not read: its bytes are searched for headers
        size_t take = static_cast<size_t>(len) < size - at ? static_cast<size_t>(len) : size - at;
        std::vector<uint8_t> payload(data + at, data + at + take);
        at += take;
        if (type == DATA_MSG_PARAMS) {
            decodeParameterPayload(block, payload.data(), static_cast<int>(payload.size()));
            check(block.audioTarget >= 0 && block.audioTarget <= 3);
            check(block.modeShift >= 0 && block.modeShift <= 4095);
            check(block.freqShift >= -524288 && block.freqShift <= 524287);
            check(block.curMode >= 0 && block.curMode <= 15);
            check(block.remoteAudio >= -1 && block.remoteAudio <= 1);
        }
        int start = spectrumRotationStart(block);
        check(start >= 0 && start < kSpectrumRemoteMax);
    }
    return 0;
}
