// Processor use of the idle station on its main screen against the same station once
// its screen saver is on (the supervisory loop and every link still running, the screen
// no longer drawn): the floor of what drawing the main screen may cost. One station per
// use mode (generic, FT-817, data link), each in its own root with its simulators, all
// three side by side; each is measured over the same length on its main screen and,
// after the saver's five idle minutes, again with the saver on. A whole-process timing
// (user and system time from /proc/PID/stat), so it prints its own lines instead of
// Google Benchmark's table; about six and a half minutes.
//
//   bench_idle_cpu [SECONDS]      (each measurement, default 60)
#include "wholeprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string buildDir;


struct Mode {
    const char* name;
    const char* bankLine;
    const char* sim;  // the frequency source's simulator besides the amplifier's
};

struct Run {
    const Mode* mode;
    std::string root;
    pid_t station = -1;
    std::vector<pid_t> sims;
    double mainScreen = -1, saver = -1;
    bool saverSeen = false;
};

bool start(Run& r)
{
    const Mode& m = *r.mode;
    r.root = std::filesystem::temp_directory_path() / ("hfamp-idle-" + std::string(m.name));
    std::filesystem::remove_all(r.root);
    const std::string sim = buildDir + "/hfamp-sim";
    if (std::system(("'" + sim + "' root '" + r.root + "' >/dev/null").c_str()) != 0)
        return false;
    std::ofstream(r.root + "/var/time-scale") << "0.1\n";  // a short start-up countdown
    std::ofstream(r.root + "/opt/set/antenna_b1.txt")
        << m.bankLine << "\n40m 7000000 7300000 1 3 0 0 0.0\n20m 14000000 14350000 1 2 0 0 0.0\n";
    r.sims.push_back(spawn({sim, "amp", r.root, "--freq", "7100000"}, r.root + "/var/log/amp.log"));
    if (m.sim)
        r.sims.push_back(spawn({sim, m.sim, r.root}, r.root + "/var/log/" + m.sim + ".log"));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    r.station = spawn({buildDir + "/hfamp"}, r.root + "/var/log/station.log", (r.root + "/opt/VekOnx").c_str(),
                      r.root.c_str());
    return true;
}

void stop(Run& r)
{
    if (r.station > 0) {
        kill(r.station, SIGTERM);
        waitpid(r.station, nullptr, 0);
    }
    for (pid_t p : r.sims) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    std::filesystem::remove_all(r.root);
}

// The station's share of one core over `seconds`, for every run at once.
void measure(std::vector<Run>& runs, int seconds, double Run::*into)
{
    std::vector<double> c0;
    for (Run& r : runs)
        c0.push_back(cpuSeconds(r.station));
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i].*into = (cpuSeconds(runs[i].station) - c0[i]) / seconds * 100;
}

// The saver shows a still picture: the screen no longer changes (the main screen's clock
// changes every second).
bool screenStill(const Run& r)
{
    const std::string a = slurp(r.root + "/dev/fb0");
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    return !a.empty() && a == slurp(r.root + "/dev/fb0");
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    buildDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 60;
    static const Mode modes[] = {
        {"generic", "!Gen", nullptr},
        {"ft817", "!817", "ft817"},
        {"data-link", "!Vek", "trx"},
    };
    std::vector<Run> runs;
    for (const Mode& m : modes) {
        Run r;
        r.mode = &m;
        if (!start(r)) {
            std::printf("%s: cannot lay out the root\n", m.name);
            continue;
        }
        runs.push_back(r);
    }
    const auto started = std::chrono::steady_clock::now();
    // Up, past the countdown and on the main screen.
    std::this_thread::sleep_for(std::chrono::seconds(15));
    measure(runs, seconds, &Run::mainScreen);
    for (const Run& r : runs)
        std::printf("idle station %-9s main screen:      %.2f %% of one core over %d s\n", r.mode->name, r.mainScreen,
                    seconds);
    // The saver comes after five idle minutes from the start.
    std::this_thread::sleep_until(started + std::chrono::seconds(5 * 60 + 10));
    for (Run& r : runs)
        r.saverSeen = screenStill(r);
    measure(runs, seconds, &Run::saver);
    for (const Run& r : runs) {
        std::printf("idle station %-9s screen saver on:  %.2f %% of one core over %d s%s\n", r.mode->name, r.saver,
                    seconds, r.saverSeen ? "" : " (the screen still changed: no saver?)");
        if (r.saver > 0)
            std::printf("idle station %-9s main screen / saver: %.2f x (goal: at most 1.25)\n", r.mode->name,
                        r.mainScreen / r.saver);
    }
    for (Run& r : runs)
        stop(r);
    return 0;
}
