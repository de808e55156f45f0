// The pages over the main screen: the scrolling list of configuration items (SET menu
// and its editor), the memory-table page, the receive-filter page and the information
// page, with the value texts of the configuration items.
#pragma once
#include "links/trxparams.h"
#include "ui/paint.h"

#include <string>
#include <vector>

struct works;

// Room that LoadParameterMenu needs in `out`, terminating NUL included.
inline constexpr int kParamValueLen = 20;

// The scrolling list of the SET menu (and of its editor), the memory-table page, the
// receive-filter page and the firmware-update notice (DrawParameters chooses).
void drawParamList(works* w);
void drawMemoryPage(works* w);
void drawFilterPage(works* w);
void drawFirmwareNotice(works* w);

// The display text of configuration item `item` (0..29) into out (kParamValueLen
// bytes). Items 2, 4, 5, 12, 13 and 25 to 28 write nothing unless subField is 0.
void LoadParameterMenu(works* w, char* out, int item, int subField);

// The information page, while screenFlags bit 0 is set. `params` is the loop's copy of
// the transceiver parameter block.
void ViewStatusInfo(works* w, TrxParams params);

// One row of the information page: a caption (none on a continuation row) and its value.
struct InfoRow {
    const char* caption;
    std::string value;
};
// Where the rows go: captions at x 5, values from x 180 in as many lines as each needs,
// 22 apart from y 110 while they fit above the date line, closer when they do not.
std::vector<TextLine> infoPageLines(const std::vector<InfoRow>& rows);

// celsius x 9 / 5 + 32.
float ConversionCelsius_to_Fahrenheit(float celsius);
