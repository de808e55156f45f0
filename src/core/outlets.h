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

// The remote client is sent at most 25 spectra in any second, whatever the sources (the
// data link's, the USB receiver's after its "Divide:") hand over: a viewer sees no more,
// and the link to a remote operator carries a quarter of what the receiver makes. A burst
// of kRemoteSpectraBurst goes at once (a view that starts, a band change), then the pace is
// kRemoteSpectraPerSecond: the two together never pass 25 in a second.
inline constexpr int kRemoteSpectraPerSecond = 20;
inline constexpr int kRemoteSpectraBurst = 5;

// Each runs the outlet's function on the calling thread, or does nothing without one.
// A spectrum beyond that pace is dropped whole (never a part of one).
void toRemoteParameters(works* w, const void* data, int length);
void toRemoteSpectrum(works* w, const void* data, int length);
// True when a spectrum handed over now would be sent: a source can skip computing one
// that would be dropped.
bool remoteSpectrumDue();
void toRemoteAudioOff(works* w);

// True when every outlet has its function.
bool allRemoteOutletsSet();
