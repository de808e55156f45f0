// The alarm list: raising and clearing alarm codes 0..28, the catalogue of their levels
// and texts, and the flows that the error key and a protection reset run.
#pragma once
#include "alarms/state.h"

#include <cstdint>

struct works;

// Writes the 29 catalogue entries (level and two text lines). Line 2 of
// ALARM_DATALINK_OPEN is the transceiver data link port of the settings, so call it
// after the settings are read. The codes are named in alarms/state.h (AlarmCode).
void initAlarmCatalogue(works* w);

// Raise: nothing while alarms are muted or when the code is already listed.
void AddErrore(works* w, int code);
// 1 when the code is listed, else 0.
int ExistError(works* w, int code);
// The first listed code, or -1 when the list is empty.
int ExistAnError(works* w);
// Clear one code (an unlisted code changes nothing). ALARM_DATALINK_OPEN is cleared only
// this way, by the data link whose port opened or whose use mode was left.
void DeleteErrore(works* w, int code);
// Clear every temporary warning (level bit 2).
void VerifyWarningTemporanei(works* w);
// Clear every alarm after a protection reset (except ALARM_DATALINK_OPEN, the data link's).
void VerifyWarningTemporaneiDopoResetBias(works* w);

// Queue the protection reset for the amplifier controller.
void ResetBiasCmd(works* w);
// Operator reset from the error key.
void GestErrore(works* w);
// Restart the remote threads that failed.
void GestErroreRemote(works* w);
// The error key: 1 when it was used for alarm handling, 0 when it keeps its normal function.
// ALARM_DATALINK_OPEN never takes the key: only its link clears it, so the key's own
// function stays with the operator while it is listed.
int GPIO_Errori(works* w);
// True when the error key's reset has a listed alarm to clear: one that is neither a
// temperature alarm (only the temperature clears those) nor ALARM_DATALINK_OPEN.
bool alarmResetOffered(works* w);
// Steps of the reset that the first status frame after the queued reset runs.
void ClearDisplayError(works* w);
void GestErroreSerial(works* w);
void VerificaEsistonoErrori(works* w);

// First step of a status frame: completes a protection reset whose commands were sent.
void completeResetOnStatus(works* w);

// Readers (display, remote frames, snapshot) take consistent copies under the list lock.
struct AlarmListCopy {
    int count;
    int32_t codes[kAlarmCodes];
};
AlarmListCopy copyAlarmList(works* w);
// The catalogue entry of a code; an all-zero entry for a code outside 0..28.
AlarmDescriptor copyAlarmDescriptor(works* w, int code);
// Rewrites the second text line of a catalogue entry (entry 4: "Err %c%c" of the failing
// command; entry 15: the name of the amplifier fault). Truncated to 30 characters.
void setAlarmLine2(works* w, int code, const char* text);
