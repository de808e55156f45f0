// Pseudo-terminals for the simulators: the simulator keeps the master side and links the
// slave device at the path where the station expects its serial port.
#pragma once
#include <string>

struct SimPty {
    int master = -1;
    std::string slaveName;  // /dev/pts/N
    std::string linkPath;   // DIR/dev/ttyAMA0 ...
};

// Opens a raw pseudo-terminal and links its slave at `linkPath` (replacing an old link).
// The slave is kept open by the simulator too, so the master does not see a hang-up
// while the station closes and reopens its port. Returns false with a message on stderr.
bool simPtyOpen(SimPty& p, const std::string& linkPath);

// Removes the link and closes the master.
void simPtyClose(SimPty& p);
