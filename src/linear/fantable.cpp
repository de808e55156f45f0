// The fan table /opt/set/ventola.txt: loading it once at start-up and looking rows up.
#include "linear/thermal.h"

#include "core/works.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr const char* kVentolaPath = "/opt/set/ventola.txt";
constexpr std::size_t kMaxLine = 255;

bool isComment(std::string_view line)
{
    return !line.empty() && line.front() == ';';
}

// Strips the line end and cuts an overlong line where the table format ends.
std::string_view cleanLine(std::string_view line)
{
    if (line.size() > kMaxLine)
        line = line.substr(0, kMaxLine);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.remove_suffix(1);
    return line;
}

// One row: a temperature, white space, a percentage. The numbers are read one after the
// other from where the previous one ended.
bool parseRow(std::string_view line, FanRow& row)
{
    char buf[kMaxLine + 1];
    std::size_t n = std::min(line.size(), kMaxLine);
    std::memcpy(buf, line.data(), n);
    buf[n] = '\0';
    if (std::strlen(buf) != n)  // an embedded NUL: not a row of this table
        return false;
    char* end = nullptr;
    errno = 0;
    float t = std::strtof(buf, &end);
    if (end == buf || !std::isfinite(t))
        return false;
    char* p = end;
    double pc = std::strtod(p, &end);
    if (end == p || !std::isfinite(pc))
        return false;
    pc = std::clamp(pc, 0.0, 100.0);
    row.temp = t;
    row.percent = static_cast<int>(pc);
    return true;
}

} // namespace

std::vector<FanRow> parseVentolaTable(std::string_view text)
{
    std::vector<FanRow> rows;
    while (!text.empty()) {
        std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
        line = cleanLine(line);
        if (line.empty() || isComment(line))
            continue;
        FanRow r{};
        if (parseRow(line, r))
            rows.push_back(r);
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const FanRow& a, const FanRow& b) { return a.temp < b.temp; });
    return rows;
}

void ReadVentolaFile(works* w)
{
    std::string text;
    w->thermal.fanTable.clear();
    if (!readWholeFile(rootPath(kVentolaPath), text)) {
        // No file is the factory state: the fan then keeps the speed the start-up gave it.
        if (!isUnreadable(rootPath(kVentolaPath))) {
            logErr("No %s: the fan keeps its start-up speed\n", kVentolaPath);
            logSys(LOG_INFO, "No %s: the fan keeps its start-up speed", kVentolaPath);
            return;
        }
        logErr("Ventola File not FOUND!!");
        logSys(LOG_ERR, "can't open %s", kVentolaPath);
        return;
    }
    std::vector<FanRow> rows = parseVentolaTable(text);
    logErr("N row Ventola File %d \n", static_cast<int>(rows.size()));
    logErr("Setup3 \n");
    for (const FanRow& r : rows)
        logErr("->t:%.02f: %d \n", r.temp, r.percent);
    w->thermal.fanTable = std::move(rows);
}

double SearchTemperatureFromVentola(works* w, int percent)
{
    for (const FanRow& r : w->thermal.fanTable)
        if (r.percent == percent)
            return r.temp;
    return 0.0;
}

