// The receiver's spectrum line, 2,048 and 4,096 points: fftCalc (window, transform, levels,
// reorder, decimation) against the same line made with FFTW 3 as the transform (a plan made
// once with FFTW_MEASURE, the same window and the same level step), and FFTW's transform
// alone. Prints per size
//   fft N: fftCalc X us, fftw Y us, ratio X/Y
// where Y is the FFTW line, then the transform-only figure for reference (medians of nine
// runs each).
#include "core/setupblock.h"
#include "core/works.h"
#include "links/fft.h"
#include "platform/log.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef HFAMP_HAVE_FFTW3
#include <fftw3.h>
#endif

namespace {
// A busy band: a few carriers over noise, at the receiver's full-scale range.
std::vector<float> samples()
{
    std::vector<float> v(kFftValues);
    uint32_t seed = 12345;
    for (int j = 0; j < kFftValues / 2; ++j) {
        seed = seed * 1664525u + 1013904223u;
        const double noise = (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) * 1e-4;
        const double a = 2 * M_PI * j;
        v[2 * j] = static_cast<float>(0.3 * std::cos(a * 0.101) + 0.01 * std::cos(a * 0.37) + noise);
        v[2 * j + 1] = static_cast<float>(0.3 * std::sin(a * 0.101) + 0.01 * std::sin(a * 0.37) - noise);
    }
    return v;
}

struct Station {
    std::unique_ptr<works> w = std::make_unique<works>();
    Kovasetup setup{};
    explicit Station(int points)
    {
        w->setup = &setup;
        setSetupCell(&setup, CELL_1600, points == 2048 ? '0' : '1');
    }
};

void BM_fftCalc(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Station st(n);
    const std::vector<float> in = samples();
    for (auto _ : state) {
        fftCalc(in.data(), kFftValues, st.w.get());
        benchmark::DoNotOptimize(st.w->trx.usb.fft.fftoutdec[0]);
    }
}
BENCHMARK(BM_fftCalc)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

#ifdef HFAMP_HAVE_FFTW3
struct Fftw {
    int n;
    fftw_complex* buf;
    fftw_plan plan;
    std::vector<double> coeff;
    std::vector<uint8_t> line;
    explicit Fftw(int points) : n(points), coeff(points), line(fftLineLength(points))
    {
        buf = static_cast<fftw_complex*>(fftw_malloc(sizeof(fftw_complex) * n));
        plan = fftw_plan_dft_1d(n, buf, buf, FFTW_FORWARD, FFTW_MEASURE);
        // The station's own window, taken from its tables.
        Station st(n);
        std::vector<float> zero(kFftValues);
        fftCalc(zero.data(), kFftValues, st.w.get());
        for (int i = 0; i < n; ++i)
            coeff[i] = st.w->trx.usb.fft.coeff[i];
    }
    ~Fftw()
    {
        fftw_destroy_plan(plan);
        fftw_free(buf);
    }
    void window(const float* v)
    {
        for (int j = 0; j < n; ++j) {
            buf[j][0] = v[2 * j] * coeff[j];
            buf[j][1] = v[2 * j + 1] * coeff[j];
        }
    }
    void levels()
    {
        const int first = n == 2048 ? kFftFirst2048 : kFftFirst4096;
        for (std::size_t m = 0; m < line.size(); ++m) {
            const int p = first + 2 * static_cast<int>(m);
            const int bin = p < n / 2 ? p + n / 2 : p - n / 2;
            line[m] = fftLevelByte(buf[bin][0], buf[bin][1], n);
        }
    }
};

void BM_fftwLine(benchmark::State& state)
{
    Fftw f(static_cast<int>(state.range(0)));
    const std::vector<float> in = samples();
    for (auto _ : state) {
        f.window(in.data());
        fftw_execute(f.plan);
        f.levels();
        benchmark::DoNotOptimize(f.line[0]);
    }
}
BENCHMARK(BM_fftwLine)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);

void BM_fftwTransform(benchmark::State& state)
{
    Fftw f(static_cast<int>(state.range(0)));
    const std::vector<float> in = samples();
    f.window(in.data());
    for (auto _ : state) {
        fftw_execute(f.plan);
        benchmark::DoNotOptimize(f.buf[0][0]);
    }
}
BENCHMARK(BM_fftwTransform)->Arg(2048)->Arg(4096)->Unit(benchmark::kMicrosecond);
#endif

// Keeps each benchmark's median time (microseconds per iteration) while printing as usual.
class Collect : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> us;
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs)
            if (r.run_type == Run::RT_Iteration ? !us.count(r.run_name.str()) : r.aggregate_name == "median")
                us[r.run_name.str()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
};
} // namespace

int main(int argc, char** argv)
{
    // Nine runs of each, their medians compared: one busy moment of the machine must not
    // decide the ratio.
    std::vector<char*> args(argv, argv + argc);
    std::string reps = "--benchmark_repetitions=9", only = "--benchmark_report_aggregates_only=true";
    args.insert(args.begin() + 1, {reps.data(), only.data()});
    argc = static_cast<int>(args.size());
    argv = args.data();
    benchmark::Initialize(&argc, argv);
    Collect rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    for (int n : {2048, 4096}) {
        const std::string arg = "/" + std::to_string(n);
        const double ours = rep.us["BM_fftCalc" + arg];
#ifdef HFAMP_HAVE_FFTW3
        const double line = rep.us["BM_fftwLine" + arg];
        const double bare = rep.us["BM_fftwTransform" + arg];
        std::printf("fft %d: fftCalc %.2f us, fftw %.2f us, ratio %.2f\n", n, ours, line,
                    line > 0 ? ours / line : 0.0);
        std::printf("fft %d: (fftw transform alone %.2f us)\n", n, bare);
#else
        std::printf("fft %d: fftCalc %.2f us (built without FFTW 3: no comparison)\n", n, ours);
#endif
    }
    benchmark::Shutdown();
    return 0;
}
