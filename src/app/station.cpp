// Start-up, run and shutdown of the station: the entry point builds the record, reads
// every table and the settings, shows the loading countdown while the amplifier
// controller starts, starts the threads the settings enable, waits for the run flag to
// drop (F12, SIGTERM, SIGINT) and then joins the threads in a fixed order.
#include "app/station.h"
#include "app/starters.h"

#include "app/timer.h"
#include "app/version.h"
#include "alarms/alarms.h"
#include "platform/clock.h"
#include "remote/ampctl.h"
#include "remote/rigctl.h"
#include "remote/codec.h"
#include "core/globals.h"
#include "input/mailbox.h"
#include "remote/remotegroup.h"
#include "remote/wsocket.h"
#include "core/threads.h"
#include "core/works.h"
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "gfx/text.h"
#include "input/gpio.h"
#include "input/keyboard.h"
#include "linear/link.h"
#include "linear/thermal.h"
#include "links/trxparams.h"
#include "links/catserial.h"
#include "links/datalink.h"
#include "links/trxparams.h"
#include "platform/console.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "station/banks.h"
#include "station/calibration.h"
#include "station/filters.h"
#include "system/host.h"
#include "system/netstatus.h"
#include "system/network.h"
#include "ui/mainscreen.h"
#include "ui/menu.h"
#include "ui/menustates.h"
#include "ui/redraw.h"
#include "ui/spectrum.h"
#include "ui/keys.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <mutex>

#include <unistd.h>

namespace {

// Set by SIGTERM and SIGINT. The handler also clears `running`; the latch covers a
// signal that arrives before the record's defaults are in place.
// Lock-free, so the handler may set it on whichever thread the signal lands.
std::atomic<bool> stopSignalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);
works* signalTarget = nullptr;

void onStopSignal(int)
{
    stopSignalled.store(true);
    if (works* w = signalTarget)
        requestShutdown(w);
}

void installSignals()
{
    struct sigaction sa{};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGINT, &sa, nullptr);
    // A remote client that goes away mid-send must cost a failed write, not the station.
    signal(SIGPIPE, SIG_IGN);
}

void applyStopLatch(works* w)
{
    if (stopSignalled.load())
        requestShutdown(w);
}

void showBackground(works* w, const char* name)
{
    const std::lock_guard<std::recursive_mutex> frame(w->ui.frameLock);
    std::snprintf(w->ui.backImageName, sizeof w->ui.backImageName, "%s", name);
    getPng(w, 1);
    fbSetBack(w->ui.fb);
    fbRealize(w->ui.fb);
}

