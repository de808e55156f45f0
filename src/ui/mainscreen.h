// The main screen: the six soft buttons, the status strip under the meters, the alarm
// boxes above the buttons and the TX indicator.
// Everything draws into the record's framebuffer; a record without one draws nothing.
#pragma once
#include "ui/background.h"
#include "ui/paint.h"

#include <cstdint>
#include <vector>

struct works;

// The six soft buttons with the captions of menu state `state`; button 6 offers the
// alarm reset where offersAlarmReset says the state does and a resettable alarm is active.
void drawButtonBar(works* w, int state, bool offersAlarmReset);

// The status strip of the main screen: service lines, the one-line message, the seven
// boxes (interface, coax, band, attenuator, antenna, tuner, Local/Remote) and the
// temperature and supply lines. DrawParameters calls it on the main screen.
void drawStatusStrip(works* w);

// Up to six alarm boxes above the buttons, the newest alarms leftmost; nothing while a
// page is open or no alarm is active.
void DrawError(works* w);
// One alarm box between x0 and x1 for the alarm at position listPos of the alarm list.
void DrawTastoErrore(works* w, int x0, int x1, int listPos);
// True when the operator can reset an alarm: an alarm other than the four temperature
// alarms (set points passed or near) and the data link's open failure is active.
bool VerifyError(works* w);

// The link failure's "Error! " line over the status strip's place, in as many lines as
// its text needs; linkFailureLines says where each goes.
std::vector<TextLine> linkFailureLines(const char* errorText);
void drawLinkFailure(works* w, const char* errorText);

// The station name in the top strip, left of x `right`: one line where it fits, else two
// lines of smaller letters; control characters (its line feed) are not drawn.
std::vector<TextLine> stationNameLines(const char* name, int right);
void drawStationName(works* w, int right);
// The status text ending at x 780 of the top strip, and the station name left of it.
void drawStatusLine(works* w, const char* status);

// The red TX box between the meters while the amplifier transmits (views 1 to 3, no
// page open).
void ViewStatusTX(works* w);


// The amplifier reports that receive and transmit share one coax (general settings,
// first character, bit 0).
bool ampSharedCoax(works* w);

// The band box text for a frequency: "NOPA" from 26 to 28 MHz, else "Band:" with the
// name of the last bank row that holds it, or "Band:---".
void statusBandText(works* w, int32_t frequency, char (&out)[32]);
