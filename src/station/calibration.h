// Power-sensor calibration (/opt/set/config.txt) and the protection thresholds derived
// from it, which the amplifier controller gets as raw counts whenever the frequency
// moves into another calibration row.
#pragma once
#include "station/state.h"

#include <string_view>
#include <vector>

struct works;

inline constexpr const char* kConfigFile = "/opt/set/config.txt";

// Thresholds sent while no calibration row applies (input, forward, reflected, current).
inline constexpr int kTsDefaultIn = 4095, kTsDefaultFwd = 4095, kTsDefaultRefl = 1500,
                     kTsDefaultCurrent = 3700;

// Marks of tsBand besides a row index: the next pass sends again; the defaults were sent.
inline constexpr int kTsBandResend = -1, kTsBandDefaults = -2;

// One non-comment line of the calibration file as a row; missing numbers read as 0 and a
// calibration point with 0 counts gives a coefficient of 0.
CalRow parseCalRow(std::string_view line);

// Every row of a calibration file's text (comments skipped, an empty line is a row).
std::vector<CalRow> parseCalTable(std::string_view text);

// Why a parsed row cannot be used, or nullptr: a row needs its start frequency, and
// unless it is the closing row, coefficients and thresholds that are finite and
// positive (the reflected correction finite).
const char* calRowFault(const CalRow& row, bool closing);

// The rows of a calibration file's text that can be used, in rising start order; each
// line that cannot is skipped with one standard error line naming `name` and its line
// number. Empty when no row selects a frequency.
std::vector<CalRow> validCalRows(std::string_view text, const char* name);

// Loads the calibration file into calRows / calRowCount (start-up); a file without a
// usable row leaves the table empty.
void ReadConfigFile(works* w);

// A threshold in counts: truncated toward zero, 4096 or more (or not a number) gives
// 4095, below 0 gives 0.
int tsCounts(double value);

// The four thresholds of a row in counts: input, forward, reflected, current.
void calRowThresholds(const CalRow& row, int out[4]);

// Sends the thresholds of the current frequency's row (command 22) when the row changed;
// without a table or frequency, the default thresholds once.
void SearchCambioSoglie_TS(works* w);
