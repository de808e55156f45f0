// Start-up, run and shutdown of the station.
#include "core/station.h"

#include "core/globals.h"
#include "core/mailbox.h"
#include "core/threads.h"
#include "core/works.h"
#include "gfx/fonts.h"
#include "gfx/framebuffer.h"
#include "gfx/png.h"
#include "gfx/text.h"
#include "platform/log.h"

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
works* signalTarget = nullptr;
// The display stays open and mapped for the life of the process; threads that are never
// joined may still hold it.
Framebuffer* stationDisplay = nullptr;

void onSignal(int)
{
    if (signalTarget)
        signalTarget->running.store(0);
}

// Makes `name` the page picture and shows it.
void showBackground(works* w, const char* name)
{
    std::snprintf(w->ui.backImageName, sizeof w->ui.backImageName, "%s", name);
    getPng(w, 1);
    fbSetBack(w->ui.fb);
    fbRealize(w->ui.fb);
}

// The countdown over the splash while the amplifier controller starts.
void LoadThread(works* w)
{
    int count = waitVEK.load();
    bool posted = false;
    char text[32];
    while (startInitThread.load() == 1) {
        fbSetBack(w->ui.fb);
        sleep(1);
        std::snprintf(text, sizeof text, "Loading ...%2d", count);
        if (count <= 4 && !posted) {
            postAuxCmd(w, 0xB5);
            posted = true;
        }
        putString(9, 300, 400, text, 255, 255, 255, w->ui.fb);
        --count;
        fbRealize(w->ui.fb);
        logErr("Time %s..\n", text);
    }
    postAuxCmd(w, 0xB5);
    w->startupDone.store(1);
}
} // namespace

int stationMain()
{
    stationDisplay = fbInit();
    auto w = std::make_unique<works>();
    w->ui.fb = stationDisplay;
    w->running.store(1);
    signalTarget = w.get();
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);

    loadStationFonts();

    waitVEK.store(10);
    showBackground(w.get(), w->id.hwVariant.load() == '1' ? "start120" : "start");
    startInitThread.store(1);
    startThread(thInit, LoadThread, w.get());
    for (int i = 0; i < waitVEK.load() + 1 && w->running.load(); ++i)
        sleep(1);
    startInitThread.store(0);
    showBackground(w.get(), "statusB");

    while (w->running.load())
        sleep(1);

    logErr("Close..\n");
    showBackground(w.get(), "start");
    fbSetBack(w->ui.fb);
    putString(9, 330, 400, "Error! Close Program! Restart hw.", 255, 255, 255, w->ui.fb);
    fbRealize(w->ui.fb);
    sleep(2);
    logErr("Closed!\n");
    return 0;
}
