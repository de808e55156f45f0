// Erasing stored bank data: deleting one file of a bank, the bank reset of the RESET
// menu and the factory default.
#pragma once
#include <string>

struct works;

// Station path of the file of `kind` (0..2 tuner memory of antenna 1..3, 3 bank file) of
// `bank` (0..19); empty for anything else.
std::string bankDataFile(int bank, int kind);

// Deletes one file of a bank in its own remount; returns 0 when "rm" ran and succeeded.
// Bank numbers outside 0..19 and kinds outside 0..3 are refused (-1), nothing is run.
int DeleteFileConf(works* w, int bank, int kind);

// Deletes the four files of `resetBank`, or of every bank 0..maxBanks-1 when resetBank
// equals maxBanks, then reloads the current bank for the next band-following pass.
void resetBanco(works* w, int resetBank);

// Deletes the four files of all twenty banks and writes the default settings back.
// The caller disarms its confirmation.
void factoryDefault(works* w);
