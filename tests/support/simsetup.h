// The settings block of a record whose serial link talks to a simulator: every cell '1'
// (each switch on), and the port run at `portCell` holding the simulator's device.
#pragma once
#include "core/setupblock.h"
#include "core/works.h"

#include <algorithm>
#include <cstring>

inline void simPortSetup(works* w, Kovasetup& setup, std::size_t portCell, const char* device)
{
    std::memset(setup.cell, '1', kSetupCells);
    std::memset(&setup.cell[portCell], 0, kPortRunCells);
    std::memcpy(&setup.cell[portCell], device, std::min(std::strlen(device), kPortRunCells));
    w->setup = &setup;
}
