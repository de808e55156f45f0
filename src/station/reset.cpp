// Bank data deletion, bank reset and factory default.
#include "station/reset.h"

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
