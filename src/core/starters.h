// Starters: the threads and start-up sequences that a lower floor has to set going again
// but must not include, such as the alarm reset restarting the remote group or the use
// mode starting a transceiver link. The entry point fills the table (fillStarters, app/)
// before the first thread runs; a caller names the starter it wants.
#pragma once

struct works;

enum Starter : int {
    STARTER_LINEAR,        // the amplifier link thread
    STARTER_CAT_SERIAL,    // the CAT serial thread
    STARTER_DATALINK,      // the transceiver data link thread
    STARTER_USB_RECEIVER,  // the USB receiver thread
    STARTER_REMOTE_GROUP,  // every stopped thread of the remote group, each announced
    STARTER_MICRO_INIT,    // the amplifier controller's start-up command set, queued
    kStarterCount
};

using StarterFn = int (*)(works* w);

// Installs (or with nullptr removes) the function behind a starter.
void setStarter(Starter s, StarterFn fn);

// Runs a starter and returns its result; -1 when nothing is installed for it, which is
// logged, since it means a restart that silently never happens.
int runStarter(works* w, Starter s);

// True when every starter has its function.
bool allStartersSet();
