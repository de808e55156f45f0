// The network status run: an outside command ("my_zarv") reports the connection and the
// newest software and firmware that the maker's update service offers. The result is
// the connection text of the status line and the update state.
#pragma once
#include <string_view>

#include "system/state.h"

struct works;

inline constexpr const char* kStatusCommand = "my_zarv";

// Starts LANInfoThread unless a status run is already going (the starter marks it busy,
// so two starters never overlap). Returns pthread_create's status, or EBUSY.
int StartThreadLANinfo(works* w);

// Thread function: one ReadLANconnection, then the thread ends.
void LANInfoThread(works* w);

// Runs the status command and updates the connection text and the update state. A
// command that cannot be started is logged and the last values stay.
void ReadLANconnection(works* w);

// The connection text, copied whole under its lock (out holds kLanStatusLen).
void copyLanStatus(works* w, char out[kLanStatusLen]);

// Versions offered by the update service, from the first status line
// "MM.mmm FFF.fff" (software, then firmware).
struct WebVersions {
    int swMajor = 0, swMinor = 0;
    int fwMajor = 0, fwMinor = 0;
};
// False for a short or malformed line.
bool parseWebVersions(std::string_view line, WebVersions& out);

// Whether the connection text means that there is no connection.
bool noConnection(std::string_view text);

// The update state for the offered versions against the local software ("MM.mmm") and
// controller firmware ("FFF.fff") version texts.
int updateStateFor(const WebVersions& web, const char* swVersion, const char* fwVersion);
