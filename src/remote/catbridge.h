// The remote CAT bridge: the transceiver's text CAT port, written with the client's
// "CA" commands and read for the replies that go back to it.
#pragma once

struct works;

// Ends the bridge: closes the port if it is open, sets catFD to 0, remoteError to 1
// and the EnableCAT run flag to '0', and raises the remote CAT alarm.
void ExitCAT(works* w);
