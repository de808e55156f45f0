// The application record: the one context every thread shares. Each group is declared
// by the subsystem that writes it, so the owner of a field shows in its path
// (w->link.cmdQueue, w->meas.pwrFwd, w->tuner.tuneWord). This header only composes them.
// Create it value-initialised (`works w{}` or make_unique<works>()); it is never copied.
#pragma once
#include "alarms/state.h"
#include "atu/state.h"
#include "core/common.h"
#include "core/identity.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "input/state.h"
#include "links/state.h"
#include "linear/state.h"
#include "remote/state.h"
#include "station/state.h"
#include "system/state.h"
#include "ui/state.h"

struct works : CommonGroup {
    IdentityGroup id;
    SettingsGroup cfg;
    LinkGroup link;
    MeasGroup meas;
    ThermalGroup thermal;
    AlarmGroup alarm;
    TunerGroup tuner;
    StationGroup station;
    LinksGroup trx;
    RemoteGroup remote;
    DisplayGroup ui;
    InputGroup input;
    NetGroup net;
};
