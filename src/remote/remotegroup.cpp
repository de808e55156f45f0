// Start and stop of the remote group.
#include "remote/remotegroup.h"

#include "alarms/alarms.h"
#include "input/mailbox.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "links/usbrx.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "remote/audio.h"
#include "remote/catbridge.h"

void startRemoteThreadsStopped(works* w, bool announce)
{
    Kovasetup* s = w->setup;
    if (setupCell(s, CELL_WRITE) == '0') {
        // The cell becomes '1' before the thread starts, because the thread watches its cell and
        // would end at once on a '0'.
        setSetupCell(s, CELL_WRITE, '1');
        if (announce)
            logErr("start audio write\n");
        StartThreadAudioWrite(w);
    }
    if (setupCell(s, CELL_READ) == '0') {
        setSetupCell(s, CELL_READ, '1');
        if (announce)
            logErr("start audio read\n");
        StartThreadAudioRead(w);
    }
    // The CAT and spectrum threads start without a log line, whatever `announce` says.
    if (setupCell(s, CELL_CAT) == '0') {
        setSetupCell(s, CELL_CAT, '1');
        StartThreadCAT(w);
    }
    if (setupCell(s, CELL_FFT) == '0') {
        setSetupCell(s, CELL_FFT, '1');
        StartVekReadFFT(w);
    }
}

void StartThreadCommRemote(works* w)
{
    // Cleared ahead of the starts, so that an error a new thread sets is not wiped.
    w->remote.remoteError.store(0);
    startRemoteThreadsStopped(w, false);
    writeSetupLater(w);
    postAuxCmd(w, AUX_REMOTE_ON);
}

void ExitThreadRemote(works* w)
{
    Kovasetup* s = w->setup;
    // All four cells drop before the one wait below, so the threads wind down side by side.
    setSetupCell(s, CELL_WRITE, '0');
    setSetupCell(s, CELL_READ, '0');
    setSetupCell(s, CELL_CAT, '0');
    setSetupCell(s, CELL_FFT, '0');
    sleepWhileRunning(w, clk::stationMs(500));
    // Deleted after the wait, so that an alarm raised by a thread on its way out goes too.
    DeleteErrore(w, ALARM_AUDIO_READ);
    DeleteErrore(w, ALARM_AUDIO_WRITE);
    DeleteErrore(w, ALARM_REMOTE_USB);
    DeleteErrore(w, ALARM_REMOTE_CAT);
    writeSetupLater(w);
    postAuxCmd(w, AUX_REMOTE_OFF);
    logErr(">>>>>>>>>>>>>>>>>>>>>>>>> REMOTE STOP \n");
}
