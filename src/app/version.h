// The program's version text: logged at start-up, kept in the record's identity for the
// information page and the status snapshot, and printed by `hfamp --version`.
#pragma once

inline constexpr const char* kSwVersion = "01.000";
