// Whole-link timing: how long the amplifier link's status cycle stalls while the link
// writes a file under /opt/set. The link thread runs against the amplifier simulator in
// a simulated root whose remount takes DELAY ms (var/mount.delay-ms, a slow flash card);
// a temperature alarm makes the link append to the temperature log, and the longest gap
// between two decoded status replies is reported beside the usual one. The tuner-memory
// store at the end of a search goes through the same remounts; its own time is reported
// too.
//
//     build/bench_link_writes [DELAY_MS ...]      (default: 0 200 1000)
#include "alarms/alarms.h"
#include "atu/memory.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "linear/link.h"
#include "platform/log.h"
#include "platform/root.h"
#include "support/process.h"
#include "support/simsetup.h"
#include "support/tempdir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point t0, Clock::time_point t1)
{
    return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

int mountLines(const SimRoot& root)
{
    const std::string log = readFile(root.at("/var/log/commands.log"));
    int n = 0;
    for (size_t p = 0; p < log.size(); p = log.find('\n', p) + 1) {
        n += log.compare(p, 6, "mount ") == 0;
        if (log.find('\n', p) == std::string::npos)
            break;
    }
    return n;
}

struct Gaps {
    double usual = 0, longest = 0;
};

// Watches the status count for `ms` and returns the median and the longest gap between
// two decoded status replies.
Gaps watchStatus(works* w, int ms, const std::function<void()>& during)
{
    std::vector<double> gaps;
    unsigned last = w->link.statusCount.load();
    auto lastAt = Clock::now();
    const auto end = lastAt + std::chrono::milliseconds(ms);
    bool started = false;
    while (Clock::now() < end) {
        if (!started && during) {
            during();
            started = true;
        }
        const unsigned now = w->link.statusCount.load();
        if (now != last) {
            const auto t = Clock::now();
            gaps.push_back(msSince(lastAt, t));
            lastAt = t;
            last = now;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    gaps.push_back(msSince(lastAt, Clock::now()));  // a stall still running at the end
    Gaps g;
    std::vector<double> sorted = gaps;
    std::sort(sorted.begin(), sorted.end());
    g.usual = sorted[sorted.size() / 2];
    g.longest = sorted.back();
    return g;
}

void runOnce(int delayMs)
{
    SimRoot root;
    if (!root.laidOut()) {
        std::fprintf(stderr, "cannot lay out a simulated root\n");
        std::exit(1);
    }
    setInstallRoot(root.path());
    writeFile(root.at("/var/mount.delay-ms"), std::to_string(delayMs) + "\n");
    SimProcess sim;
    sim.start("amp", root.path(), {}, root.at("/var/log/sim-amp.log"), OutMode::Truncate);
    if (!sim.ready("/dev/ttyAMA0", 5000)) {
        std::fprintf(stderr, "the amplifier simulator did not start\n");
        std::exit(1);
    }
    Kovasetup setup{};
    auto w = std::make_unique<works>();
    InitGlobalVar(w.get());
    initAlarmCatalogue(w.get());
    simPortSetup(w.get(), setup, CELL_LIN_PORT, "/dev/ttyAMA0");
    w->thermal.logTempEnable.store(1);
    w->thermal.hysteresis1.store(3);
    w->cfg.alarmSetP1.store(1000.0f);
    w->cfg.alarmSetP2.store(1000.0f);
    StartThreadLinear(w.get());
    waitFor([&] { return w->link.statusCount.load() > 20; }, 10000);

    const Gaps quiet = watchStatus(w.get(), 1000, nullptr);
    const int mountsBefore = mountLines(root);
    // Board temperature over its set point: the next status reply raises the alarm and
    // appends its line to the temperature log, on the link thread.
    const Gaps writing = watchStatus(w.get(), 1000 + 3 * delayMs, [&] { w->cfg.alarmSetP1.store(-100.0f); });
    const bool wrote = mountLines(root) >= mountsBefore + 2;

    w->running.store(0);
    joinThread(thrLin, nullptr);

    // The tuner-memory store, timed on its own (off the link thread it waits for its
    // remounts).
    const int mountsBeforeStore = mountLines(root);
    const auto t0 = Clock::now();
    SaveTabAtu(w.get(), 1, 0);
    const double storeMs = msSince(t0, Clock::now());
    const int storeMounts = mountLines(root) - mountsBeforeStore;
    sim.stop();
    setInstallRoot("");

    std::printf("remount %4d ms: status every %5.1f ms; longest gap %7.1f ms while the temperature log "
                "is appended%s; tuner-memory store %7.1f ms (%d remounts)\n",
                delayMs, quiet.usual, writing.longest, wrote ? "" : " (no write seen)", storeMs, storeMounts);
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("HFAMP_BUILD_DIR")) {
        std::string self = argv[0];
        const size_t slash = self.rfind('/');
        setenv("HFAMP_BUILD_DIR", slash == std::string::npos ? "." : self.substr(0, slash).c_str(), 1);
    }
    std::vector<int> delays;
    for (int i = 1; i < argc; ++i)
        delays.push_back(std::atoi(argv[i]));
    if (delays.empty())
        delays = {0, 200, 1000};
    LogCapture quiet;
    linPausesOff.store(false);
    for (int d : delays)
        runOnce(d);
    return 0;
}
