// Outlets: what the links hand to the remote client (the transceiver's parameter
// messages and the spectra) and the news that the client's audio was reported off. The
// remote side sits above the links, so the entry point connects its senders here
// (fillRemoteOutlets, app/); until then what the links hand over goes nowhere.
#pragma once

struct works;

struct RemoteOutlets {
    void (*parameters)(works* w, const void* data, int length) = nullptr;  // one message, as received
    void (*spectrum)(works* w, const void* data, int length) = nullptr;    // level bytes, lowest first
    void (*audioOff)(works* w) = nullptr;  // the playback ring starts collecting again
};

void setRemoteOutlets(const RemoteOutlets& outlets);

// Each runs the outlet's function on the calling thread, or does nothing without one.
void toRemoteParameters(works* w, const void* data, int length);
void toRemoteSpectrum(works* w, const void* data, int length);
void toRemoteAudioOff(works* w);

// True when every outlet has its function.
bool allRemoteOutletsSet();
