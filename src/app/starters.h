// Fills the starter table (core/starters.h) with the station's own thread starters and
// start-up sequences. The entry point calls it once before the first thread starts.
#pragma once

void FillStarters();
