// The wire format of the maker's transceiver data link, as pure functions: the 6-byte
// message header and the parameter payload decoded into the parameter block. The link
// thread (datalink.cpp) owns the port and the lock; these only turn bytes into values.
#pragma once
#include "links/trxparams.h"

#include <cstddef>
#include <cstdint>

inline constexpr int kDataMsgMaxType = 14;     // a byte above this is no message type
inline constexpr int kDataMsgMaxLen = 1999;    // a longer announced length is cut to this
inline constexpr int kDataMsgBuffer = 2000;
inline constexpr int kSpectrumMsgLen = 1194;   // what the transceiver sends
inline constexpr int kSpectrumFirstBin = 85;   // plot bins 85 .. 938
inline constexpr int kSpectrumRemoteMax = 1024;

enum DataMsgType : int {
    DATA_MSG_SPECTRUM = 0,  // sub-type '0'
    DATA_MSG_PARAMS = 1,    // sub-type '1'
};

// The value of one digit character of the link, sent as 0x30 + digit ('0'..'?' for 0..15):
// its low four bits, so a damaged byte still gives a digit and no value leaves its range.
inline unsigned dataDigit(uint8_t b)
{
    return b & 0x0Fu;
}

// The payload length of a header from its four length digits (least significant first).
// Sets *tooLong when the value was 2,000 or more; the result is then kDataMsgMaxLen.
int dataHeaderLength(const uint8_t digits[4], bool* tooLong);

// Decodes one parameter payload of `length` bytes into `block`, as the transceiver's table
// says: only the parts the length covers, each with its validity test; levels follow the
// level rule against the values the block holds. Returns true when byte 10 reported the
// remote audio off (remoteAudio -1), which resets the remote playback.
bool decodeParameterPayload(TrxParams& block, const uint8_t* payload, int length);

// Where the rotated spectrum for the remote client starts, from the block's mode and
// shifts; always within 0 .. 1023.
int spectrumRotationStart(const TrxParams& block);