// Everything between building the record and the wait for the end: defaults, files,
// threads and the first screens. Returns early when the run flag drops meanwhile, so a
// stop request during the long start-up waits is honoured at once.
void startUp(works* w)
{
    // Record defaults, and what the lower floors hand presses and restarts to.
    InitGlobalVar(w);
    fillStarters();
    fillRemoteOutlets();
    w->input.keyDispatch.store(DecodeTasto);
    applyStopLatch(w);
    StepTune1.store(8);
    CntIP.store(3);
    CntDNS.store(3);
    CntNetMask.store(3);
    CntGateway.store(3);

    // What an interrupted rewrite left beside the station's files.
    removeStaleTemporaries();

    // Configuration, in this order: the amplifier link's start-up commands must be
    // queued before the settings are read.
    ReadConfigFile(w);
    LoadNameVEKONX(w);
    InitMicroCmd(w);
    ReadVentolaFile(w);
    LoadTabFiltri(w);
    readSetup(w);
    InitGrid();
    LoadAllBankTable(w, w->cfg.bankIdx.load());
    w->station.bankRowIdx.store(-1);
    logErr("ModeWorkIdx %i \n", w->station.modeWorkIdx.load());

    // The network settings of the interfaces file.
    ReadLanParam();

    // Fonts.
    loadStationFonts();

    // Front panel.
    if (setupCell(w->setup, CELL_GPIO) == '1')
        startThread(thrGPIO, GPIO, w);
    if (!sleepWhileRunning(w, clk::stationMs(1000)))
        return;

    // Tell the front-panel controller the station is up.
    postAuxCmd(w, AUX_PANEL_UP);

    // Amplifier link.
    StartThreadLinear(w);
    // Logging and contest programs read the amplifier through its control port, when
    // the installation file asks for one.
    startThreadAmpctl(w);
    // And the radio through the radio port, likewise.
    startThreadRigctl(w);
    if (!sleepWhileRunning(w, clk::stationMs(1000)))
        return;
    waitVEK.store(10);
    w->ui.lastKeyTime.store(std::time(nullptr));

    // Splash.
    showBackground(w, w->id.hwVariant.load() == '1' ? "start120" : "start");

    // Loading countdown while the controller starts.
    startInitThread.store(1);
    startThread(thInit, LoadThread, w);
    const int countdownMs = clk::stationMs((waitVEK.load() + 1) * 1000);
    bool still = sleepWhileRunning(w, countdownMs);
    // However late its thread ran, the countdown shows its last number before the main
    // screen takes over: it gets up to another countdown's length for that.
    const clk::TimePoint late = clk::now();
    while (still && threadAlive(thInit) && clk::msSince(late) < countdownMs)
        still = sleepWhileRunning(w, 5);
    endLoadThread();
    if (!still)
        return;

    // Network information, and the update marker's removal once the run has lasted.
    StartThreadLANinfo(w);
    startThread(thAggFw, AggFWThread, w);

    // The main screen's background.
    showBackground(w, "statusB");

    // Menus, then the main screen with the transceiver parameters; until the data
    // link reports, `frequency` keeps its default.
    InitMenuKova(w);
    TrxParams params{};
    getParameters(&params, w);
    LoadButtons(w, params);
    if (params.curFreq != 0)
        w->frequency.store(params.curFreq);

    // The remote audio's Opus pair.
    createOpusCoders(w);

    // Service keyboard.
    if (setupCell(w->setup, CELL_KEYB) == '1')
        startThread(thrKey, keyb, w);

    // WebSocket server, then the transceiver data link.
    StartThreadSoket(w);
    StartThreadVEK(w);

    // The whole remote group starts when any one of its cells is set.
    Kovasetup* s = w->setup;
    if (setupCell(s, CELL_WRITE) == '1' || setupCell(s, CELL_READ) == '1' ||
        setupCell(s, CELL_CAT) == '1' || setupCell(s, CELL_FFT) == '1') {
        ExitThreadRemote(w);
        if (!sleepWhileRunning(w, clk::stationMs(2000)))
            return;
        StartThreadCommRemote(w);
        if (!sleepWhileRunning(w, clk::stationMs(2000)))
            return;
        w->remote.remoteMode.store(1);
    }

    // The CAT serial link to an FT-817, when its run flag is set.
    StartThreadCATserial(w);

    // Supervisory loop (timer thread, CELL_TIME); it loads the main background once.
    w->ui.reloadBackground.store(1);
    startThreadTimer(w);
}

