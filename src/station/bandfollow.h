// Band following: when the operating frequency changes, the receive filter, the
// protection thresholds and the bank row (antenna, tuner, amplifier, attenuator) follow
// it, as command codes queued for the amplifier link.
#pragma once

struct works;

// Applies the bank row holding the current frequency; queues only what changed for the
// antenna, amplifier and attenuator, and the tuner command on every pass that finds a row.
void GestioneAntennaAutomatica(works* w);

// One band-following pass of the supervisory loop: unless the amplifier reports
// transmit, and when the frequency moved since the last pass or bankRowIdx is -1, queues
// the frequency (command 9, not in generic mode), then selects the filter, the
// thresholds and the bank row, remembers the frequency and clears a fine-tune request.
// Returns 1 when it ran.
int bandFollowPass(works* w);
