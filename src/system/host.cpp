// Processor temperatures, the clock text and the update marker.
#include "system/host.h"

#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/shell.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <algorithm>
#include <string_view>

namespace {

constexpr size_t kLineMax = 31;   // characters of one output line

int64_t monotonicNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clk::now().time_since_epoch()).count();
}

// Line `n` (0-based) of the output, cut to kLineMax characters; empty when missing.
std::string lineOf(std::string_view out, int n)
{
    for (int i = 0; i < n; ++i) {
        size_t nl = out.find('\n');
        if (nl == std::string_view::npos)
            return {};
        out.remove_prefix(nl + 1);
    }
    return std::string(out.substr(0, std::min(out.find('\n'), kLineMax)));
}

// atof of a text that must start with a number; false when it does not.
bool numberOf(const std::string& s, float& out)
{
    const char* p = s.c_str();
    char* end = nullptr;
    double v = std::strtod(p, &end);
    if (end == p)
        return false;
    out = static_cast<float>(v);
    return true;
}

} // namespace

void readCPUTempAt(works* w, int64_t nowNs)
{
    // The supervisory loop asks every 40 ms; one process start every five seconds is
    // plenty for whole degrees that move slowly, and each start costs the board some
    // hundred system calls.
    int64_t last = w->net.tempReadNs;
    if (last >= 0 && nowNs - last < kTempReadIntervalNs)
        return;
    w->net.tempReadNs = nowNs;
    std::string out;
    int st = shellRead(kTempCommand, out);
    if (st == -1 || (out.empty() && WIFEXITED(st) && WEXITSTATUS(st) == 127)) {
        int e = errno;
        logSys(LOG_ERR, "can't run %s error %d", kTempCommand, e);
        logErr("can't run %s error %d\n", kTempCommand, e);
        return;
    }
    float v;
    if (numberOf(lineOf(out, 0), v))
        w->thermal.cpuTemp.store(v);
    // Line 2 is "temp=45.6'C": the number stands in characters 6 to 9.
    const std::string gpu = lineOf(out, 1);
    if (gpu.size() > 5 && numberOf(gpu.substr(5, 4), v))
        w->thermal.gpuTemp.store(v);
}

void ReadCPUTemp(works* w)
{
    readCPUTempAt(w, monotonicNs());
}

void readDataOraAt(works* w, time_t now)
{
    if (now == w->net.dateTimeSecond)
        return;
    w->net.dateTimeSecond = now;
    tm local{};
    localtime_r(&now, &local);
    std::strftime(w->net.dateTimeText, sizeof w->net.dateTimeText, "%Y-%m-%d %H:%M:%S", &local);
}

void ReadDataOra(works* w)
{
    readDataOraAt(w, std::time(nullptr));
}

void DeleteLastGoodLink()
{
    // The read-only remount follows even when the removal fails: the section never
    // leaves /opt/set writable.
    persistSection(
        [] {
            if (shellRun(kGoodMarkerRemove) != 0) {
                int e = errno;
                logSys(LOG_ERR, "can't :%s  ->error %d", kGoodMarkerRemove, e);
                logErr("can't :%s  ->error %d", kGoodMarkerRemove, e);
                return false;
            }
            return true;
        },
        PersistOptions{.echoStderr = true});
}

void RemoteConnection()
{
    logErr("launching ssh\n");
    logSys(LOG_INFO, "launching ssh");
    DeleteLastGoodLink();
    clk::sleepFor(clk::stationMs(1000));
    shellRun("/opt/sshshell");
    logSys(LOG_INFO, "launched ssh");
    logErr("launched ssh\n");
}

void AggFWThread(works* w)
{
    // A run shorter than this leaves the marker for the next start.
    for (int i = 0; i < kGoodMarkerDelaySec; ++i)
        if (!sleepWhileRunning(w, clk::stationMs(1000)))
            return;
    DeleteLastGoodLink();
    logErr("--------- END THREAD AGG FW!!!\n");
}
