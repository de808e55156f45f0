// Remote CAT bridge.
#include "remote/catbridge.h"

#include "alarms/alarms.h"
#include "core/works.h"

#include <unistd.h>

void ExitCAT(works* w)
{
    int fd = w->remote.catFD.exchange(0);
    if (fd > 0)
        ::close(fd);
    w->remote.remoteError.store(1);
    if (w->setup)
        setSetupCell(w->setup, CELL_CAT, '0');
    AddErrore(w, ALARM_REMOTE_CAT);
}
