// Small services of the host board: the processor temperatures, the clock text of the
// status line and the temperature log, and the removal of the update marker once the
// program has run for a while.
#pragma once
#include <cstdint>
#include <ctime>

struct works;

inline constexpr const char* kTempCommand = "my_temp";
inline constexpr const char* kGoodMarkerRemove = "rm -f /opt/good >/dev/null 2>&1";
inline constexpr int kGoodMarkerDelaySec = 30;
// The temperature command runs at most this often; readings in between are the last ones.
inline constexpr int64_t kTempReadIntervalNs = 5000000000LL;  // the screen shows whole degrees

// Reads thermal.cpuTemp (line 1) and thermal.gpuTemp (line 2, as temp=45.6'C) from the
// temperature command, at most once per second. A command that cannot be started is
// logged and the last readings stay.
void ReadCPUTemp(works* w);
// The same at the monotonic time `nowNs` (tests).
void readCPUTempAt(works* w, int64_t nowNs);

// Rebuilds net.dateTimeText ("%Y-%m-%d %H:%M:%S", local time) once per second.
void ReadDataOra(works* w);
void readDataOraAt(works* w, time_t now);

// Thread function: waits 30 s of running, removes the marker, ends.
void AggFWThread(works* w);
// Removes /opt/good inside the persistent-file section.
void DeleteLastGoodLink();

// Opens the service shell connection (removing /opt/good first) and waits until it
// returns.
void RemoteConnection();
