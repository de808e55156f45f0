// Remote CAT bridge.
#include "remote/catbridge.h"

#include "alarms/alarms.h"
#include "core/works.h"

#include <unistd.h>

namespace {
constexpr int kAlarmRemoteCat = 20;  // "Remote warn" / "Cat"
}

void ExitCAT(works* w)
{
    int fd = w->remote.catFD.exchange(0);
    if (fd > 0)
        ::close(fd);
    w->remote.remoteError.store(1);
    if (w->setup)
        setSetupCell(w->setup, CELL_CAT, '0');
    AddErrore(w, kAlarmRemoteCat);
}
