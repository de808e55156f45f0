// Bank data deletion, bank reset and factory default.
#include "station/reset.h"

#include "core/settings.h"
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

void ResetBanco(works* w, int resetBank)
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

void FactoryDefault(works* w)
{
    for (int b = 0; b < kMaxBanks; ++b)
        deleteBank(w, b);
    initSetup(w);
    writeSetup(w);
    readSetup(w);
}
