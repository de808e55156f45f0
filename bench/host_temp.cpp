// What reading the processor temperatures costs the supervisory loop. Every reading is
// one process start of the temperature command (a shell and the script); the loop asks
// every 40 ms, and the reading is paced to one command a second. The first benchmark is
// the price of one command; the second is one loop's worth of calls (25 a second) with
// the pacing, so the difference is what the pacing saves each second.
#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"
#include "system/host.h"

#include <benchmark/benchmark.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace {

// A root whose bin/my_temp prints the board's two lines, as the simulated root's does.
struct TempRoot {
    std::string path;
    TempRoot()
    {
        char tmpl[] = "/tmp/hfamp-bench-temp-XXXXXX";
        path = mkdtemp(tmpl) ? tmpl : "/tmp/hfamp-bench-temp";
        std::filesystem::create_directories(path + "/bin");
        const std::string script = path + "/bin/my_temp";
        std::ofstream(script) << "#!/bin/sh\nprintf '47.2\\ntemp=46.7'\"'\"'C\\n'\n";
        ::chmod(script.c_str(), 0755);
        setInstallRoot(path);
    }
    ~TempRoot()
    {
        setInstallRoot("");
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

constexpr int64_t kLoopPassNs = 40LL * 1000000LL;

void BM_TemperatureCommandEachCall(benchmark::State& state)
{
    TempRoot root;
    auto w = std::make_unique<works>();
    int64_t now = 0;
    for (auto _ : state) {
        now += kTempReadIntervalNs;   // always due: every call starts the command
        readCPUTempAt(w.get(), now);
    }
    if (w->thermal.cpuTemp.load() != 47.2f)
        state.SkipWithError("the temperature command did not answer");
}
BENCHMARK(BM_TemperatureCommandEachCall)->Unit(benchmark::kMillisecond);

// One second of the supervisory loop: 25 calls, 40 ms apart.
void BM_OneSecondOfLoopCallsPaced(benchmark::State& state)
{
    TempRoot root;
    auto w = std::make_unique<works>();
    int64_t now = 0;
    for (auto _ : state)
        for (int i = 0; i < 25; ++i)
            readCPUTempAt(w.get(), now += kLoopPassNs);
}
BENCHMARK(BM_OneSecondOfLoopCallsPaced)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
