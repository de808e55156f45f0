// hfamp-tune-report: runs the tuning searches against the tuner model for every load of
// the model's two catalogues and prints, per load and search, what the search found
// beside the best the L/C grid can reach, with the samples and the time it took, then a
// summary per search and catalogue.
//
// The search code is the station's own; only the amplifier is replaced: every status
// reply carries the SWR that the model gives for the tune word sent after the previous
// search step. Everything is deterministic, so the figures repeat on every run. The time
// is simulated: status replies x the link's pace per search step (below).
#include "sim/ampmodel.h"

#include "atu/search.h"
#include "atu/tunectl.h"
#include "atu/tuneword.h"
#include "core/globals.h"
#include "core/setupblock.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using ampmodel::Load;

// One search step costs a status exchange ("ST;" out, about 39 characters back at
// 115200 baud, then the 10 ms pause after a status reply) and the tune word ("MT1..."
// out, the short reply back, then the 20 ms pause after other replies): about 36 ms.
constexpr double kPaceMs = 36.0;
constexpr float kDriveWatts = 4.0f;  // forward power of the tune carrier
constexpr int kMaxReplies = 5000;

// Calibration rows as a factory would fill them: one row per band, whose five
// candidates are the grid's best settings for five typical antennas at the band centre.
std::vector<CalRow> factoryRows()
{
    const uint32_t starts[] = {1800000, 3500000, 5300000, 7000000, 10100000, 14000000, 18068000,
                               21000000, 24890000, 28000000, 50000000, 54000000};
    const std::complex<double> refs[5] = {{25, 0}, {100, 0}, {200, 0}, {35, 35}, {70, -50}};
    std::vector<CalRow> rows;
    const int n = static_cast<int>(std::size(starts));
    for (int i = 0; i < n; ++i) {
        CalRow r{};
        r.start = starts[i];
        if (i + 1 < n) {
            double centre = (starts[i] + std::min<uint32_t>(starts[i + 1], starts[i] + 500000)) / 2.0;
            for (int k = 0; k < 5; ++k) {
                ampmodel::Best b = ampmodel::bestReachable(centre, refs[k]);
                r.candL[k] = b.setting.L;
                r.candC[k] = b.setting.C;
            }
            r.candStep = 2;
        }
        rows.push_back(r);
    }
    return rows;
}

struct Outcome {
    double swr;
    uint32_t word;
    int samples;
    int replies;
};

// Runs one search from `startWord` on `load` to its end.
Outcome runSearch(const Load& load, char tipo, int fine, uint32_t startWord, const std::vector<CalRow>& rows)
{
    LogCapture log;  // the search's own log lines: counted, not shown
    auto w = std::make_unique<works>();
    Kovasetup setup{};
    std::fill(std::begin(setup.cell), std::end(setup.cell), '0');
    setSetupCell(&setup, CELL_AUTOTUNETIPO, tipo);
    w->setup = &setup;
    w->frequency.store(load.freqHz);
    w->station.calRows = rows;
    w->station.calRowCount = static_cast<int32_t>(rows.size());
    w->cfg.autoTuneEnable.store(AT_ENABLED);
    w->link.tsBand.store(-1);
    w->tuner.fineTune.store(fine);
    w->tuner.txFromTransceiver.store(1);
    w->tuner.tuneWord.store(startWord);
    ReadTnePar(w.get());
    Clr_vTuneParam(w.get());
    cnttune.store(0);

    const std::complex<double> z(load.r, load.x);
    StartAutotune(w.get());
    int replies = 0;
    while (w->tuner.autoTuneRunning.load() && replies < kMaxReplies) {
        // The link sends the start commands back to back first; then each status reply
        // measures the word sent after the previous step.
        w->link.cmdFlush.store(0);
        w->link.cmdQueueRd.store(w->link.cmdQueueWr.load());
        if (w->tuner.autoTuneRunning.load() == 2)
            w->tuner.autoTuneRunning.store(1);
        double swr = ampmodel::swrFor(ampmodel::settingFromWord(w->tuner.tuneWord.load()), load.freqHz, z);
        w->meas.swr.store(swr);
        w->meas.pwrFwd.store(kDriveWatts);
        autoTuneStep(w.get());
        ++replies;
    }
    int samples = 0;
    for (const auto& e : log.entries())
        if (!e.syslog && e.text.find(") Err ") != std::string::npos)
            ++samples;
    uint32_t word = w->tuner.tuneWord.load();
    double found = ampmodel::swrFor(ampmodel::settingFromWord(word), load.freqHz, z);
    return Outcome{found, word, samples, replies};
}

constexpr int kSearches = 4;
constexpr const char* kSearchNames[kSearches] = {"sweep", "table", "fine", "coarse"};

