// hfamp-replay: replays byte streams of the station's peers through the station's own
// parsers and apply steps, and compares what the station made of them with the expected
// dump beside each log.
//
//   hfamp-replay LOG...            replay, compare with LOG's .chk, print the first differences
//   hfamp-replay --regen LOG...    replay and write the .chk anew (on purpose only)
//   hfamp-replay --print LOG       replay and print the dump
#include "log.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kDiffLinesShown = 8;

std::string chkPath(const std::string& log)
{
    std::string p = log;
    if (p.size() > 4 && p.compare(p.size() - 4, 4, ".log") == 0)
        p.resize(p.size() - 4);
    return p + ".chk";
}

std::vector<std::string> readLines(const std::string& path, bool* ok)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    *ok = static_cast<bool>(in);
    std::string l;
    while (std::getline(in, l))
        out.push_back(l);
    return out;
}

// Steady polling repeats the same few lines for seconds: a block of one to four lines
// that comes again right after itself is written once, with the count of its repeats.
std::vector<std::string> foldRepeats(const std::vector<std::string>& in)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < in.size()) {
        size_t bestK = 0, bestReps = 0;
        for (size_t k = 1; k <= 4 && i + 2 * k <= in.size(); ++k) {
            size_t reps = 0;
            while (i + (reps + 2) * k <= in.size() &&
                   std::equal(in.begin() + i, in.begin() + i + k, in.begin() + i + (reps + 1) * k))
                ++reps;
            if (reps * k > bestReps * bestK) {
                bestK = k;
                bestReps = reps;
            }
        }
        if (bestReps == 0) {
            out.push_back(in[i++]);
            continue;
        }
        out.insert(out.end(), in.begin() + i, in.begin() + i + bestK);
        out.push_back("  (the " + (bestK == 1 ? std::string("line") : std::to_string(bestK) + " lines") + " above " +
                      std::to_string(bestReps) + " more time" + (bestReps == 1 ? "" : "s") + ")");
        i += (bestReps + 1) * bestK;
    }
    return out;
}

bool replay(const ReplayLog& log, std::vector<std::string>& out, std::string* error)
{
    if (log.peer == "amp")
        out = replayAmp(log);
    else if (log.peer == "ft817")
        out = replayFt817(log);
    else if (log.peer == "trx")
        out = replayTrx(log);
    else if (log.peer == "ampctl")
        out = replayAmpctl(log);
    else if (log.peer == "remote")
        out = replayRemote(log);
    else {
        *error = log.path + ": no replay for peer '" + log.peer + "'";
        return false;
    }
    out = foldRepeats(out);
    return true;
}

int usage(FILE* f, int rc)
{
    std::fprintf(f, "usage: hfamp-replay [--regen | --print] LOG...\n"
                    "Replays each LOG (tests/replay/PEER/NAME.log) through the station's parsers and\n"
                    "compares the dump with NAME.chk beside it; --regen writes NAME.chk anew, --print\n"
                    "prints the dump.\n");
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    bool regen = false, print = false;
    std::vector<std::string> logs;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h"))
            return usage(stdout, 0);
        if (!std::strcmp(argv[i], "--regen"))
            regen = true;
        else if (!std::strcmp(argv[i], "--print"))
            print = true;
        else if (argv[i][0] == '-')
            return usage(stderr, 2);
        else
            logs.push_back(argv[i]);
    }
    if (logs.empty())
        return usage(stderr, 2);

    // The station's parsers log as they go; the dump is what counts here. Files the apply
    // steps write land in a scratch root, never in the host's /opt/set.
    logSilence(true);
    // A manual clock: every pause the station takes passes at once, so a replay costs no
    // waiting and gives the same dump on every run.
    clk::ManualClock clock(true);
    char tmpl[] = "/tmp/hfamp-replay-XXXXXX";
    const char* root = mkdtemp(tmpl);
    if (!root) {
        std::perror("mkdtemp");
        return 1;
    }
    std::filesystem::create_directories(std::string(root) + "/opt/set");
    setInstallRoot(root);
    // The commands the apply steps run (the remounts around a file write, the fan
    // stand-ins) are recorded, never run: a replay touches nothing of the host.
    ShellRecorder shell;

    int failed = 0;
    for (const std::string& path : logs) {
        ReplayLog log;
        std::string error;
        std::vector<std::string> dump;
        if (!readReplayLog(path, log, &error) || !replay(log, dump, &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            ++failed;
            continue;
        }
        if (print) {
            for (const auto& l : dump)
                std::printf("%s\n", l.c_str());
            continue;
        }
        const std::string chk = chkPath(path);
        if (regen) {
            std::ofstream o(chk, std::ios::trunc);
            for (const auto& l : dump)
                o << l << '\n';
            std::printf("%s: %zu lines written\n", chk.c_str(), dump.size());
            continue;
        }
        bool ok = false;
        std::vector<std::string> want = readLines(chk, &ok);
        if (!ok) {
            std::fprintf(stderr, "%s: no expected dump (make it with --regen and read it)\n", chk.c_str());
            ++failed;
            continue;
        }
        int shown = 0;
        const size_t n = std::max(want.size(), dump.size());
        for (size_t i = 0; i < n && shown < kDiffLinesShown; ++i) {
            const std::string* a = i < want.size() ? &want[i] : nullptr;
            const std::string* b = i < dump.size() ? &dump[i] : nullptr;
            if (a && b && *a == *b)
                continue;
            if (shown == 0)
                std::fprintf(stderr, "%s: the replay differs from %s\n", path.c_str(), chk.c_str());
            std::fprintf(stderr, "  line %zu\n    expected: %s\n    replayed: %s\n", i + 1, a ? a->c_str() : "(end)",
                         b ? b->c_str() : "(end)");
            ++shown;
        }
        if (shown) {
            ++failed;
        } else {
            std::printf("%s: %zu lines as expected\n", path.c_str(), dump.size());
        }
    }
    setInstallRoot("");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return failed ? 1 : 0;
}
