// The one-byte mailbox to the auxiliary front-panel controller. A poster waits until the
// front-panel thread has taken the previous byte, then stores its own.
#pragma once
#include <cstdint>

struct works;

// Posts `code`. When no front-panel thread runs (never started, or ended by itself) nobody
// would ever take the byte, so the post is dropped instead of blocking start-up or the
// remote start and stop; so it is once the run flag drops.
// Returns true when the byte was stored.
bool postAuxCmd(works* w, uint8_t code);

// Front-panel side: takes the pending byte (0 when empty) and clears the mailbox.
uint8_t takeAuxCmd(works* w);