// Per search over one catalogue: found/reachable ratios, samples and simulated time.
struct Summary {
    std::vector<double> ratio, samples, seconds;
    void add(double r, int n, double s)
    {
        ratio.push_back(r);
        samples.push_back(n);
        seconds.push_back(s);
    }
    static double median(std::vector<double> v)
    {
        std::sort(v.begin(), v.end());
        const size_t n = v.size();
        return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
    }
    void print(const char* name) const
    {
        double mean = 0, worst = 0;
        int above = 0;
        for (double r : ratio) {
            mean += r;
            worst = std::max(worst, r);
            above += r > 1.5;
        }
        mean /= std::max<size_t>(1, ratio.size());
        std::printf("%-8s %6.2f %7.2f %7.2f %4d of %-3zu %8.1f %8.2f\n", name, mean, median(ratio), worst, above, ratio.size(),
                    median(samples), median(seconds));
    }
};

std::string settingText(const ampmodel::Setting& s)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "%s L%3d C%3d", s.network == ampmodel::NET_CL ? "CL" : s.network == ampmodel::NET_LC ? "LC" : "ByP",
                  s.L, s.C);
    return buf;
}

std::string settingText(uint32_t word)
{
    return settingText(ampmodel::settingFromWord(word));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::printf("usage: hfamp-tune-report\n"
                    "Runs the sweep, table-guided, fine and coarse-to-fine tuning searches against the\n"
                    "tuner model for every load of its two catalogues and prints one row per load and\n"
                    "search, then a summary per search and catalogue.\n");
        return 0;
    }
    // The searches end by storing into the tuner memory: keep that inside a scratch root
    // with the shell recorded, never the host's /opt/set or mount.
    char tmpl[] = "/tmp/hfamp-tune-report-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::create_directories(std::string(root) + "/opt/set");
    setInstallRoot(root);
    ShellRecorder shell;
    StepTune1.store(8);

    const std::vector<CalRow> rows = factoryRows();
    const std::vector<CalRow> noRows;

    std::printf("Automatic tuning searches against the tuner model (L step %.0f nH, C step %.0f pF, coil Q %.0f)\n",
                ampmodel::kLStepH * 1e9, ampmodel::kCStepF * 1e12, ampmodel::kCoilQ);
    std::printf("Target SWR off, sample limit 600, tune carrier %.0f W (below the amplifier's high-SWR trip).\n", static_cast<double>(kDriveWatts));
    std::printf("Time is simulated: status replies x %.0f ms, the link's pace per search step.\n", kPaceMs);
    std::printf("Sweep, table-guided and coarse searches start bypassed; the fine search starts from the sweep's result.\n");
    std::printf("table: the table-guided search with a factory calibration row per band; coarse: the same\n"
                "search on a fresh installation (no calibration table), which tunes coarse-to-fine.\n");

    const std::pair<const char*, const std::vector<Load>*> catalogues[] = {
        {"the tuning catalogue", &ampmodel::tuneLoads()}, {"the check catalogue (loads the searches were not tuned on)", &ampmodel::checkLoads()}};
    int below2 = 0, rowsOut = 0;
    for (auto [title, cat] : catalogues) {
        std::printf("\nLoads of %s\n", title);
        std::printf("%8s  %-20s %-14s %-6s %8s  %-14s %9s  %-14s %7s %7s %7s\n", "MHz", "load", "ohm", "search", "best SWR",
                    "found at", "reachable", "reachable at", "samples", "replies", "time s");
        Summary sum[kSearches];
        for (const Load& load : *cat) {
            const std::complex<double> z(load.r, load.x);
            ampmodel::Best best = ampmodel::bestReachable(load.freqHz, z);
            const uint32_t bypass = TUNE_BIT_BYPASS;
            Outcome sweep = runSearch(load, '0', 0, bypass, rows);
            Outcome table = runSearch(load, '1', 0, bypass, rows);
            Outcome fine = runSearch(load, '0', 1, sweep.word, rows);
            Outcome coarse = runSearch(load, '1', 0, bypass, noRows);
            char ohm[32];
            std::snprintf(ohm, sizeof ohm, "%.1f%cj%.1f", load.r, load.x < 0 ? '-' : '+', std::abs(load.x));
            const Outcome* runs[kSearches] = {&sweep, &table, &fine, &coarse};
            for (int k = 0; k < kSearches; ++k) {
                const Outcome* o = runs[k];
                std::printf("%8.3f  %-20s %-14s %-6s %8.2f  %-14s %9.2f  %-14s %7d %7d %7.2f\n", load.freqHz / 1e6, load.name, ohm,
                            kSearchNames[k], o->swr, settingText(o->word).c_str(), best.swr, settingText(best.setting).c_str(),
                            o->samples, o->replies, o->replies * kPaceMs / 1000.0);
                below2 += o->swr < 2.0;
                ++rowsOut;
                sum[k].add(o->swr / best.swr, o->samples, o->replies * kPaceMs / 1000.0);
            }
        }
        std::printf("\nSummary over %s (found / reachable SWR):\n", title);
        std::printf("%-8s %6s %7s %7s %11s %8s %8s\n", "search", "mean", "median", "worst", "above 1.5x", "samples", "time s");
        for (int k = 0; k < kSearches; ++k)
            sum[k].print(kSearchNames[k]);
    }
    std::printf("\n%d of %d searches ended below SWR 2.\n", below2, rowsOut);

    setInstallRoot("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
