// Band-following latency of the whole station, per frequency source: from the moment a
// simulator's frequency is changed to the first band-following command on the amplifier
// wire (the frequency "FA" where the use mode sends it, else the antenna) and to the
// antenna command "SA", over 200 changes between two bank rows; then the station's
// processor use at idle with its simulators running. A whole-process timing, so it
// prints its own lines instead of Google Benchmark's table.
//
// Each change comes a random 200-600 ms after the previous one reached the wire: by then
// the rest of that row's commands have gone out, and the change falls at any point of
// the station's loop, of the amplifier's status cycle and of the set's own cycle, as an
// operator's does (a change made right after the last one would wait behind that one's
// commands and always meet the cycles at the same point). In the generic mode the change
// is a transmission on the new frequency; it ends as soon as the bench sees the amplifier
// report that frequency (ended later, the station may follow during the transmission,
// before the amplifier's status reports it, and the change has no end to time from).
//
//   bench_bandfollow_latency [CHANGES]      (default 200)
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

std::string buildDir;

double monotonicSec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

pid_t spawn(const std::vector<std::string>& args, const std::string& out, const char* cwd = nullptr,
            const char* root = nullptr)
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        if (cwd && chdir(cwd) != 0)
            _exit(126);
        if (root)
            setenv("HFAMP_ROOT", root, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

// The file from byte `from` on: the waits read only what came after their mark, so their
// cost does not grow with the log.
std::string slurp(const std::string& p, std::streamoff from = 0)
{
    std::ifstream f(p);
    if (from > 0)
        f.seekg(from);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::streamoff logSize(const std::string& p)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : static_cast<std::streamoff>(n);
}

bool sendControl(const std::string& sock, const std::string& line)
{
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", sock.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return false;
    }
    std::string l = line + "\n";
    bool ok = write(fd, l.data(), l.size()) == static_cast<ssize_t>(l.size());
    char b[256];
    (void)!read(fd, b, sizeof b);  // the answer: the command has been applied
    close(fd);
    return ok;
}