void shutDown(works* w)
{
    // A stop during the countdown: it must not draw over the closing picture. Nor may
    // the threads that draw screens (supervisory loop, key dispatch on the front panel
    // and the keyboard), which end by themselves once `running` is 0; they are joined in
    // their turn below.
    endLoadThread();
    for (const ThreadHandle* h : {&thrTime, &thrGPIO, &thrKey})
        waitThreadEnd(*h, 5000);

    logErr("Close..\n");
    {
        const std::lock_guard<std::recursive_mutex> frame(w->ui.frameLock);
        std::snprintf(w->ui.backImageName, sizeof w->ui.backImageName, "%s", "start");
        getPng(w, 1);
        fbSetBack(w->ui.fb);
        fbRealize(w->ui.fb);
        fbSetBack(w->ui.fb);
        // Moved left as far as the text needs to end inside the screen.
        const char* closing = "Error! Close Program! Restart hw.";
        const int x = std::min(330, 790 - getStringSpace(9, closing));
        putString(9, x, 400, closing, 255, 255, 255, w->ui.fb);
        fbRealize(w->ui.fb);
    }
    clk::sleepFor(clk::stationMs(2000));
    logSys(LOG_INFO, "Communicator operations end");

    joinThread(thrKey, "Communicator joined Key end");
    joinThread(thrFFT, "Communicator joined FFT end");
    joinThread(thrLeggi, "Communicator joined Touch end");
    joinThread(thrScrivi, "Communicator joined Spi end");
    joinThread(thrWsock, "Communicator joined Wsocket end");
    joinThread(thrCat, "Communicator joined Cat end");
    joinThreadRigctl();
    joinThread(thrCatSer, "Communicator joined CatSerial end");
    joinThread(thrSer, "Communicator joined Serial end");
    joinThreadAmpctl();
    joinThread(thrLin, "Communicator joined Linear end");
    joinThread(thrTime, "Communicator joined Time end");
    joinThread(thrGPIO, "Communicator joined GPIO end");
    // The network check and the update clean-up end by themselves and are never waited
    // for; one that has ended is collected, so no finished thread is left behind.
    for (ThreadHandle* h : {&thDebug, &thAggFw})
        if (!threadAlive(*h))
            joinThread(*h, nullptr);

    // Writes the link handed to the file writer are on disk before the station ends.
    persistDrain();
    destroyOpusCoders(w);
    logErr("Closed!\n");
}

} // namespace

void LoadThread(works* w)
{
    int countdown = waitVEK.load();
    bool posted = false;
    char text[32];
    // Each number at its own second from the start, so that the time spent drawing does
    // not add up over the countdown.
    const clk::TimePoint start = clk::now();
    const int stepMs = clk::stationMs(1000);
    // The countdown stops at 0 even if the entry point's wait runs a moment longer.
    for (int pass = 1; startInitThread.load() == 1 && countdown >= 0; ++pass) {
        clk::sleepFor(static_cast<int>(std::max(0LL, static_cast<long long>(pass) * stepMs - clk::msSince(start))));
        std::snprintf(text, sizeof text, "Loading ...%2d", countdown);
        if (countdown <= 4 && !posted) {
            posted = true;
            postAuxCmd(w, AUX_LOADING);
        }
        {
            const std::lock_guard<std::recursive_mutex> frame(w->ui.frameLock);
            fbSetBack(w->ui.fb);
            putString(9, 300, 400, text, 255, 255, 255, w->ui.fb);
            fbRealize(w->ui.fb);
        }
        --countdown;
        logErr("Time %s..\n", text);
    }
    postAuxCmd(w, AUX_LOADING);
    w->startupDone.store(1);
}

void endLoadThread()
{
    // The countdown may be asleep in its pass and would then restore the splash and
    // draw its number over whatever comes next; it ends within a second of the flag.
    startInitThread.store(0);
    joinThread(thInit, nullptr);
}

int stationMain()
{
    installSignals();

    // The banner, on standard error and in the system log.
    logErr("START Main ----------------------------------------------------------------\n");
    logErr("VEK ONX version %s\n", kSwVersion);
    logSys(LOG_INFO, "VEK ONX version %s", kSwVersion);

    // The display, with the text console out of its way.
    Framebuffer* fb = fbInit();
    if (fb)
        consoleToGraphics();

    // The record and the objects it points to live for the whole run and are never
    // freed: threads that are not joined may still hold them while the process ends.
    // Value-initialisation zeroes the command ring, its indices, microResetFlags and
    // startupDone.
    static Kovasetup setupBlock{};
    static std::mutex serMut;
    static std::mutex wsMutex;
    static SpectrumBlock spectrum{};
    static TrxParams paramBlock{};
    works* w = new works{};
    std::snprintf(w->id.swVersion, sizeof w->id.swVersion, "%s", kSwVersion);
    w->ui.fb = fb;
    w->setup = &setupBlock;
    w->trx.serMut = &serMut;
    w->remote.wsMutex = &wsMutex;
    w->trx.spectrum = &spectrum;
    w->trx.paramBlock = &paramBlock;
    signalTarget = w;

    startUp(w);

    // Run until F12, SIGTERM or SIGINT clears the run flag.
    while (w->running.load())
        sleepWhileRunning(w, 1000);

    shutDown(w);
    consoleRestore();
    return 0;
}
