// Memory banks: bank files, the band row table, bank and use-mode switching.
#include "station/banks.h"

#include "alarms/alarms.h"
#include "atu/memory.h"
#include "core/queue.h"
#include "core/settings.h"
#include "core/setupblock.h"
#include "core/starters.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "station/bandfollow.h"
#include "station/tabletext.h"

#include <cstdio>
#include <cstring>

namespace {
// Each bank lives in memory as rows guarded by bankLock and on storage as one text file. Loading
// parses the file first and copies the rows in under the lock; saving formats the text under the
// lock and writes it after release. A bank switch loads rows and use mode, then the tuner
// memories, then starts or stops the transceiver links. Functions that edit rows close their
// locked block before saving, because SaveTabConfig takes the same non-recursive mutex. Storing -1
// in bankRowIdx makes the next band-following pass run even if the frequency has not moved.
struct DefaultBand {
    const char* name;
    int32_t start, stop;
};
constexpr DefaultBand kDefaultBands[kBankRows] = {
    {"160m", 1800000, 2000000},   {"80m", 3500000, 4000000},   {"60m", 5330500, 5450000},
    {"40m", 7000000, 7300000},    {"30m", 10100000, 10150000}, {"20m", 14000000, 14350000},
    {"17m", 18068000, 18168000},  {"15m", 21000000, 21450000}, {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},  {"6m", 50000000, 54000000},
};

// The three letters after the "!" are what parseBankText compares, so both places must change
// together. A mode other than 1 or 2, including -1 for unset, is written as generic and reads back
// as 0.
const char* modeLine(int mode)
{
    switch (mode) {
    case 1:
        return "!Vek\n";
    case 2:
        return "!817\n";
    default:
        return "!Gen\n";
    }
}

// Keeps a stored count usable as a loop bound over the row array: -1 becomes 0 and 12 becomes 11.
int clampRowCount(int n)
{
    return n < 0 ? 0 : (n > kBankRows ? kBankRows : n);
}
} // namespace

std::string bankFilePath(int bank)
{
    if (bank < 1 || bank >= kMaxBanks)
        return "/opt/set/antenna.txt";
    return "/opt/set/antenna_b" + std::to_string(bank) + ".txt";
}

void parseBankRow(std::string_view line, BankRow& row)
{
    std::string text(line);
    const char* p = text.c_str();
    row = BankRow{};
    // The name runs to the first blank, at most 7 characters; the character after it
    // (the blank, or the eighth of a longer name) is skipped.
    int n = 0;
    while (*p && *p != ' ' && n < 7)
        row.name[n++] = *p++;
    if (*p)
        ++p;
    numCursor c(p);
    row.start = static_cast<int32_t>(c.nextUnsigned());
    row.stop = static_cast<int32_t>(c.nextUnsigned());
    row.ampEnable = static_cast<uint8_t>(c.nextDecimal());
    row.antenna = static_cast<uint8_t>(c.nextDecimal());
    row.atuBypass = static_cast<uint8_t>(c.nextDecimal());
    row.attenuator = static_cast<uint8_t>(c.nextDecimal());
    row.power = c.nextFloat();
}

BankText parseBankText(std::string_view text)
{
    BankText b;
    for (const std::string& line : tableLines(text)) {
        if (!line.empty() && line[0] == ';')
            continue;
        // A mode line takes up no row and may stand between rows; the last known tag wins, and an
        // unknown one leaves the mode as it was.
        if (!line.empty() && line[0] == '!') {
            std::string_view tag = std::string_view(line).substr(1, 3);
            if (tag == "Gen")
                b.mode = 0;
            else if (tag == "Vek")
                b.mode = 1;
            else if (tag == "817")
                b.mode = 2;
            continue;
        }
        // Tested after the comment and mode lines, so those still count after the eleventh row; a
        // twelfth row ends the parse.
        if (b.rowCount >= kBankRows)
            break;
        parseBankRow(line, b.rows[b.rowCount++]);
    }
    return b;
}

