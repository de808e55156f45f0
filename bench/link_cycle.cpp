// Status cycles per second of the controller link against the amplifier simulator over a
// pseudo-terminal, beside the pace the link keeps on purpose (a send, the answer, 10 ms
// after a status reply, 20 ms after others: one status + frequency cycle is about 30 ms).
// The same cycle with the pauses turned off is what the link, the pseudo-terminal and
// the simulator cost; it must be a small fraction of the paced cycle. Also the cost of
// decoding one status frame and of assembling and checking one frame.
#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "linear/crc.h"
#include "linear/decode.h"
#include "linear/link.h"
#include "platform/log.h"
#include "platform/root.h"
#include "support/simsetup.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr double kPacedCycleMs = 30.0;  // 10 ms after ST, 20 ms after FM

std::string simBinary()
{
    const char* b = std::getenv("HFAMP_BUILD_DIR");
    std::string dir = b ? b : std::filesystem::path("/proc/self/exe").parent_path().string();
    if (!b) {
        std::error_code ec;
        dir = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
    }
    return dir + "/hfamp-sim";
}

// A simulated root with the amplifier simulator and a running link thread.
class LinkRig {
public:
    LinkRig()
    {
        char tmpl[] = "/tmp/hfamp-bench-XXXXXX";
        root_ = mkdtemp(tmpl);
        std::filesystem::create_directories(root_ + "/dev");
        std::filesystem::create_directories(root_ + "/var/run");
        setInstallRoot(root_);
        std::vector<std::string> args = {simBinary(), "amp", root_, "--log", "off", "--drive", "2"};
        std::vector<char*> argv;
        for (auto& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&sim_, argv[0], &fa, nullptr, argv.data(), environ) != 0)
            sim_ = -1;
        posix_spawn_file_actions_destroy(&fa);
        for (int i = 0; i < 500 && !std::filesystem::exists(root_ + "/dev/ttyAMA0"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        InitGlobalVar(w_.get());
        initAlarmCatalogue(w_.get());
        simPortSetup(w_.get(), setup_, CELL_LIN_PORT, "/dev/ttyAMA0");
        StartThreadLinear(w_.get());
    }
    ~LinkRig()
    {
        w_->running.store(0);
        joinThread(thrLin, nullptr);
        if (sim_ > 0) {
            kill(sim_, SIGTERM);
            waitpid(sim_, nullptr, 0);
        }
        setInstallRoot("");
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    bool ok() const { return sim_ > 0; }
    // Waits for the next decoded status reply; false after a second without one.
    bool nextStatus()
    {
        const unsigned start = w_->link.statusCount.load();
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (w_->link.statusCount.load() == start) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
        }
        return true;
    }

private:
    std::string root_;
    pid_t sim_ = -1;
    Kovasetup setup_{};
    std::unique_ptr<works> w_ = std::make_unique<works>();
    LogCapture quiet_;
};

void statusCycles(benchmark::State& state, bool paused)
{
    linPausesOff.store(!paused);
    LinkRig rig;
    if (!rig.ok() || !rig.nextStatus()) {
        state.SkipWithError("no amplifier simulator");
        return;
    }
    for (auto _ : state)
        if (!rig.nextStatus()) {
            state.SkipWithError("the link stopped");
            break;
        }
    state.SetItemsProcessed(state.iterations());
    state.counters["cycles_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
    state.counters["pace_cycles_per_s"] = 1000.0 / kPacedCycleMs;
    linPausesOff.store(false);
}

// The link as it runs: one status + frequency cycle with the pauses it keeps.
void BM_StatusCycleAtPace(benchmark::State& state)
{
    statusCycles(state, true);
}
BENCHMARK(BM_StatusCycleAtPace)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same cycle without the pauses: the link's own cost with the pseudo-terminal and
// the simulator's answer. Compare its time per cycle with the paced one.
void BM_StatusCycleOverhead(benchmark::State& state)
{
    statusCycles(state, false);
}
BENCHMARK(BM_StatusCycleOverhead)->UseRealTime()->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_DecodeStatusFrame(benchmark::State& state)
{
    linPausesOff.store(true);
    LogCapture quiet;
    Kovasetup setup{};
    auto w = std::make_unique<works>();
    w->setup = &setup;
    InitGlobalVar(w.get());
    initAlarmCatalogue(w.get());
    const std::string text = "ST1106033256033911522047204500003256;";
    for (auto _ : state) {
        handleLinearReply(w.get(), text.c_str(), static_cast<int>(text.size()) + 2);
        benchmark::DoNotOptimize(w->meas.swr.load());
    }
    linPausesOff.store(false);
}
BENCHMARK(BM_DecodeStatusFrame);

void BM_FrameAssemblyAndCrc(benchmark::State& state)
{
    LogCapture quiet;
    const std::string wire = "24ST1106033256033911522047204500003256;";
    LinFrame f;
    for (auto _ : state) {
        for (char c : wire)
            if (linFrameAdd(f, c)) {
                benchmark::DoNotOptimize(linFrameCheck(f));
                f.CounterLinear = 0;
            }
    }
}
BENCHMARK(BM_FrameAssemblyAndCrc);

} // namespace

BENCHMARK_MAIN();
