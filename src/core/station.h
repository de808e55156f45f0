// The station's life: start-up, the wait while it runs, and the shutdown.
#pragma once

struct works;

// Runs the whole station and returns 0 after a clean shutdown. Command-line arguments
// are not used. SIGTERM and SIGINT clear `running`, like the keyboard's F12.
int stationMain();