std::string formatBankText(int mode, const BankRow* rows, int count)
{
    std::string out = modeLine(mode);
    // The longest possible line, with extreme integers and a full-range float, stays below 100
    // characters.
    char line[160];
    for (int i = 0; i < clampRowCount(count); ++i) {
        const BankRow& r = rows[i];
        char name[8];
        // Copying seven bytes and adding the zero bounds the %s below even if the row's eighth
        // byte is not zero.
        std::memcpy(name, r.name, 7);
        name[7] = '\0';
        std::snprintf(line, sizeof line, "%s %ld %ld %i %i %i %i %2.1f\n", name, static_cast<long>(r.start),
                      static_cast<long>(r.stop), r.ampEnable, r.antenna, r.atuBypass, r.attenuator,
                      static_cast<double>(r.power));
        out += line;
    }
    return out;
}

// Takes bankLock itself, so it must not be called with the lock held. Defaults go in by position:
// with namesOnly set, the fourth row becomes 40m but keeps its antenna, tuner, attenuator and
// amplifier settings.
void InitTabAntenna(works* w, int namesOnly)
{
    StationGroup& st = w->station;
    std::lock_guard<std::mutex> g(st.bankLock);
    for (int i = 0; i < kBankRows; ++i) {
        BankRow& r = st.bankRows[i];
        std::memset(r.name, 0, sizeof r.name);
        std::strncpy(r.name, kDefaultBands[i].name, sizeof r.name - 1);
        r.start = kDefaultBands[i].start;
        r.stop = kDefaultBands[i].stop;
        if (namesOnly == 0) {
            r.ampEnable = 0;
            r.antenna = 1;
            r.atuBypass = 1;
            r.attenuator = 0;
            r.power = 0.0f;
        }
    }
    // Stored while the lock is still held, so a reader under the lock sees rows and count that
    // belong together.
    st.bankRowCount.store(kBankRows);
}

int LoadTabConfig(works* w, int bank)
{
    StationGroup& st = w->station;
    {
        std::lock_guard<std::mutex> g(st.bankLock);
        for (BankRow& r : st.bankRows)
            r.ampEnable = 0;
    }
    std::string text;
    if (!readWholeFile(rootPath(bankFilePath(bank)), text)) {
        InitTabAntenna(w, 0);
        st.bankRowIdx.store(-1);
        return 1;
    }
    BankText b = parseBankText(text);
    bool reinit = false;
    {
        std::lock_guard<std::mutex> g(st.bankLock);
        for (int i = 0; i < b.rowCount; ++i)
            st.bankRows[i] = b.rows[i];
        st.bankRowCount.store(b.rowCount);
        for (int i = 0; i < b.rowCount; ++i)
            if (b.rows[i].start == 0 || b.rows[i].stop == 0) {
                reinit = true;
                break;
            }
    }
    if (reinit) {
        InitTabAntenna(w, 1);
        logErr("Error Reinit antenna\n");
        // The rows now stand under the default bands: writing them back would put that
        // table in place of the operator's file.
        noteUnusable(rootPath(bankFilePath(bank)), "a row without its start or stop");
    }
    st.bankRowIdx.store(-1);
    return b.mode;
}

namespace {
// The bank's text from the rows in memory, numbered under the rows' lock in the order
// texts are made.
std::string bankTextNumbered(works* w, const std::string& station, int mode, uint64_t& version)
{
    StationGroup& st = w->station;
    std::lock_guard<std::mutex> g(st.bankLock);
    version = persistNewVersion(station);
    return formatBankText(mode, st.bankRows, st.bankRowCount.load());
}
} // namespace

void SaveTabConfig(works* w, int bank)
{
    SaveTabConfig(w, bank, w->station.modeWorkIdx.load());
}

