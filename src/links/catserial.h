// The CAT serial link to an FT-817 transceiver: one thread owns the port, asks for the
// frequency over and over (00 00 00 00 03) and stores the BCD-decoded answer in
// w->trx.catFrequency, where the supervisory loop takes it while the use mode is FT-817.
// Between two polls it sends the set commands that other threads hand it, and, while a
// program reads the radio through the station, one status read (catradio.h): the port
// has this one writer.
#pragma once
#include "core/setupblock.h"

#include <cstddef>
#include <cstdint>

struct works;

inline constexpr int kCatPollTimeout = 1500;  // empty 1 ms polls before the request is repeated
inline constexpr std::size_t kCatReplyLen = 5;

// Thread entry. Runs while the CAT-serial run flag (CELL_CATSERIAL) is '1' and `running`
// is set; then closes the port and ends.
void CatSerial(works* w);

// Starts the CAT serial thread when CELL_CATSERIAL is '1'. A thread left from an earlier start
// is stopped and joined first, so never two threads share the port. Returns
// pthread_create's status, or -1 when the cell (or shutdown) does not allow a start.
int StartThreadCATserial(works* w);

// Writes the whole buffer, repeating the write for the part not yet accepted while the
// link keeps running, then clears counterimeoutCAT. Returns the result of the last write.
long writeSerialCatPort(int fd, const uint8_t* data, std::size_t length, works* w);

// Decodes a complete five-byte reply into catFrequency when the frequency request is
// pending; keeps the previous frequency when bytes 0-3 are not BCD. `count` is not used.
void DecodeCatSerialCmd(works* w, const uint8_t* reply, int count);

// True when the byte is NOT a valid BCD pair (either nibble above 9).
bool VerifyByteFreq(uint8_t b);

// The configured port path from CELL_CAT_SERIAL_PORT (not yet re-rooted).
const char* catSerialPortSetting(const works* w, char (&out)[kPortRunCells + 1]);

