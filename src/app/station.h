// The station's life: start-up, the wait while it runs, and the shutdown.
#pragma once

struct works;

// Runs the whole station and returns 0 after a clean shutdown; the entry point has
// answered --help and --version before. SIGTERM and SIGINT clear `running`, like the
// keyboard's F12.
int stationMain();

// The loading countdown shown while the amplifier controller starts: one pass a second
// while startInitThread is 1, from waitVEK down; posts 0xB5 when it first shows 4 or
// less and once more at the end, then sets startupDone.
void LoadThread(works* w);

// Ends the countdown and waits until LoadThread has returned, so that nothing it draws
// lands on the pictures that follow (the main screen, the closing picture).
void endLoadThread();
