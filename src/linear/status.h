// What a status frame means for the station: the readings in watts, SWR and degrees, the
// amplifier's state as it reports it, the alarms it raises or clears, the fans and the
// temperature protection. The link applies each status frame it decoded, once.
#pragma once
#include "linear/decode.h"

struct works;

// Takes one status frame into the record and acts on it: standby and attenuator as
// reported, the controller-reset, fault, overdrive and SWR alarms, the temperature log's
// restart, powers and SWR, current and smoothed temperatures, the peak, then the fan
// decision and both sensors' protection.
void applyStatus(works* w, const LinStatusFrame& s);
