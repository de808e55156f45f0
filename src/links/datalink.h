// The serial data link to the maker's transceiver (use mode 1). One thread, Serial, owns
// the port: it decodes parameter messages into the parameter block (trxparams.h), stores
// spectrum messages for the plot, forwards both to the remote client, and between
// messages sends the transceiver the tune-carrier commands the tuner asks for.
#pragma once
#include <cstddef>
#include <cstdint>

struct works;

inline constexpr int kSerPollTimeout = 1500;       // empty 1 ms polls before a timeout report
inline constexpr int kSerAlarmHoldMs = 2000;

inline constexpr const char* kTrxCmdReceive = "RX;";           // tune carrier off
inline constexpr const char* kTrxCmdTuneCarrier = "TU120;TX2;"; // tune carrier on

// Thread entry. Runs while the data-link run flag (setup cell 7) is '1' and the station
// runs; the port then stays open for the remote side's writes.
void Serial(works* w);

// Starts the Serial thread when cell 7 is '1'. A thread left from an earlier start is
// told to stop and joined first, so never two threads read the port. Returns
// pthread_create's status, or -1 when the cell (or shutdown) does not allow a start.
int StartThreadVEK(works* w);

// Reads exactly n bytes from serFD, waiting while the link runs; gives up (returning the
// count read so far) within about 10 ms of the run flag dropping, the station stopping,
// a newer start of the thread or a change of use mode. Returns n when complete.
int readSerialPort(works* w, uint8_t* buffer, int n);

// Writes all bytes, repeating short writes while the link runs. Returns the result of
// the last write.
long writeSerialPort(int fd, const void* data, std::size_t length, works* w);

// Reads the sub-type byte and the four length digits of a header. Returns the payload
// length (cut to 1,999 with the station's error line), or -1 when the link stopped first.
int decodeCmdParameters(works* w, uint8_t lengthDigits[4], uint8_t* subType);

// Decodes one parameter payload into the block under serMut; the first message after
// start clears the block first.
void storeParameters(works* w, int length, const uint8_t* payload);

// Converts spectrum bins 85 .. 938 (those the length covers) to dB and copies them to the
// plot buffer under serMut.
void storeFFT(works* w, int length, const uint8_t* payload);

// The spectrum rotated to the transceiver's frequency for the remote client: writes at
// most 1,024 bytes to `out` and returns how many (length - 170, never negative).
int rotateSpectrum(works* w, const uint8_t* spectrum, int length, uint8_t* out);

// The tune-carrier requests of autoTuneEnable and manualTxFlags, sent after each message.
void sendTuneCarrierRequests(works* w, int fd);

// Link timeout: once per hold period raise the link alarm (in use mode 1), start the hold
// and write `line` to standard error.
void serialLinkTimeout(works* w, const char* line);
