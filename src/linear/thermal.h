// Thermal protection and fan control: the fan table /opt/set/ventola.txt, the fan
// decision on every status frame (with its hysteresis and the processor cooling), the
// two sensors' warning and alarm against their set points, and the temperature log
// /opt/set/LOGtemp.txt.
#pragma once
#include "linear/state.h"

#include <string_view>
#include <vector>

struct works;

// Parses the text of a fan table: one "temperature percentage" row per line, ';' starts
// a comment line, lines longer than 255 characters are cut there. Lines without two
// numbers are skipped; percentages are kept within 0..100; rows come back in ascending
// temperature (a stable sort, so a table written in order is unchanged).
std::vector<FanRow> parseVentolaTable(std::string_view text);

// Loads /opt/set/ventola.txt into the record (start-up). A missing file leaves the
// table empty, and an empty table makes the fan decision do nothing.
void ReadVentolaFile(works* w);

// Fan decision; called by every status frame.
void searchPercentVentola(works* w);

// Temperature of the first table row with that percentage, or 0.0.
double SearchTemperatureFromVentola(works* w, int percent);

// One sensor's protection: alarm code, after-alarm code, warning code, temperature and
// set point (board: 2, 0, 23, alarmSetP1; heatsink: 22, 21, 24, alarmSetP2).
void GestTemperatureFunction(works* w, int alarmCode, int afterCode, int warnCode,
                             double temp, double setPoint);

// While the heat protection holds the amplifier in standby, a choice between in line
// (`inLine`) and standby is what the amplifier goes back to once it has cooled, not a
// command now: true when the hold took the choice (the caller queues nothing), false
// when nothing holds the amplifier.
bool heatHoldTakes(works* w, bool inLine);

// Both sensors, as the status frame runs them after the fan decision.
void gestTemperatureSensors(works* w);

// Temperature log: mode -1 removes it, 0 appends a plain line, 1 an alarm line. The
// line is taken at the call; on the link thread the write is handed to the file writer.
void LogTempFunction(works* w, int mode);

// Status-frame hook: at a transmission while logging is enabled and not running,
// remove the old log, start a new one and start periodic logging.
void logTempRestart(works* w);

// Supervisory-loop hook: adds a pass's processor time (ms) and appends a line every
// 5000 ms while logging runs.
void logTempPeriodic(works* w, double elapsedMs);

