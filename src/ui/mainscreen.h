// The main screen: the six soft buttons, the status strip under the meters, the alarm
// boxes above the buttons, the TX indicator, and the choice of background picture.
// Everything draws into the record's framebuffer; a record without one draws nothing.
#pragma once
#include "links/trxparams.h"

#include <cstdint>

struct works;

// One redraw of the button bar and what lies over it: refreshes the dynamic captions,
// then draws the buttons, the status strip or the open page (DrawParameters), the
// alarm boxes, the information page and the TX indicator, in that order. `params` is
// the supervisory loop's copy of the transceiver parameter block.
void LoadButtons(works* w, TrxParams params);

// Rewrites the captions that show a live value (antenna, attenuator, bank, view page,
// tune state, manual-tune steps ...), each only while its menu state is current.
void RefreshDynamicCaptions(works* w);

// The status strip of the main screen: service lines, the one-line message, the seven
// boxes (interface, coax, band, attenuator, antenna, tuner, Local/Remote) and the
// temperature and supply lines. DrawParameters calls it on the main screen.
void DrawStatusStrip(works* w);

// Up to six alarm boxes above the buttons, the newest alarms leftmost; nothing while a
// page is open or no alarm is active.
void DrawError(works* w);
// One alarm box between x0 and x1 for the alarm at position listPos of the alarm list.
void DrawTastoErrore(works* w, int x0, int x1, int listPos);
// True when the operator can reset an alarm: an alarm other than the four temperature
// alarms (set points passed or near) is active.
bool VerifyError(works* w);

// The red TX box between the meters while the amplifier transmits (views 1 to 3, no
// page open).
void ViewStatusTX(works* w);

// Loads the background of the current view page and makes it the restore image; views
// 4 and 5 also set the spectrum plot's divisions, span and width. Outside the maker's
// transceiver use mode the data-link run flag is cleared.
void SetWorkImg(works* w);
// Leaves the information page: returns 1 (the key is used up) when it was open.
int EscFromStatus(works* w);

// The amplifier reports that receive and transmit share one coax (general settings,
// first character, bit 0).
bool AmpSharedCoax(works* w);

// The band box text for a frequency: "NOPA" from 26 to 28 MHz, else "Band:" with the
// name of the last bank row that holds it, or "Band:---".
void StatusBandText(works* w, int32_t frequency, char (&out)[32]);

// Sets backImageName, loads that picture into the background and makes it the restore
// image (the pages' "status" and "statusB", the views' meter faces).
void LoadBackground(works* w, const char* name);
