// The FT-817 link's own poll while programs read the radio through the radio port: the
// whole station with its simulators, the frequency requests a second the radio receives
// (and the status reads between them) with nobody asking, then while Hamlib's rigctl
// (Debian's libhamlib-utils, interactive, one connection) asks for the frequency, mode,
// PTT and S-meter ten times a second, and how many of its rounds were answered. A
// whole-process timing, so it prints its own lines instead of Google Benchmark's table.
//
// The first figure is the station without the radio port, for comparison.
//
//   bench_rigctl_poll [SECONDS]      (default 10 for each phase)
#include "support/process.h"
#include "support/tempdir.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

namespace {

double monotonicSec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Frames the simulator received between two of its clock times: frequency requests and
// the rest.
struct Frames {
    int polls = 0, others = 0;
};
Frames framesBetween(const std::string& log, double from, double to)
{
    Frames f;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        const size_t p = line.find(" rx ");
        if (p == std::string::npos)
            continue;
        const double t = std::atof(line.c_str());
        if (t < from || t >= to)
            continue;
        if (line.compare(p + 4, std::string::npos, "00 00 00 00 03") == 0)
            ++f.polls;
        else
            ++f.others;
    }
    return f;
}

void report(const char* phase, const Frames& f, double seconds)
{
    std::printf("rigctl poll  %-28s FT-817 frequency requests %5.1f/s, other frames %5.1f/s\n", phase,
                f.polls / seconds, f.others / seconds);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const std::string build = std::filesystem::canonical("/proc/self/exe").parent_path();
    setenv("HFAMP_BUILD_DIR", build.c_str(), 0);
    const std::string rigctl = programPath("rigctl");
    if (rigctl.empty()) {
        std::printf("rigctl poll  skipped: Hamlib's rigctl is not installed (libhamlib-utils)\n");
        return 0;
    }

    SimRoot root;
    if (!root.laidOut())
        return 1;
    root.setTimeScale(kQuickTimeScale);  // the start-up countdown, shortened
    writeFile(root.at("/opt/set/antenna_b1.txt"), "!817\n20m 14000000 14350000 1 1 0 0 0.0\n");
    SimProcess amp, radio;
    amp.start("amp", root.path(), {"--freq", "14070000"}, root.at("/var/log/amp.log"), OutMode::Truncate);
    radio.start("ft817", root.path(), {"--freq", "14070000"}, root.at("/var/log/ft817.log"), OutMode::Truncate);
    if (!amp.ready("/dev/ttyAMA0", 5000) || !radio.ready("/dev/ZARV817", 5000))
        return 1;
    const std::string radioLog = root.at("/var/log/ft817.log");
    // Once the start-up is over the link polls; it is given a moment to settle, then the
    // radio's log is counted over the time asked.
    auto measure = [&](const char* phase) {
        const size_t before = readFile(radioLog).size();
        if (!waitFor([&] { return readFile(radioLog).find(" rx 00 00 00 00 03", before) != std::string::npos; },
                     30000, 50))
            return false;
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double t0 = monotonicSec();  // the simulator stamps its lines with this clock
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        const double t1 = monotonicSec();
        report(phase, framesBetween(readFile(radioLog), t0, t1), t1 - t0);
        return true;
    };

    // The station as it was: no radio port.
    {
        StationProcess plain(root.path());
        if (!measure("no radio port:"))
            return 1;
        plain.signal(SIGTERM);
        plain.waitExit(20000);
    }

    writeFile(root.at("/etc/hfamp/rigctl"), "port 0\n");
    StationProcess station(root.path());
    std::smatch m;
    if (!station.waitFor("rigctl: listening on 127.0.0.1:", 20000) || !station.waitFor("\n", 1000))
        return 1;
    const std::string err = station.stderrText();
    if (!std::regex_search(err, m, std::regex("rigctl: listening on 127\\.0\\.0\\.1:(\\d+)")))
        return 1;
    const std::string port = m[1];
    if (!measure("radio port, nobody asking:"))
        return 1;

    // rigctl, interactive, its commands from a pipe.
    int p[2];
    if (pipe(p) != 0)
        return 1;
    const std::string out = root.at("/var/log/rigctl.out");
    pid_t client = fork();
    if (client == 0) {
        dup2(p[0], 0);
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(p[1]);
        execl(rigctl.c_str(), "rigctl", "-m", "2", "-r", ("127.0.0.1:" + port).c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[0]);
    std::this_thread::sleep_for(std::chrono::seconds(1));  // its open exchange
    const std::string round = "f\nm\nt\nl STRENGTH\n";
    int rounds = 0;
    double t0 = monotonicSec();
    for (double next = t0; monotonicSec() < t0 + seconds; next += 0.1, ++rounds) {
        if (write(p[1], round.data(), round.size()) != static_cast<ssize_t>(round.size()))
            break;
        std::this_thread::sleep_for(std::chrono::duration<double>(std::max(0.0, next + 0.1 - monotonicSec())));
    }
    const double t1 = monotonicSec();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    close(p[1]);
    kill(client, SIGTERM);
    waitpid(client, nullptr, 0);
    // Each answered round printed one frequency line.
    const std::string answers = readFile(out);
    int answered = 0;
    for (size_t at = answers.find("14070000\n"); at != std::string::npos; at = answers.find("14070000\n", at + 1))
        ++answered;
    report("radio port, rigctl at 10 Hz:", framesBetween(readFile(radioLog), t0, t1), t1 - t0);
    std::printf("rigctl poll  rigctl rounds sent %.1f/s, answered %d of %d\n", rounds / (t1 - t0), answered, rounds);

    station.signal(SIGTERM);
    station.waitExit(20000);
    return 0;
}
