// The remote client's stream: not replayed yet (the WebSocket server's inbound side is
// being reworked for standard clients); a log of this peer is refused with a clear line.
#include "log.h"

std::vector<std::string> replayRemote(const ReplayLog&)
{
    return {"error: the remote client's stream has no replay yet"};
}