bool waitFile(const std::string& p, int ms)
{
    for (int i = 0; i < ms / 10; ++i) {
        if (access(p.c_str(), F_OK) == 0)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// Monotonic time of the first "rx ..CMD" line of the amplifier's log after `from`.
double firstSent(const std::string& log, const std::string& cmd, double from, std::streamoff mark = 0)
{
    static const std::regex rx("(\\d+\\.\\d+) rx [0-9a-fA-F]{2}([A-Z]{2}[^;\\s]*;)");
    const std::string text = slurp(log, mark);
    for (std::sregex_iterator it(text.begin(), text.end(), rx), end; it != end; ++it) {
        double t = std::stod((*it)[1]);
        if (t >= from && (*it)[2] == cmd)
            return t;
    }
    return -1;
}

// Whether the amplifier answered `reply` at or after monotonic time `from`.
bool firstSentReply(const std::string& log, const std::string& reply, double from)
{
    static const std::regex tx("(\\d+\\.\\d+) tx [0-9a-fA-F]{2}(FM1\\d{11};)");
    for (std::sregex_iterator it(log.begin(), log.end(), tx), end; it != end; ++it)
        if (std::stod((*it)[1]) >= from && (*it)[2] == reply)
            return true;
    return false;
}

double cpuSeconds(pid_t pid)
{
    std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
    size_t p = s.rfind(')');
    std::istringstream in(s.substr(p + 2));
    std::string f;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> f; ++i) {
        if (i == 14)
            utime = std::stol(f);
        if (i == 15)
            stime = std::stol(f);
    }
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

struct Mode {
    const char* name;
    const char* bankLine;
    const char* sim;       // the simulator whose frequency changes
    const char* port;
};

void runMode(const Mode& m, int changes)
{
    const std::string root = std::filesystem::temp_directory_path() / ("hfamp-bench-" + std::string(m.name));
    std::filesystem::remove_all(root);
    const std::string sim = buildDir + "/hfamp-sim";
    if (std::system(("'" + sim + "' root '" + root + "' >/dev/null").c_str()) != 0) {
        std::printf("%s: cannot lay out the root\n", m.name);
        return;
    }
    std::ofstream(root + "/opt/set/antenna_b1.txt")
        << m.bankLine << "\n40m 7000000 7300000 1 3 0 0 0.0\n20m 14000000 14350000 1 2 0 0 0.0\n";
    std::vector<pid_t> sims;
    sims.push_back(spawn({sim, "amp", root, "--freq", "7100000"}, root + "/var/log/amp.log"));
    if (std::strcmp(m.sim, "amp") != 0)
        sims.push_back(spawn({sim, m.sim, root}, root + "/var/log/" + m.sim + ".log"));
    const std::string sock = root + "/var/run/" + m.sim + ".sock";
    if (!waitFile(sock, 5000) || !waitFile(root + m.port, 5000)) {
        std::printf("%s: simulator did not start\n", m.name);
        return;
    }
    sendControl(sock, "freq 7100000");
    const std::string ampSock = root + "/var/run/amp.sock";
    const bool generic = std::strcmp(m.sim, "amp") == 0;
    // The amplifier's own counter reads only while it is driven, and band following
    // waits for the end of the transmission: in generic mode a change is a transmission
    // on the new frequency, and the latency runs from its end.
    auto change = [&](int hz) {
        sendControl(sock, "freq " + std::to_string(hz));
        if (!generic)
            return monotonicSec();
        char reply[32];
        std::snprintf(reply, sizeof reply, "FM1%011d;", hz);
        const double t = monotonicSec();
        const std::streamoff mark = logSize(root + "/var/log/amp.log");
        sendControl(ampSock, "drive 0.1");
        for (int k = 0; k < 2500; ++k) {
            std::string log = slurp(root + "/var/log/amp.log", mark);
            if (log.rfind(reply) != std::string::npos && firstSentReply(log, reply, t))
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const double t0 = monotonicSec();
        sendControl(ampSock, "drive 0");
        return t0;
    };
    const std::string exe = buildDir + "/hfamp";
    pid_t station = spawn({exe}, root + "/var/log/station.log", (root + "/opt/VekOnx").c_str(), root.c_str());
    const std::string ampLog = root + "/var/log/amp.log";
    if (generic)
        sendControl(ampSock, "log all");
    bool up = false;
    for (int i = 0; i < 100 && firstSent(ampLog, "CPFFFF;", 0) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    change(7100000);
    for (int i = 0; i < 600 && !up; ++i) {
        up = firstSent(ampLog, "SA3;", 0) > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) {
        std::printf("%s: the station never followed the first band\n", m.name);
    } else {
        std::vector<double> first, antenna;
        std::mt19937 rnd(7);
        std::uniform_int_distribution<int> pauseMs(200, 599);
        for (int i = 0; i < changes; ++i) {
            const bool upper = i % 2 == 0;
            const int hz = upper ? 14200000 : 7100000;
            char fa[20];
            std::snprintf(fa, sizeof fa, "FA%011d;", hz);
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(rnd)));
            const std::streamoff mark = logSize(ampLog);
            const double t0 = change(hz);
            double t = -1;
            for (int k = 0; k < 2000 && t < 0; ++k) {
                t = firstSent(ampLog, upper ? "SA2;" : "SA3;", t0, mark);
                if (t < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (t < 0)
                continue;
            antenna.push_back((t - t0) * 1000);
            const double f = generic ? t : firstSent(ampLog, fa, t0, mark);
            if (f >= 0)
                first.push_back((f - t0) * 1000);
        }
        auto report = [&](const char* what, std::vector<double>& ms) {
            std::sort(ms.begin(), ms.end());
            if (ms.empty()) {
                std::printf("band following %-8s %s: no change reached the wire\n", m.name, what);
                return;
            }
            auto q = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))]; };
            std::printf("band following %-8s %-22s %zu changes: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", m.name,
                        what, ms.size(), q(0.5), q(0.95), ms.back());
        };
        report(generic ? "first command (SA)" : "first command (FA)", first);
        if (!generic)
            report("antenna (SA)", antenna);
        const double c0 = cpuSeconds(station);
        std::this_thread::sleep_for(std::chrono::seconds(30));
        std::printf("idle station (%s, simulators running): %.2f %% of one core over 30 s\n", m.name,
                    (cpuSeconds(station) - c0) / 30 * 100);
    }
    kill(station, SIGTERM);
    waitpid(station, nullptr, 0);
    for (pid_t p : sims) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    std::filesystem::remove_all(root);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure reaches a log as it is made
    buildDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    const Mode modes[] = {
        {"generic", "!Gen", "amp", "/dev/ttyAMA0"},
        {"ft817", "!817", "ft817", "/dev/ZARV817"},
        {"vek", "!Vek", "trx", "/dev/ZARVSER"},
    };
    for (const Mode& m : modes) {
        if (std::strcmp(m.sim, "trx") == 0 &&
            std::system(("'" + buildDir + "/hfamp-sim' trx --help >/dev/null 2>&1").c_str()) != 0) {
            std::printf("band following %-8s skipped: no transceiver simulator in this build\n", m.name);
            continue;
        }
        runMode(m, changes);
    }
    return 0;
}
