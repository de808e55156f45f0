// Connects the lower floors to what sits above them: the starter table
// (core/starters.h) with the station's thread starters and start-up sequences, and the
// remote outlets (core/outlets.h) with the remote client's senders. The entry point calls
// both once before the first thread starts.
#pragma once

void fillStarters();
void fillRemoteOutlets();