void SaveTabConfig(works* w, int bank, int mode)
{
    const std::string station = bankFilePath(bank);
    uint64_t version = 0;
    const std::string text = bankTextNumbered(w, station, mode, version);
    persistReplaceVersion(station, text, version, {.echoStderr = true});
}

void saveTabConfigLater(works* w, int bank)
{
    const std::string station = bankFilePath(bank);
    uint64_t version = 0;
    std::string text = bankTextNumbered(w, station, w->station.modeWorkIdx.load(), version);
    persistReplaceVersionLater(station, std::move(text), version, {.echoStderr = true});
}

void LoadAllBankTable(works* w, int bank)
{
    w->station.modeWorkIdx.store(LoadTabConfig(w, bank));
    for (int a = 0; a < 3; ++a)
        LoadTabAtu(w, bank, a);
    SetModeWorkIDX(w);
    // Last, once rows and tuner memories are both in place: the supervisory loop then
    // applies the new bank on its next pass, which starts at once.
    w->station.bankRowIdx.store(-1);
    w->loopWake.wake();
}

void copyBank(works* w, int from, int to)
{
    for (int a = 0; a < 3; ++a)
        LoadTabAtu(w, from, a);
    // The origin's mode goes with its rows; the running mode stays the current bank's
    // until it is loaded again below.
    const int mode = LoadTabConfig(w, from);
    for (int a = 0; a < 3; ++a)
        SaveTabAtu(w, to, a);
    SaveTabConfig(w, to, mode);
    // The copy went through the tables in memory: the current bank comes back into
    // them, so band following keeps using its own rows and tuner settings.
    LoadAllBankTable(w, w->cfg.bankIdx.load());
}

void SaveToBank(works* w, int bank, int antenna)
{
    StationGroup& st = w->station;
    {
        int32_t f = w->frequency.load();
        std::lock_guard<std::mutex> g(st.bankLock);
        int n = clampRowCount(st.bankRowCount.load());
        for (int i = 0; i < n; ++i) {
            BankRow& r = st.bankRows[i];
            if (r.start <= f && f <= r.stop) {
                r.antenna = static_cast<uint8_t>(antenna + 1);
                r.atuBypass = static_cast<uint8_t>(w->tuner.atuBypass.load());
                r.attenuator = static_cast<uint8_t>(w->cfg.attIdx.load());
                r.ampEnable = st.attIdx2.load() <= 3 ? 1 : 0;
                break;
            }
        }
    }
    saveTabConfigLater(w, bank);
}

void SaveToBankDebug(works* w, int bank)
{
    StationGroup& st = w->station;
    {
        std::lock_guard<std::mutex> g(st.bankLock);
        int n = clampRowCount(st.bankRowCount.load());
        for (int i = 0; i < n; ++i) {
            BankRow& r = st.bankRows[i];
            r.ampEnable = 1;
            r.antenna = 1;
            r.atuBypass = 1;
            r.attenuator = 0;
        }
    }
    if (w->cfg.attIdx.load() != 0) {
        w->cfg.attIdx.store(0);
        IncPNTIn_CMDLinear(LIN_AT, w);
    }
    if (w->cfg.antennaIdx.load() != 0) {
        w->cfg.antennaIdx.store(0);
        IncPNTIn_CMDLinear(LIN_SA, w);
    }
    IncPNTIn_CMDLinear(LIN_MT_BYPASS, w);
    saveTabConfigLater(w, bank);
    logErr("---------------OK SAVE BANK DEBUG!!!\n");
}

void ChangeBanco(works* w)
{
    int maxBanks = w->cfg.maxBanks.load();
    if (maxBanks > kMaxBanks)
        maxBanks = kMaxBanks;
    int bank = w->cfg.bankIdx.load() + 1;
    if (bank >= maxBanks || bank < 0)
        bank = 0;
    w->cfg.bankIdx.store(bank);
    // The settings as they are before the new bank's use mode changes the link flags;
    // the file writer writes them while the bank's commands go out.
    writeSetupLater(w);
    LoadAllBankTable(w, bank);
    w->station.bankRowIdx.store(-1);
}

