// The station's starters: what each entry of the starter table sets going.
#include "app/starters.h"

#include "core/starters.h"
#include "linear/commands.h"
#include "linear/link.h"
#include "links/catserial.h"
#include "links/datalink.h"
#include "links/usbrx.h"
#include "remote/remotegroup.h"

namespace {

int startRemoteGroup(works* w)
{
    StartRemoteThreadsStopped(w, true);
    return 0;
}

int queueMicroInit(works* w)
{
    InitMicroCmd(w);
    return 0;
}

} // namespace

void FillStarters()
{
    SetStarter(STARTER_LINEAR, StartThreadLinear);
    SetStarter(STARTER_CAT_SERIAL, StartThreadCATserial);
    SetStarter(STARTER_DATALINK, StartThreadVEK);
    SetStarter(STARTER_USB_RECEIVER, StartVekReadFFT);
    SetStarter(STARTER_REMOTE_GROUP, startRemoteGroup);
    SetStarter(STARTER_MICRO_INIT, queueMicroInit);
}
