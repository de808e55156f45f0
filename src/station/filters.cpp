// Receive filter table and filter selection.
#include "station/filters.h"

#include "core/queue.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "station/tabletext.h"

#include <cerrno>
#include <cstdio>

// Keeps the receive filter table in memory under filterLock and in a text file, and turns the
// operating frequency into a one-bit output mask. A row's position decides which output it drives,
// so parsing, formatting and selection all preserve row order. Edits change one row, reselect and
// then save; each step takes the lock for itself, so none may be called with it held.
const char kFilterHeader[] =
    ";Fstart(hz)\tFstop         enabled   : 1= abilitata, l'ordine delle righe corrisponde al filtro di "
    "attivazione   j23 ultimo by pass (0 ,54000000)  verso esterno\n";

RxFilter parseFilterRow(std::string_view line)
{
    std::string text(line);
    numCursor c(text.c_str());
    RxFilter r{};
    r.start = static_cast<int32_t>(c.nextUnsigned());
    r.stop = static_cast<int32_t>(c.nextUnsigned());
    r.enabled = c.nextDecimal();
    return r;
}

FilterText parseFilterText(std::string_view text)
{
    FilterText f;
    for (const std::string& line : tableLines(text)) {
        // Comment lines take no position: the first data line is filter 1 however many comments
        // precede it.
        if (!line.empty() && line[0] == ';')
            continue;
        if (f.rowCount >= kRxFilters)
            break;
        f.rows[f.rowCount++] = parseFilterRow(line);
    }
    return f;
}

std::string formatFilterText(const RxFilter rows[kRxFilters])
{
    std::string out = kFilterHeader;
    char line[80];
    // Disabled rows are written too, since leaving one out would shift the later rows to other
    // outputs on the next load.
    for (int i = 0; i < kRxFilters; ++i) {
        std::snprintf(line, sizeof line, "%ld\t\t%ld\t\t%i \n", static_cast<long>(rows[i].start),
                      static_cast<long>(rows[i].stop), rows[i].enabled);
        out += line;
    }
    return out;
}

void LoadTabFiltri(works* w)
{
    StationGroup& st = w->station;
    {
        std::lock_guard<std::mutex> g(st.filterLock);
        for (RxFilter& r : st.rxFilters)
            r.enabled = 0;
    }
    std::string text;
    if (!readWholeFile(rootPath(kFilterFile), text)) {
        // No file is the factory state: no receive filter is switched in.
        if (!isUnreadable(rootPath(kFilterFile)))
            logErr("No %s: every receive filter off\n", kFilterFile);
        else
            logErr("Filter File not FOUND!!\n");
        return;
    }
    FilterText f = parseFilterText(text);
    std::lock_guard<std::mutex> g(st.filterLock);
    for (int i = 0; i < f.rowCount; ++i) {
        st.rxFilters[i] = f.rows[i];
        logErr("Filter %i %ld,%ld,%x\n", i, static_cast<long>(f.rows[i].start), static_cast<long>(f.rows[i].stop),
               static_cast<unsigned>(f.rows[i].enabled));
    }
}

void SaveTabFiltri(works* w)
{
    StationGroup& st = w->station;
    logErr("SaveTabFiltri \n");
    std::string text;
    {
        std::lock_guard<std::mutex> g(st.filterLock);
        // The lock covers just the formatting; the file is written from the finished text.
        text = formatFilterText(st.rxFilters);
    }
    const std::string path = rootPath(kFilterFile);
    persistSection(
        [&] {
            if (replaceFileAtomic(path, text))
                return true;
            logSys(LOG_ERR, "can't write %s error %d", kFilterFile, errno);
            return false;
        },
        {.echoStderr = true});
}

void SetFilterFromfreq(works* w)
{
    StationGroup& st = w->station;
    int32_t f = w->frequency.load();
    int row = -1;
    {
        std::lock_guard<std::mutex> g(st.filterLock);
        for (int i = 0; i < kRxFilters; ++i) {
            const RxFilter& r = st.rxFilters[i];
            // Where enabled ranges overlap, the lower row wins. Values of enabled other than 1 do
            // not take part.
            if (r.enabled == 1 && r.start <= f && f <= r.stop) {
                row = i;
                break;
            }
        }
    }
    // With no match the previous filter stays selected and no command is queued.
    if (row < 0)
        return;
    // The row is at most 7, so the bit fits the byte: row 3 gives a mask of 8.
    uint8_t mask = static_cast<uint8_t>(1u << row);
    // Storing and comparing in one atomic step means that if the loop and the filter page pick the
    // same new filter together, one of them queues the command.
    if (st.rxFilterMask.exchange(mask) == mask)
        return;
    IncPNTIn_CMDLinear(LIN_SF, w);
    logErr(">>>>>>>>>>>>>>> SET FILTER: %i!!\n", row + 1);
}

void EnDisFilter(works* w, int value)
{
    StationGroup& st = w->station;
    int sel = st.filterRowSel.load();
    // With no valid selection no row changes, but the reselection and the save still run.
    if (sel >= 0 && sel < kRxFilters) {
        std::lock_guard<std::mutex> g(st.filterLock);
        st.rxFilters[sel].enabled = value;
    }
    SetFilterFromfreq(w);
    SaveTabFiltri(w);
}