void ChangeInterfaceBanco(works* w)
{
    int mode = w->station.modeWorkIdx.load() + 1;
    // The step from 2 wraps to 0, and an unset mode of -1 becomes 0 by the increment alone.
    if (mode > 2 || mode < 0)
        mode = 0;
    w->station.modeWorkIdx.store(mode);
    SetModeWorkIDX(w);
    // Besides the use mode, this copies the present antenna, tuner, attenuator and standby state
    // into the row of the current frequency.
    SaveToBank(w, w->cfg.bankIdx.load(), w->cfg.antennaIdx.load());
}

namespace {
// A use mode left takes the failures of its transceiver link with it: the link is no
// longer used, so its port that could not be opened is nothing to show any more.
void leaveDataLink(works* w)
{
    DeleteErrore(w, ALARM_DATALINK_OPEN);
    clearLinkError(w, ERROR_STATE_DATALINK);
}
void leaveCatLink(works* w)
{
    clearLinkError(w, ERROR_STATE_CAT);
}
} // namespace

void SetModeWorkIDX(works* w)
{
    Kovasetup* s = w->setup;
    switch (s ? w->station.modeWorkIdx.load() : -1) {
    case 1:
        if (setupCell(s, CELL_SERIAL) == '0') {
            setSetupCell(s, CELL_SERIAL, '1');
            runStarter(w, STARTER_DATALINK);
        }
        if (setupCell(s, CELL_CATSERIAL) == '1')
            setSetupCell(s, CELL_CATSERIAL, '0');
        leaveCatLink(w);
        break;
    case 2:
        if (setupCell(s, CELL_CATSERIAL) == '0') {
            setSetupCell(s, CELL_CATSERIAL, '1');
            runStarter(w, STARTER_CAT_SERIAL);
        }
        if (setupCell(s, CELL_SERIAL) == '1') {
            setSetupCell(s, CELL_SERIAL, '0');
            DeleteErrore(w, ALARM_VEK_EXTIO);
        }
        leaveDataLink(w);
        break;
    case 0:
        if (setupCell(s, CELL_SERIAL) == '1') {
            setSetupCell(s, CELL_SERIAL, '0');
            DeleteErrore(w, ALARM_VEK_EXTIO);
        }
        if (setupCell(s, CELL_CATSERIAL) == '1')
            setSetupCell(s, CELL_CATSERIAL, '0');
        leaveDataLink(w);
        leaveCatLink(w);
        break;
    default:
        break;
    }
    IncPNTIn_CMDLinear(LIN_GS_SET, w);
}

std::string parseStationName(std::string_view text)
{
    // Read in pieces of at most 99 characters up to and including a line feed; each
    // piece replaces the one before.
    std::string_view last;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t len = 0;
        // A 150-character line without a line feed splits into 99 and 51 characters, and the last
        // 51 become the name.
        while (pos + len < text.size() && len < 99) {
            char ch = text[pos + len++];
            if (ch == '\n')
                break;
        }
        last = text.substr(pos, len);
        pos += len;
    }
    // Cutting at the first zero byte makes the result equal to what C string functions would see.
    size_t nul = last.find('\0');
    if (nul != std::string_view::npos)
        last = last.substr(0, nul);
    return std::string(last);
}

void LoadNameVEKONX(works* w)
{
    char* name = w->station.stationName;
    std::memset(name, 0, sizeof w->station.stationName);
    std::string text;
    if (!readWholeFile(rootPath(kNameFile), text))
        return;
    std::string piece = parseStationName(text);
    // At most 99 of the 100 bytes are written, so the zero left by the memset still ends the name.
    std::memcpy(name, piece.data(), piece.size() < 99 ? piece.size() : 99);
    logErr("************ NOME: %s\n", name);
}
