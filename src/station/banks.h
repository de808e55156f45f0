// Memory banks: the band rows of the current bank, the bank files
// (/opt/set/antenna.txt, /opt/set/antenna_b1.txt .. antenna_b19.txt), switching banks
// and use modes, and the station name file.
#pragma once
#include "station/state.h"

#include <string>
#include <string_view>

struct works;

inline constexpr const char* kNameFile = "/opt/set/name.txt";

// Station path of a bank's file: bank 0 and any number outside 1..19 is antenna.txt.
std::string bankFilePath(int bank);

// A bank file's text as read: the use mode (1 without a "!" line) and up to eleven rows.
struct BankText {
    int mode = 1;
    int rowCount = 0;
    BankRow rows[kBankRows]{};
};
BankText parseBankText(std::string_view text);

// One band row line (no line end) into `row`; every field is written.
void parseBankRow(std::string_view line, BankRow& row);

// The file text the writer produces for a use mode and rows.
std::string formatBankText(int mode, const BankRow* rows, int count);

// Default names and ranges into all eleven rows (and, when namesOnly is 0, the default
// row settings); bankRowCount becomes 11.
void InitTabAntenna(works* w, int namesOnly);

// Loads the bank file of `bank` into bankRows / bankRowCount; returns its use mode.
int LoadTabConfig(works* w, int bank);

// Writes the current use mode and rows to the bank file of `bank` (a text made after this
// one and already on disk is left there).
void SaveTabConfig(works* w, int bank);
// The same with the use mode given: a bank copied keeps its own mode.
void SaveTabConfig(works* w, int bank, int mode);
// The same text, made now, written by the file writer (keys: their commands do not wait
// for the remounts).
void saveTabConfigLater(works* w, int bank);

// Makes `bank` current: its rows, use mode and the three tuner memories.
void LoadAllBankTable(works* w, int bank);

// Copies bank `from` (rows, use mode, the three tuner memories) into bank `to`, then
// makes the current bank current again.
void copyBank(works* w, int from, int to);

// Stores the current antenna, tuner bypass, attenuator and amplifier state into the row
// of the current frequency (if any) and hands the bank file to the file writer.
void SaveToBank(works* w, int bank, int antenna);

// Service reset of every row in use: amplifier in line, antenna 1, tuner bypassed, 0 dB;
// the commands are queued, then the bank file handed to the file writer.
void SaveToBankDebug(works* w, int bank);

// Next bank (wrapping at maxBanks), loaded (its commands queued, the loop woken) with the
// settings handed to the file writer.
void ChangeBanco(works* w);

// Next use mode for the current bank, applied and saved in the bank file.
void ChangeInterfaceBanco(works* w);

// Runs the transceiver link of the use mode and stops the other; tells the controller.
void SetModeWorkIDX(works* w);

// The station name: the last line of /opt/set/name.txt (start-up).
void LoadNameVEKONX(works* w);

// The name kept from a name file's text: its last piece of at most 99 characters.
std::string parseStationName(std::string_view text);
