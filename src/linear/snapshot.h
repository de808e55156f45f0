// The status snapshot for the remote client: 58 characters of fixed layout built from the
// record on every pass of the supervisory loop.
#pragma once

struct works;

inline constexpr int kSnapshotLen = 58;

// Fills `out` (at least kSnapshotLen + 1 bytes) with the 58 characters and a NUL. The
// layout never moves: a number that does not fit its field is held at the nearest value
// that does (999.99 for the six-character fields, 99.9 / -9.9 for the four-character ones,
// 99 for the bank), a value that is not a number shows as 0, and the version texts are
// cut or blank-padded to 6 and 7 characters.
void CreaBufferDiStato(works* w, char* out);
