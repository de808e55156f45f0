// The station's starters, what each entry of the starter table sets going, and the
// remote client's senders behind the outlets of the links.
#include "app/starters.h"

#include "core/outlets.h"
#include "core/starters.h"
#include "linear/commands.h"
#include "linear/link.h"
#include "links/catserial.h"
#include "links/datalink.h"
#include "links/usbrx.h"
#include "remote/frames.h"
#include "remote/playback.h"
#include "remote/remotegroup.h"

namespace {

int startRemoteGroup(works* w)
{
    startRemoteThreadsStopped(w, true);
    return 0;
}

int queueMicroInit(works* w)
{
    InitMicroCmd(w);
    return 0;
}

} // namespace

void fillStarters()
{
    setStarter(STARTER_LINEAR, StartThreadLinear);
    setStarter(STARTER_CAT_SERIAL, StartThreadCATserial);
    setStarter(STARTER_DATALINK, StartThreadVEK);
    setStarter(STARTER_USB_RECEIVER, StartVekReadFFT);
    setStarter(STARTER_REMOTE_GROUP, startRemoteGroup);
    setStarter(STARTER_MICRO_INIT, queueMicroInit);
}

void fillRemoteOutlets()
{
    RemoteOutlets o;
    o.parameters = sendWebSockSerParFrame;
    o.spectrum = sendWebSockSerSpectrFrame;
    o.audioOff = resetPlaybackCounters;
    setRemoteOutlets(o);
}
