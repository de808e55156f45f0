// The parameter editor: one case per configuration item of the SET menu. Every value is
// brought into its item's range before a step, so a settings file that held a value out
// of range cannot make "+" or "-" walk outside it.
#include "ui/params.h"

#include "alarms/alarms.h"
#include "atu/tunectl.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "input/mailbox.h"
#include "linear/queue.h"
#include "links/discovery.h"
#include "platform/log.h"
#include "platform/shell.h"
#include "remote/remotegroup.h"
#include "remote/wsocket.h"
#include "station/reset.h"
#include "system/host.h"
#include "system/network.h"
#include "ui/mainscreen.h"
#include "ui/menu.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

// Items of the SET menu by their place in the list.
enum ParamItemIndex : int {
    ITEM_MAX_BANKS = 0,
    ITEM_RX_FILTERS = 1,
    ITEM_USE_MODE = 2,
    ITEM_LONG_PRESS = 3,
    ITEM_SCREENSAVER = 4,
    ITEM_PEAK = 5,
    ITEM_RELEASE = 6,
    ITEM_ENABLE_TUNE = 7,
    ITEM_FORCE_ATT = 8,
    ITEM_TARGET_SWR = 9,
    ITEM_TUNE_TIMEOUT = 10,
    ITEM_ATU_INSTALLED = 11,
    ITEM_POWER_UNIT = 12,
    ITEM_TEMP_UNIT = 13,
    ITEM_REF_LEV = 14,
    ITEM_REF_POS = 15,
    ITEM_POINT_DIV = 16,
    ITEM_OFFSET = 17,
    ITEM_IP = 18,
    ITEM_SUBNET = 19,
    ITEM_GATEWAY = 20,
    ITEM_DNS = 21,
    ITEM_SET_POINT_1 = 22,
    ITEM_SET_POINT_2 = 23,
    ITEM_PERIOD = 24,
    ITEM_FACTORY_DEFAULT = 25,
    ITEM_REMOTE_SERVICE = 26,
    ITEM_UI_UPDATE = 27,
    ITEM_FW_UPDATE = 28,
    ITEM_TURN_OFF = 29,
};

// Results of Find_Remote_Settings that name what is missing.
constexpr int kRemoteNoReceiver = 1;
constexpr int kRemoteNoCat = 2;
constexpr int kRemoteNoAudio = 3;
constexpr uint8_t kAtuNotInstalled = 0x80;
constexpr const char* kUiUpdateScript = "/opt/VekOnx/getpack.sh";

bool isStep(int kind)
{
    return kind == PARAM_PLUS || kind == PARAM_MINUS;
}

double round1(double v)
{
    return std::round(v * 10) / 10;
}

double round2(double v)
{
    return std::round(v * 100) / 100;
}

void save(works* w)
{
    writeSetup(w);
}

template <typename T>
void toggle(std::atomic<T>& v)
{
    v.store(v.load() ? 0 : 1);
}

void toggleService(works* w, int bit)
{
    w->ui.serviceFlags.fetch_xor(bit);
}

// The address items: their cursor and octets.
struct Address {
    std::atomic<int>* cursor;
    unsigned char* octets;
};

Address addressOf(int item)
{
    switch (item) {
    case ITEM_IP: return {&CntIP, IP_v};
    case ITEM_SUBNET: return {&CntNetMask, NetMask_v};
    case ITEM_GATEWAY: return {&CntGateway, Gateway_v};
    default: return {&CntDNS, DNS_v};
    }
}

void limitSetPoints(works* w)
{
    const float top = static_cast<float>(std::max(20, w->cfg.maxTempAllowed.load()));
    for (std::atomic<float>* p : {&w->cfg.alarmSetP1, &w->cfg.alarmSetP2})
        p->store(std::clamp(p->load(), 20.0f, top));
    w->cfg.targetSwr.store(std::clamp(w->cfg.targetSwr.load(), 0.0f, 10.0f));
}

// The use mode item: Local, or Remote once the remote prerequisites hold.
void useMode(works* w, int kind)
{
    Kovasetup* s = w->setup;
    if (kind == PARAM_APPLY) {
        if (w->remote.remoteMode.load()) {
            if (setupCell(s, CELL_WEBSOCKET) == '0') {
                setSetupCell(s, CELL_WEBSOCKET, '1');
                StartThreadSoket(w);
            }
            StartThreadCommRemote(w);
        } else {
            ExitThreadRemote(w);
        }
        return;
    }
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
    logErr("Remote ERROR!\n");
}

