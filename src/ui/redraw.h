// One pass of the page redraw over the meters: the captions worked out from the record,
// the six soft buttons, the page of the current menu state or of the open page flags,
// the alarm boxes, the information page and the TX indicator.
#pragma once
#include "links/trxparams.h"

struct works;

// One redraw of the button bar and what lies over it: refreshes the dynamic captions,
// then draws the buttons, the status strip or the open page (DrawParameters), the
// alarm boxes, the information page and the TX indicator, in that order. `params` is
// the supervisory loop's copy of the transceiver parameter block.
void LoadButtons(works* w, TrxParams params);

// The page of the current menu state (the list of the SET menu and its editor), else the
// memory-table or filter page, the firmware-update notice or the main screen's status
// strip, by screenFlags; nothing while a link failure is shown (errorState above 0) or
// while the information page is open.
void DrawParameters(works* w);
