// Bank data deletion, bank reset and factory default.
#include "station/reset.h"

#include "core/globals.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"
#include "station/banks.h"

#include <cerrno>

std::string bankDataFile(int bank, int kind)
{
    if (bank < 0 || bank >= kMaxBanks || kind < 0 || kind > 3)
        return {};
    std::string suffix = bank == 0 ? ".txt" : "_b" + std::to_string(bank) + ".txt";
    if (kind == 3)
        return "/opt/set/antenna" + suffix;
    return "/opt/set/atu_ant" + std::to_string(kind + 1) + suffix;
}

int DeleteFileConf(works* w, int bank, int kind)
{
    const std::string path = bankDataFile(bank, kind);
    if (path.empty())
        return -1;
    // A write a key handed to the file writer goes first: it would bring the file back.
    persistDrain();
    int rc = -1;
    persistSection(
        [&] {
            rc = shellRun("rm -f " + path);
            if (rc != 0)
                logSys(LOG_ERR, "can't delete file bank %d", bank);
            return rc == 0;
        },
        {.echoStderr = true});
    return rc;
}

namespace {
void deleteBank(works* w, int bank)
{
    for (int kind = 0; kind < 4; ++kind)
        DeleteFileConf(w, bank, kind);
}
} // namespace

void resetBanco(works* w, int resetBank)
{
    int maxBanks = w->cfg.maxBanks.load();
    if (resetBank != maxBanks) {
        deleteBank(w, resetBank);
    } else {
        int n = maxBanks > kMaxBanks ? kMaxBanks : maxBanks;
        for (int b = 0; b < n; ++b)
            deleteBank(w, b);
    }
    LoadAllBankTable(w, w->cfg.bankIdx.load());
    w->station.bankRowIdx.store(-1);
}

void factoryDefault(works* w)
{
    for (int b = 0; b < kMaxBanks; ++b)
        deleteBank(w, b);
    // The defaults are settings. The bank in memory keeps its use mode until the next
    // bank load, and the run flags of the transceiver links (no rows of the settings
    // file) keep telling which link thread runs: restored to '1', a flag would stop the
    // use-mode switch from ever starting its thread again.
    Kovasetup* s = w->setup;
    const int mode = w->station.modeWorkIdx.load();
    const char serialFlag = setupCell(s, CELL_SERIAL);
    const char catFlag = setupCell(s, CELL_CATSERIAL);
    // What the amplifier controller reported is no setting: it holds until the controller
    // says otherwise ("CP" un-mutes the alarms only at a tune, a protection reset or a
    // restart, the memory pages come only at start-up). Restored to the start-up values,
    // the alarms would stay muted and a 120 W amplifier would get the 60 W meter.
    const int muted = w->alarm.alarmsMuted.load();
    const int region = w->id.regionCode.load(), variant = w->id.hwVariant.load();
    const int meterSteps = number_ofStep_meter_FWD.load();
    const double multiplier = w->link.powerMultiplier.load();
    initSetup(w);
    writeSetup(w);
    readSetup(w);
    w->station.modeWorkIdx.store(mode);
    setSetupCell(s, CELL_SERIAL, serialFlag);
    setSetupCell(s, CELL_CATSERIAL, catFlag);
    w->alarm.alarmsMuted.store(muted);
    w->id.regionCode.store(region);
    w->id.hwVariant.store(variant);
    number_ofStep_meter_FWD.store(meterSteps);
    w->link.powerMultiplier.store(multiplier);
}