// Point Div steps through 1, 2, 5, 10, 20.
int pointDivStep(int v, bool up)
{
    static constexpr int kSteps[] = {1, 2, 5, 10, 20};
    int i = 0;
    while (i < 4 && kSteps[i + 1] <= v)
        ++i;
    return kSteps[std::clamp(i + (up ? 1 : -1), 0, 4)];
}

} // namespace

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

int ModifyParameter(works* w, int kind)
{
    const int item = w->ui.paramItem.load();
    const bool plus = kind == PARAM_PLUS;
    SettingsGroup& c = w->cfg;
    switch (item) {
    case ITEM_MAX_BANKS: {
        if (isStep(kind)) {
            int v = c.maxBanks.load() + (plus ? 1 : -1);
            c.maxBanks.store(v > 20 ? 2 : v < 2 ? 20 : v);
        } else {
            save(w);  // ENTER and the blank "<" ">" both save
        }
        return 0;
    }
    case ITEM_RX_FILTERS:
        if (kind == PARAM_APPLY) {
            if (w->ui.filterPageOn.load()) {
                w->ui.screenFlags.fetch_or(SCREEN_FILTERS);
                LoadBackground(w, "statusB");
            } else {
                w->ui.screenFlags.fetch_and(~SCREEN_FILTERS);
                SetWorkImg(w);
            }
        } else {
            toggle(w->ui.filterPageOn);
        }
        return 0;
    case ITEM_USE_MODE:
        useMode(w, kind);
        return 0;
    case ITEM_LONG_PRESS:
        if (isStep(kind))
            TIME_LONG_PRESS.store(std::clamp(round1(TIME_LONG_PRESS.load() + (plus ? 0.1 : -0.1)), 0.3, 5.0));
        else
            save(w);
        return 0;
    case ITEM_SCREENSAVER: {
        int v = std::clamp(c.saveScreenIdx.load(), 0, 4);
        if (plus)
            c.saveScreenIdx.store(v >= 4 ? 0 : v + 1);
        else if (kind == PARAM_MINUS)
            c.saveScreenIdx.store(std::max(0, v - 1));
        else if (kind == PARAM_APPLY)
            save(w);
        return 0;
    }
    case ITEM_PEAK:
        kind == PARAM_APPLY ? save(w) : toggle(c.pwrPeakEnable);
        return 0;
    case ITEM_RELEASE:
        if (isStep(kind))
            TimerPeakSec.store(std::clamp(TimerPeakSec.load() + (plus ? 10 : -10), 0, 5000));
        else
            save(w);
        return 1;
    case ITEM_ENABLE_TUNE:
        if (kind == PARAM_APPLY)
            save(w);
        else
            c.autoTuneEnable.fetch_xor(AT_ENABLED);
        return 0;
    case ITEM_FORCE_ATT:
        if (kind == PARAM_APPLY) {
            save(w);
        } else {
            int v = std::clamp(c.attTuneIdx.load(), 0, 3) + 1;
            c.attTuneIdx.store(v > 3 ? 0 : v);
        }
        return 0;
    case ITEM_TARGET_SWR: {
        if (isStep(kind)) {
            double v = round2(std::clamp(static_cast<double>(c.targetSwr.load()), 0.0, 10.0) + (plus ? 0.01 : -0.01));
            if (v < 1)
                v = plus ? 1.0 : 0.0;  // below 1.00 the target is off
            c.targetSwr.store(static_cast<float>(v));
            limitSetPoints(w);
        } else if (kind == PARAM_APPLY) {
            save(w);
        }
        return 1;
    }
    case ITEM_TUNE_TIMEOUT: {
        int v = std::clamp(c.autoTuneMaxCycles.load(), 0, 4);
        if (plus)
            c.autoTuneMaxCycles.store(std::max(0, v - 1));
        else if (kind == PARAM_MINUS)
            c.autoTuneMaxCycles.store(v >= 4 ? 0 : v + 1);
        else if (kind == PARAM_APPLY)
            save(w);
        return 0;
    }
    case ITEM_ATU_INSTALLED:
        if (kind == PARAM_APPLY) {
            save(w);
        } else {
            c.atuInstalled.fetch_xor(kAtuNotInstalled);
            logErr("----------> SAVE ATU: 0x%0X\n", c.atuInstalled.load());
        }
        return 0;
    case ITEM_POWER_UNIT:
        kind == PARAM_APPLY ? save(w) : toggle(c.powerUnitsDbm);
        return 0;
    case ITEM_TEMP_UNIT:
        kind == PARAM_APPLY ? save(w) : c.tempMode.store(c.tempMode.load() == 1 ? 0 : 1);
        return 0;
    case ITEM_REF_LEV: {
        int v = std::clamp(c.plotRefLevel.load(), -300, 100);
        if (plus && v < 100)
            v += 10;
        else if (kind == PARAM_MINUS && v > -300)
            v -= 10;
        c.plotRefLevel.store(std::clamp(v, -300, 100));
        if (!isStep(kind))
            save(w);
        return 1;
    }
    case ITEM_REF_POS: {
        int v = std::clamp(c.plotRefPos.load(), 0, 10);
        if (plus && v < 10)
            ++v;
        else if (kind == PARAM_MINUS && v > 0)
            --v;
        c.plotRefPos.store(v);
        if (!isStep(kind))
            save(w);
        return 0;
    }
    case ITEM_POINT_DIV:
        if (isStep(kind))
            c.plotPointDiv.store(pointDivStep(c.plotPointDiv.load(), plus));
        else
            save(w);
        return 1;
    case ITEM_OFFSET: {
        double v = std::clamp(c.plotOffset.load(), -200.0, 200.0);
        if (plus && v < 200)
            v = round1(v + 0.1);
        else if (kind == PARAM_MINUS && v > -200)
            v = round1(v - 0.1);
        c.plotOffset.store(std::clamp(v, -200.0, 200.0));
        if (!isStep(kind))
            save(w);
        return 1;
    }
    case ITEM_IP:
    case ITEM_SUBNET:
    case ITEM_GATEWAY:
    case ITEM_DNS: {
        Address a = addressOf(item);
        if (kind == PARAM_APPLY)
            SaveLanParam(w);
        else
            a.cursor->store(ModifyIP(kind, a.cursor->load(), a.octets));
        return 1;
    }
    case ITEM_SET_POINT_1:
    case ITEM_SET_POINT_2: {
        std::atomic<float>& p = item == ITEM_SET_POINT_1 ? c.alarmSetP1 : c.alarmSetP2;
        if (isStep(kind))
            p.store(static_cast<float>(round1(p.load() + (plus ? 0.1 : -0.1))));
        else if (kind == PARAM_APPLY)
            save(w);
        limitSetPoints(w);
        return 1;
    }
    case ITEM_PERIOD: {
        int v = std::clamp(c.freqPeriodTime.load(), 10, 10000);
        if (plus && v < 10000)
            v += 10;
        else if (kind == PARAM_MINUS && v > 10)
            v -= 10;
        c.freqPeriodTime.store(std::clamp(v, 10, 10000));
        if (kind == PARAM_APPLY) {
            IncPNTIn_CMDLinear(LIN_FS, w);
            save(w);
        }
        return isStep(kind) ? 1 : 0;
    }
    case ITEM_FACTORY_DEFAULT:
        if (kind != PARAM_APPLY) {
            toggle(w->ui.factoryDefaultArmed);
        } else if (w->ui.factoryDefaultArmed.load()) {
            FactoryDefault(w);
            w->ui.factoryDefaultArmed.store(0);
        }
        return 0;
    case ITEM_REMOTE_SERVICE:
        if (kind != PARAM_APPLY) {
            toggleService(w, SERVICE_REMOTE);
        } else if (w->ui.serviceFlags.load() & SERVICE_REMOTE) {
            RemoteConnection();
            logErr("Start REMOTE SRV\n");
        }
        return 0;
    case ITEM_UI_UPDATE:
        if (kind != PARAM_APPLY) {
            toggleService(w, SERVICE_UI_UPDATE);
        } else if (w->ui.serviceFlags.load() & SERVICE_UI_UPDATE) {
            w->ui.uiMessages.fetch_or(UIMSG_UI_UPDATE);
            if (w->net.uiUpdateState.load() == 1) {
                logErr("Start AGG UI...\n");
                shellRun(kUiUpdateScript);
            }
        }
        return 0;
    case ITEM_FW_UPDATE:
        if (kind != PARAM_APPLY) {
            toggleService(w, SERVICE_FW_UPDATE);
        } else if (w->ui.serviceFlags.load() & SERVICE_FW_UPDATE) {
            IncPNTIn_CMDLinear(LIN_MR1, w);
            logErr("Start AGGFW\n");
        } else {
            w->ui.serviceFlags.fetch_and(~SERVICE_FW_REQUEST);
        }
        return 0;
    case ITEM_TURN_OFF:
        if (kind != PARAM_APPLY)
            toggle(w->ui.turnOffArmed);
        else if (w->ui.turnOffArmed.load())
            w->input.auxCmd.store(AUX_POWER_OFF);
        return 0;
    default:
        return 0;
    }
}
