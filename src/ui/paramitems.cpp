// The rows of the SET menu's items and the functions of the items that do more than step
// a number or flip a switch (use mode, receive-filter page, addresses, service actions).
#include "ui/paramitems.h"

#include "alarms/alarms.h"
#include "atu/tunectl.h"
#include "core/globals.h"
#include "core/queue.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "input/mailbox.h"
#include "linear/decode.h"
#include "links/discovery.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/remotegroup.h"
#include "remote/wsocket.h"
#include "station/reset.h"
#include "system/host.h"
#include "system/network.h"
#include "ui/background.h"
#include "ui/menu.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>
#include <type_traits>
#include <utility>

namespace {
constexpr auto relaxed = std::memory_order_relaxed;

// Results of Find_Remote_Settings that name what is missing.
constexpr int kRemoteNoReceiver = 1;
constexpr int kRemoteNoCat = 2;
constexpr int kRemoteNoAudio = 3;
constexpr uint8_t kAtuNotInstalled = 0x80;
constexpr const char* kUiUpdateScript = "/opt/VekOnx/getpack.sh";
constexpr double kUnlimited = std::numeric_limits<double>::infinity();
constexpr int kPointDivSteps[] = {1, 2, 5, 10, 20};

// A settings field or a global as a ParamField.
template <auto Member>
constexpr ParamField setting()
{
    using Atomic = std::remove_reference_t<decltype(std::declval<SettingsGroup&>().*Member)>;
    return {[](works* w) { return static_cast<double>((w->cfg.*Member).load()); },
            [](works* w, double v) { (w->cfg.*Member).store(static_cast<typename Atomic::value_type>(v)); }};
}

template <auto& Global>
constexpr ParamField global()
{
    using T = typename std::remove_reference_t<decltype(Global)>::value_type;
    return {[](works*) { return static_cast<double>(Global.load()); },
            [](works*, double v) { Global.store(static_cast<T>(v)); }};
}

// The amplifier command of an edit is queued before this; the file writer writes the
// settings meanwhile.
void save(works* w)
{
    writeSetupLater(w);
}

template <typename T>
void toggle(std::atomic<T>& v)
{
    v.store(v.load() ? 0 : 1);
}

const char* onOff(bool on)
{
    return on ? "ON" : "OFF";
}

// The temperature set points stay between 20 degrees and the highest temperature the
// amplifier allows, and below the sensor's hottest reading so that every set point can be
// passed; the target SWR between 0 and 10.
void limitSetPoints(works* w)
{
    const float top = std::min(static_cast<float>(std::max(20, w->cfg.maxTempAllowed.load())),
                               static_cast<float>(kTempHottest) - 1.0f);
    for (std::atomic<float>* p : {&w->cfg.alarmSetP1, &w->cfg.alarmSetP2})
        p->store(std::clamp(p->load(), 20.0f, top));
    w->cfg.targetSwr.store(std::clamp(w->cfg.targetSwr.load(), 0.0f, 10.0f));
}

// The use mode: Local, or Remote once the remote prerequisites hold.
// A refused switch leaves the main screen saying why the station stays in Local; each
// new switch of the item says its own outcome.
void switchUseMode(works* w)
{
    Kovasetup* s = w->setup;
    w->ui.uiMessages.fetch_and(~UIMSG_REMOTE_NOT_STARTED);
    if (w->remote.remoteMode.load()) {
        w->remote.remoteMode.store(0);
        return;
    }
    if (setupCell(s, CELL_FFT) != '0') {
        w->remote.remoteMode.store(1);
        return;
    }
    const int r = Find_Remote_Settings(w);
    const int a = Get_AudioVEK(w);
    const char link = setupCell(s, CELL_SERIAL);
    logErr("j=%d i=%d enaser=%c\n", a, r, link);
    if (r == 0 && a != 0 && link == '1') {
        w->remote.remoteMode.store(1);
        w->remote.remoteError.store(0);
        logErr("Remote GO!\n");
        return;
    }
    w->remote.remoteError.store(1);
    if (r == kRemoteNoReceiver)
        AddErrore(w, ALARM_REMOTE_USB);
    if (r == kRemoteNoCat)
        AddErrore(w, ALARM_REMOTE_CAT);
    if (r == kRemoteNoAudio)
        AddErrore(w, ALARM_AUDIO_READ);
    if (a == 0)
        AddErrore(w, ALARM_AUDIO_NOT_FOUND);
    if (link != '1')
        AddErrore(w, ALARM_VEK_MODE);
    w->ui.uiMessages.fetch_or(UIMSG_REMOTE_NOT_STARTED);
    logErr("Remote ERROR!\n");
}

void applyUseMode(works* w)
{
    if (w->remote.remoteMode.load()) {
        if (setupCell(w->setup, CELL_WEBSOCKET) == '0') {
            setSetupCell(w->setup, CELL_WEBSOCKET, '1');
            StartThreadSoket(w);
        }
        StartThreadCommRemote(w);
    } else {
        ExitThreadRemote(w);
    }
}

void applyFilterPage(works* w)
{
    if (w->ui.filterPageOn.load()) {
        w->ui.screenFlags.fetch_or(SCREEN_FILTERS);
        loadBackground(w, "statusB");
    } else {
        w->ui.screenFlags.fetch_and(~SCREEN_FILTERS);
        SetWorkImg(w);
    }
}

// An address item: "<" and ">" move the cursor, "-" and "+" change the octet under it,
// ENTER stores the network configuration.
template <std::atomic<int>& Cursor, unsigned char (&Octets)[4]>
int editAddress(works* w, int kind)
{
    if (kind == PARAM_APPLY)
        SaveLanParam(w);
    else
        Cursor.store(ModifyIP(kind, Cursor.load(), Octets));
    return 1;
}

template <unsigned char (&Octets)[4]>
void addressText(works*, char* out, std::size_t n)
{
    std::snprintf(out, n, "%i.%i.%i.%i", Octets[0], Octets[1], Octets[2], Octets[3]);
}

template <int Bit>
void flipService(works* w)
{
    w->ui.serviceFlags.fetch_xor(Bit);
}

template <int Bit>
void serviceText(works* w, char* out, std::size_t n)
{
    std::snprintf(out, n, "%s", onOff(w->ui.serviceFlags.load(relaxed) & Bit));
}

void applyFactoryDefault(works* w)
{
    if (w->ui.factoryDefaultArmed.load()) {
        factoryDefault(w);
        w->ui.factoryDefaultArmed.store(0);
    }
}

void applyRemoteService(works* w)
{
    if (w->ui.serviceFlags.load() & SERVICE_REMOTE) {
        RemoteConnection();
        logErr("Start REMOTE SRV\n");
    }
}

void applyUiUpdate(works* w)
{
    if (!(w->ui.serviceFlags.load() & SERVICE_UI_UPDATE))
        return;
    w->ui.uiMessages.fetch_or(UIMSG_UI_UPDATE);
    if (w->net.uiUpdateState.load() == 1) {
        logErr("Start AGG UI...\n");
        shellRun(kUiUpdateScript);
    }
}

void applyFirmwareUpdate(works* w)
{
    if (w->ui.serviceFlags.load() & SERVICE_FW_UPDATE) {
        IncPNTIn_CMDLinear(LIN_MR1, w);
        logErr("Start AGGFW\n");
    } else {
        w->ui.serviceFlags.fetch_and(~SERVICE_FW_REQUEST);
    }
}

void applyTurnOff(works* w)
{
    if (w->ui.turnOffArmed.load())
        w->input.auxCmd.store(AUX_POWER_OFF);
}

void applyPeriod(works* w)
{
    IncPNTIn_CMDLinear(LIN_FS, w);
    save(w);
}

// Shorthands of the rows.
constexpr ParamSteps steps(double lo, double hi, double step, ParamEdge edge, ParamRange range, int decimals = -1)
{
    return {lo, hi, step, edge, range, decimals, lo, {}};
}

using enum ParamKeys;
using enum ParamEdge;
using enum ParamRange;
using enum ParamRepeat;

const ParamRow kRows[] = {
    {.id = 1, .title = "MEMORY BANKS", .label = "Max Banks Number",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%d", w->cfg.maxBanks.load(relaxed)); },
     .keys = StepSaveOthers, .field = setting<&SettingsGroup::maxBanks>(), .steps = steps(2, 20, 1, Wrap, Loose),
     .apply = save},
    {.id = 2, .title = "FILTERS", .label = "Rx Filters Settings",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%s", onOff(w->ui.filterPageOn.load(relaxed))); },
     .keys = Flip, .flip = [](works* w) { toggle(w->ui.filterPageOn); }, .apply = applyFilterPage},
    {.id = 3, .title = "MODALITY", .label = "VEK-ONX Use Mode", .textOnFirstSubField = true,
     .text = [](works* w, char* o, std::size_t n) {
         std::snprintf(o, n, "%s", w->remote.remoteMode.load(relaxed) ? "Remote" : "Local");
     },
     .keys = Flip, .flip = switchUseMode, .apply = applyUseMode},
    {.id = 10, .title = "TIME", .label = "Long Press Time",
     .text = [](works*, char* o, std::size_t n) { std::snprintf(o, n, "%01.01fsec", TIME_LONG_PRESS.load(relaxed)); },
     .keys = StepSaveOthers, .field = global<TIME_LONG_PRESS>(), .steps = steps(0.3, 5.0, 0.1, Stop, Loose, 1),
     .apply = save},
    {.id = 11, .title = "TIME", .label = "Screensaver Timeout", .textOnFirstSubField = true,
     .text = [](works* w, char* o, std::size_t n) {
         std::snprintf(o, n, "%s", SaveScreenVal[std::clamp(w->cfg.saveScreenIdx.load(relaxed), 0, 4)]);
     },
     .keys = StepSaveEnter, .field = setting<&SettingsGroup::saveScreenIdx>(),
     .steps = steps(0, 4, 1, WrapTop, BeforeStep), .apply = save},
    {.id = 15, .title = "PEAK POWER METER", .label = "Activation", .textOnFirstSubField = true,
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%s", onOff(w->cfg.pwrPeakEnable.load(relaxed))); },
     .keys = Flip, .flip = [](works* w) { toggle(w->cfg.pwrPeakEnable); }, .apply = save},
    {.id = 16, .title = "PEAK POWER METER", .label = "Release Time",
     .text = [](works*, char* o, std::size_t n) { std::snprintf(o, n, "%ims", TimerPeakSec.load(relaxed)); },
     .keys = StepSaveOthers, .field = global<TimerPeakSec>(), .steps = steps(0, 5000, 10, Stop, Loose),
     .apply = save, .repeat = Always},
    {.id = 20, .title = "TUNE", .label = "Enable Tune",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%s", onOff(w->cfg.autoTuneEnable.load(relaxed) & 1)); },
     .keys = Flip, .flip = [](works* w) { w->cfg.autoTuneEnable.fetch_xor(AT_ENABLED); }, .apply = save},
    {.id = 21, .title = "TUNE", .label = "Force Attenuator",
     .text = [](works* w, char* o, std::size_t n) {
         const int a = w->cfg.attTuneIdx.load(relaxed);
         std::snprintf(o, n, "%sdB", a >= 0 && a < kAttTexts ? AttVectStr[a] : "?");
     },
     .keys = Flip,
     .flip = [](works* w) {
         const int v = std::clamp(w->cfg.attTuneIdx.load(), 0, 3) + 1;
         w->cfg.attTuneIdx.store(v > 3 ? 0 : v);
     },
     .apply = save},
    // Below 1.00 the target is off: "-" from 1.00 goes to 0, "+" from 0 to 1.00.
    {.id = 22, .title = "TUNE", .label = "Target SWR (0=Off)",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%02.02f", w->cfg.targetSwr.load(relaxed)); },
     .keys = StepSaveEnter, .field = setting<&SettingsGroup::targetSwr>(),
     .steps = {0, 10, 0.01, Stop, BeforeStep, 2, 1.0, {}}, .apply = save, .limits = limitSetPoints,
     .repeat = Always},
    // "+" shortens the time-out: the choices run from 25 s down to 5 s.
    {.id = 23, .title = "TUNE", .label = "Auto Tune Timeout",
     .text = [](works* w, char* o, std::size_t n) {
         std::snprintf(o, n, "%s", SWRTimeout[std::clamp(w->cfg.autoTuneMaxCycles.load(relaxed), 0, 4)]);
     },
     .keys = StepSaveEnter, .field = setting<&SettingsGroup::autoTuneMaxCycles>(),
     .steps = steps(0, 4, -1, WrapTop, BeforeStep), .apply = save},
    {.id = 24, .title = "TUNE", .label = "ATU Installed",
     .text = [](works* w, char* o, std::size_t n) {
         std::snprintf(o, n, "%s", (w->cfg.atuInstalled.load(relaxed) & kAtuNotInstalled) ? "No" : "Yes");
     },
     .keys = Flip,
     .flip = [](works* w) {
         w->cfg.atuInstalled.fetch_xor(kAtuNotInstalled);
         logErr("----------> SAVE ATU: 0x%0X\n", w->cfg.atuInstalled.load());
     },
     .apply = save},
    {.id = 30, .title = "MAIN WINDOW", .label = "Powers Unit", .textOnFirstSubField = true,
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%s", w->cfg.powerUnitsDbm.load(relaxed) ? "dBm" : "Watt"); },
     .keys = Flip, .flip = [](works* w) { toggle(w->cfg.powerUnitsDbm); }, .apply = save},
    {.id = 31, .title = "MAIN WINDOW", .label = "Temperatures Unit", .textOnFirstSubField = true,
     .text = [](works* w, char* o, std::size_t n) {
         std::snprintf(o, n, "%s", w->cfg.tempMode.load(relaxed) == 1 ? "Fahrenheit" : "Celsius");
     },
     .keys = Flip, .flip = [](works* w) { w->cfg.tempMode.store(w->cfg.tempMode.load() == 1 ? 0 : 1); },
     .apply = save},
    {.id = 40, .title = "PLOT", .label = "Ref Lev",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%ddBm", w->cfg.plotRefLevel.load(relaxed)); },
     .keys = StepSaveOthers, .field = setting<&SettingsGroup::plotRefLevel>(),
     .steps = steps(-300, 100, 10, Stop, EveryKey), .apply = save, .repeat = Always},
    {.id = 41, .title = "PLOT", .label = "Ref Pos",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%d", w->cfg.plotRefPos.load(relaxed)); },
     .keys = StepSaveOthers, .field = setting<&SettingsGroup::plotRefPos>(),
     .steps = steps(0, 10, 1, Stop, EveryKey), .apply = save},
    {.id = 42, .title = "PLOT", .label = "Point Div",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%d", w->cfg.plotPointDiv.load(relaxed)); },
     .keys = StepSaveOthers, .field = setting<&SettingsGroup::plotPointDiv>(),
     .steps = {0, 0, 1, Stop, Loose, -1, 0, kPointDivSteps}, .apply = save, .repeat = Always},
    {.id = 43, .title = "PLOT", .label = "Offset",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%3.02fdBm", w->cfg.plotOffset.load(relaxed)); },
     .keys = StepSaveOthers, .field = setting<&SettingsGroup::plotOffset>(),
     .steps = steps(-200, 200, 0.1, Stop, EveryKey, 1), .apply = save, .repeat = Always},
    {.id = 50, .title = "LAN", .label = "IP", .cursorEdit = 1, .text = addressText<IP_v>, .keys = Own,
     .own = editAddress<CntIP, IP_v>, .repeat = Always},
    {.id = 51, .title = "LAN", .label = "Subnet", .cursorEdit = 1, .text = addressText<NetMask_v>,
     .keys = Own, .own = editAddress<CntNetMask, NetMask_v>, .repeat = Always},
    {.id = 52, .title = "LAN", .label = "Gateway", .cursorEdit = 1, .text = addressText<Gateway_v>,
     .keys = Own, .own = editAddress<CntGateway, Gateway_v>, .repeat = Always},
    {.id = 53, .title = "LAN", .label = "DNS", .cursorEdit = 1, .text = addressText<DNS_v>, .keys = Own,
     .own = editAddress<CntDNS, DNS_v>, .repeat = Always},
    {.id = 60, .title = "TEMPERATURE", .label = "P1 Alarm Set Point",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%02.02f\xC2\xB0" "C", w->cfg.alarmSetP1.load(relaxed)); },
     .keys = StepSaveEnter, .field = setting<&SettingsGroup::alarmSetP1>(),
     .steps = steps(-kUnlimited, kUnlimited, 0.1, Stop, Loose, 1), .apply = save, .limits = limitSetPoints,
     .limitsOnEveryKey = true, .repeat = Always},
    {.id = 61, .title = "TEMPERATURE", .label = "P2 Alarm Set Point",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%02.02f\xC2\xB0" "C", w->cfg.alarmSetP2.load(relaxed)); },
     .keys = StepSaveEnter, .field = setting<&SettingsGroup::alarmSetP2>(),
     .steps = steps(-kUnlimited, kUnlimited, 0.1, Stop, Loose, 1), .apply = save, .limits = limitSetPoints,
     .limitsOnEveryKey = true, .repeat = Always},
    {.id = 70, .title = "FREQ", .label = "Period",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%dms", w->cfg.freqPeriodTime.load(relaxed)); },
     .keys = StepSaveEnter, .field = setting<&SettingsGroup::freqPeriodTime>(),
     .steps = steps(10, 10000, 10, Stop, EveryKey), .apply = applyPeriod, .repeat = Steps},
    {.id = 90, .title = "SERVICE", .label = "Factory Default", .textOnFirstSubField = true,
     .text = [](works* w, char* o, std::size_t n) {
         std::snprintf(o, n, "%s", w->ui.factoryDefaultArmed.load(relaxed) ? "Set Default" : "No Default");
     },
     .keys = Flip, .flip = [](works* w) { toggle(w->ui.factoryDefaultArmed); }, .apply = applyFactoryDefault},
    {.id = 91, .title = "SERVICE", .label = "Remote Service", .textOnFirstSubField = true,
     .text = serviceText<SERVICE_REMOTE>, .keys = Flip, .flip = flipService<SERVICE_REMOTE>,
     .apply = applyRemoteService},
    {.id = 92, .title = "SERVICE", .label = "Software Update (UI)", .textOnFirstSubField = true,
     .text = serviceText<SERVICE_UI_UPDATE>, .keys = Flip, .flip = flipService<SERVICE_UI_UPDATE>,
     .apply = applyUiUpdate},
    {.id = 93, .title = "SERVICE", .label = "Firmware Update", .textOnFirstSubField = true,
     .text = serviceText<SERVICE_FW_UPDATE>, .keys = Flip, .flip = flipService<SERVICE_FW_UPDATE>,
     .apply = applyFirmwareUpdate},
    {.id = 94, .title = "SERVICE", .label = "Turn Off Hardware",
     .text = [](works* w, char* o, std::size_t n) { std::snprintf(o, n, "%s", onOff(w->ui.turnOffArmed.load(relaxed))); },
     .keys = Flip, .flip = [](works* w) { toggle(w->ui.turnOffArmed); }, .apply = applyTurnOff},
};
static_assert(std::size(kRows) == kParamItems, "one row per item of the SET menu");

} // namespace

const char SaveScreenVal[5][8] = {"5min", "10min", "20min", "30min", "60min"};
const char SWRTimeout[5][8] = {"25sec", "20sec", "15sec", "10sec", "5sec"};

int ModifyIP(int kind, int cursor, unsigned char octets[4])
{
    cursor = std::clamp(cursor, 0, 3);
    switch (kind) {
    case PARAM_MINUS: --octets[cursor]; break;
    case PARAM_PLUS: ++octets[cursor]; break;
    case PARAM_LEFT: cursor = cursor == 0 ? 3 : cursor - 1; break;
    case PARAM_RIGHT: cursor = cursor == 3 ? 0 : cursor + 1; break;
    default: break;
    }
    return cursor;
}

std::span<const ParamRow> paramRows()
{
    return kRows;
}
