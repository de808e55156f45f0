// Start and end of the automatic tuning search: the TUNE keys, the start sequence of
// amplifier commands, the end with storing or an alarm, and, in use mode 1, the carrier
// handshake with the transceiver that the supervisory loop runs once per pass.
#pragma once
#include <cstdint>

struct works;

// Bits of the flag byte cfg.autoTuneEnable. Every thread changes them with atomic bit
// operations, so no thread loses another's change.
inline constexpr uint8_t AT_ENABLED = 0x01;        // automatic tuning enabled (settings)
inline constexpr uint8_t AT_AUTOSTARTED = 0x02;    // started because the transceiver transmitted
inline constexpr uint8_t AT_ENDED = 0x04;          // ended: the transceiver must go back to receive
inline constexpr uint8_t AT_RX_SENT = 0x08;        // "RX;" sent, waiting before re-arming
inline constexpr uint8_t AT_KEY_STARTED = 0x10;    // started with a TUNE key in use mode 1
inline constexpr uint8_t AT_ASK_CARRIER = 0x20;    // the transceiver must be asked for a carrier
inline constexpr uint8_t AT_CARRIER_ASKED = 0x40;  // carrier asked for, waiting for transmission

// The TUNE key: starts a search, or aborts the running one (nothing stored).
void GoTune(works* w);
// Starts a search: the procedure by fineTune and "AutoTuneTipo:", the start commands.
void StartAutotune(works* w);
// Ends the running search; store non-zero stores the result in the tuner memory of the
// current bank and antenna when its best SWR is at most 6.0; a best measured SWR above
// that lists "Auto Tune Max SWR". Ending a search that is no longer running (another
// thread ended it first) changes nothing.
void EscAutoTune(works* w, int store);
// One step of the running search for the latest status reply, and its end when the step
// says the search is over (stored, or the sample limit's alarm and the protection on).
void autoTuneStep(works* w);
// Ends a search the operator or the missing carrier broke off: nothing stored, and no
// "Auto Tune Max SWR" for an SWR the search did not get to lower.
void abortAutoTune(works* w);

// The two pass counters of the supervisory loop that the handshake uses.
struct TuneHandshakeCounters {
    int n = 0;
    int m = 0;
};
// One pass of the use-mode-1 handshake; the loop calls it once per pass with the
// transceiver's transmit state (1 transmitting). Does nothing outside use mode 1 or
// while automatic tuning is disabled.
void autoTuneHandshake(works* w, int tx, TuneHandshakeCounters* c);
