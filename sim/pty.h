// Pseudo-terminals for the simulators: the simulator keeps the master side and links the
// slave device at the path where the station expects its serial port.
#pragma once
#include <string>

struct SimPty {
    int master = -1;
    int slave = -1;         // the simulator's own descriptor of the slave, open for its life
    std::string slaveName;  // /dev/pts/N
    std::string linkPath;   // DIR/dev/ttyAMA0 ...
};

// Opens a raw pseudo-terminal and links its slave at `linkPath` (replacing an old link).
// The slave is kept open by the simulator too, so the master does not see a hang-up
// while the station closes and reopens its port. The link names the slave through that
// descriptor (/proc/PID/fd/N): a simulator that dies without removing its link (killed
// outright) leaves a link to nothing, never one to /dev/pts/N, whose number the next
// pseudo-terminal of any process takes and a station reopening its port would then open.
// Returns false with a message on stderr.
bool simPtyOpen(SimPty& p, const std::string& linkPath);

// Removes the link and closes the master and the simulator's own slave descriptor.
void simPtyClose(SimPty& p);
