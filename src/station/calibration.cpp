// Power-sensor calibration table and protection threshold switching.
#include "station/calibration.h"

#include "core/queue.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "station/tabletext.h"

#include <cmath>

namespace {
// watts = k x counts squared, from one calibration point.
float coefficient(float watts, float counts)
{
    // A point with zero counts would divide by zero. Otherwise 100 W at 2000 counts gives 100 /
    // 4000000 = 0.000025.
    float sq = counts * counts;
    return sq == 0.0f ? 0.0f : watts / sq;
}
} // namespace

CalRow parseCalRow(std::string_view line)
{
    std::string text(line);
    numCursor c(text.c_str());
    CalRow r{};
    r.start = c.nextUnsigned();
    r.second = c.nextUnsigned();
    float w = c.nextFloat(), n = c.nextFloat();
    r.kFwd = coefficient(w, n);
    w = c.nextFloat();
    n = c.nextFloat();
    r.kRefl = coefficient(w, n);
    r.inWatts = c.nextFloat();
    r.inCounts = c.nextFloat();
    r.kIn = coefficient(r.inWatts, r.inCounts);
    r.kCouple = c.nextFloat();
    r.thrIn = c.nextFloat();
    r.thrCurrent = c.nextFloat();
    r.thrRefl = c.nextFloat();
    r.thrFwd = c.nextFloat();
    for (int i = 0; i < 5; ++i) {
        r.candL[i] = c.nextDecimal();
        r.candC[i] = c.nextDecimal();
    }
    r.candStep = c.nextDecimal();
    return r;
}

// File order is kept without sorting. CalRowForFreq takes each row's end from the next row's
// start, so the file has to list rows by rising frequency.
std::vector<CalRow> parseCalTable(std::string_view text)
{
    std::vector<CalRow> rows;
    for (const std::string& line : tableLines(text))
        if (line.empty() || line[0] != ';')
            rows.push_back(parseCalRow(line));
    return rows;
}

namespace {
bool positive(float v)
{
    return std::isfinite(v) && v > 0.0f;
}
} // namespace

const char* calRowFault(const CalRow& r, bool closing)
{
    if (r.start == 0)
        return "no start frequency";
    // The last row only closes the range before it: nothing else of it is used.
    if (closing)
        return nullptr;
    if (!positive(r.kFwd) || !positive(r.kRefl) || !positive(r.kIn))
        return "a calibration point that is not a finite positive power and count";
    if (!std::isfinite(r.kCouple))
        return "a reflected correction that is not a finite number";
    if (!positive(r.thrIn) || !positive(r.thrCurrent) || !positive(r.thrRefl) || !positive(r.thrFwd))
        return "a threshold that is not finite and positive";
    return nullptr;
}

std::vector<CalRow> validCalRows(std::string_view text, const char* name)
{
    struct Numbered {
        int line;
        CalRow row;
    };
    std::vector<Numbered> parsed;
    int number = 0;
    for (const std::string& line : tableLines(text)) {
        ++number;
        if (line.empty() || line[0] != ';')
            parsed.push_back({number, parseCalRow(line)});
    }
    std::vector<CalRow> rows;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        const CalRow& r = parsed[i].row;
        const bool closing = i + 1 == parsed.size();
        const char* fault = calRowFault(r, closing);
        if (!fault && !rows.empty() && r.start <= rows.back().start)
            fault = "a start frequency not above the row before";
        if (fault) {
            logErr("ReadConfigFile %s line %d: %s, skipped\n", name, parsed[i].line, fault);
            continue;
        }
        rows.push_back(r);
    }
    // A closing row alone selects nothing.
    if (rows.size() == 1 && calRowFault(rows.front(), false))
        rows.clear();
    return rows;
}

void ReadConfigFile(works* w)
{
    StationGroup& st = w->station;
    st.calRows.clear();
    st.calRowCount = 0;
    std::string text;
    if (!readWholeFile(rootPath(kConfigFile), text)) {
        // No file is the factory state: the built-in law is meant for it.
        if (!isUnreadable(rootPath(kConfigFile))) {
            logErr("No %s: built-in coefficients and default thresholds used\n", kConfigFile);
            logSys(LOG_INFO, "No %s: built-in coefficients and default thresholds used", kConfigFile);
            return;
        }
        logErr("Config File not FOUND!!");
        logSys(LOG_ERR, "can't open /opt/set/config.txt");
        return;
    }
    std::vector<CalRow> rows = validCalRows(text, kConfigFile);
    if (rows.empty()) {
        // Nothing that could protect: the built-in coefficients and the default
        // thresholds stay, rather than thresholds of 4095 from rows of zeros.
        logErr("%s holds no valid row: built-in coefficients and default thresholds used\n", kConfigFile);
        logSys(LOG_ERR, "%s holds no valid row: built-in coefficients and default thresholds used", kConfigFile);
        return;
    }
    logErr("N row Config File %d \n", static_cast<int>(rows.size()));
    for (const CalRow& r : rows) {
        logErr("->%u,%u,%02.07f,%02.07f,%02.07f,%02.07f (%02.02f,%02.02f) Soglie: PWIN %02.01f, "
               "Corrente: %02.01f, REFL: %02.01f, FWD: %02.01f\n",
               r.start, r.second, r.kFwd, r.kRefl, r.kIn, r.kCouple, r.inWatts, r.inCounts, r.thrIn,
               r.thrCurrent, r.thrRefl, r.thrFwd);
        logErr("\ttunepar: %d %d, %d %d, %d %d, %d %d, %d %d, step:%d\n", r.candL[0], r.candC[0],
               r.candL[1], r.candC[1], r.candL[2], r.candC[2], r.candL[3], r.candC[3], r.candL[4],
               r.candC[4], r.candStep);
    }
    st.calRows = std::move(rows);
    st.calRowCount = static_cast<int32_t>(st.calRows.size());
}

int tsCounts(double value)
{
    // Written as a negation so that NaN, which fails every ordering comparison, is caught here
    // before the integer conversion, where it would be undefined.
    if (!(value < 4096.0))
        return 4095;
    if (value <= 0.0)
        return 0;
    return static_cast<int>(value);
}

void calRowThresholds(const CalRow& r, int out[4])
{
    // Inverts watts = k x counts squared: 100 W with k = 0.000025 gives the root of 4000000, 2000
    // counts. A positive threshold over a zero coefficient becomes infinite and ends at 4095.
    out[0] = tsCounts(std::sqrt(r.thrIn / r.kIn));
    out[1] = tsCounts(std::sqrt(r.thrFwd / r.kFwd));
    out[2] = tsCounts(std::sqrt(r.thrRefl / r.kRefl));
    // Current scales linearly, so there is no root: 10 A gives 40960 / 14.05, truncated to 2915.
    out[3] = tsCounts((r.thrCurrent * 4096) / 14.05);
}

void SearchCambioSoglie_TS(works* w)
{
    LinkGroup& link = w->link;
    int32_t f = w->frequency.load();
    if (w->station.calRowCount != 0 && f != 0) {
        logErr("Soglia TS (freq %ld):\n", static_cast<long>(f));
        int i = calRowForFreq(w->station, f);
        if (i < 0 || i == link.tsBand.load())
            return;
        int ts[4];
        calRowThresholds(w->station.calRows[i], ts);
        for (int k = 0; k < 4; ++k)
            link.tsThresholds[k].store(ts[k]);
        link.tsBand.store(i);
        IncPNTIn_CMDLinear(LIN_TS, w);
        return;
    }
    // Sent already, the defaults or a row's: without a row to go to, they stay.
    if (link.tsBand.load() != kTsBandResend)
        return;
    link.tsThresholds[0].store(kTsDefaultIn);
    link.tsThresholds[1].store(kTsDefaultFwd);
    link.tsThresholds[2].store(kTsDefaultRefl);
    link.tsThresholds[3].store(kTsDefaultCurrent);
    // A mark of its own: row 0's thresholds are still to be sent once a frequency in it
    // comes.
    link.tsBand.store(kTsBandDefaults);
    IncPNTIn_CMDLinear(LIN_TS, w);
}
