// Band-following latency of the whole station, per frequency source: from the moment a
// simulator's frequency is changed to the first band-following command on the amplifier
// wire (the frequency "FA" where the use mode sends it, else the antenna) and to the
// antenna command "SA", over 200 changes between two bank rows; then the station's
// processor use at idle with its simulators running. A whole-process timing, so it
// prints its own lines instead of Google Benchmark's table.
//
// The station's own part of each change runs from the source's reply that carries the new
// frequency (the FT-817's answer, the set's parameter message; in the generic mode the
// amplifier's status reply that ends the transmission) to the first command on the wire.
// Its floor is the link's next slot: the first frame the station writes to the amplifier
// after that reply, whatever it is. Last, a remote client presses "ZARVBANK" over the
// WebSocket port (banks in the generic mode, each with its own antenna), timed from the key
// leaving the client to its "SA" on the wire; its floor is the second command slot after
// the key (the new bank's general settings "GS" go first).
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
//   bench_bandfollow_latency [CHANGES] [MODE...]   (default 200; modes generic ft817 vek key)
#include "wholeprocess.h"
#include "support/setupfile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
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


std::streamoff logSize(const std::string& p)
{
    std::error_code ec;
    const auto n = std::filesystem::file_size(p, ec);
    return ec ? 0 : static_cast<std::streamoff>(n);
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

// The amplifier's log, parsed: the frames the station wrote ("rx") and the amplifier's
// status replies ("tx ... ST"), each with its monotonic time.
struct WireLog {
    struct Frame {
        double t;
        std::string text;
    };
    std::vector<Frame> sent;                          // station -> amplifier
    std::vector<std::pair<double, int>> statusReplies; // time, status nibble 2

    explicit WireLog(const std::string& text)
    {
        static const std::regex rx("(\\d+\\.\\d+) rx [0-9a-fA-F]{2}([A-Z]{2}[^;\\s]*;)");
        static const std::regex st("(\\d+\\.\\d+) tx [0-9a-fA-F]{2}ST[0-9A-Fa-f]([0-9A-Fa-f])");
        for (std::sregex_iterator it(text.begin(), text.end(), rx), end; it != end; ++it)
            sent.push_back({std::stod((*it)[1]), (*it)[2]});
        for (std::sregex_iterator it(text.begin(), text.end(), st), end; it != end; ++it)
            statusReplies.push_back({std::stod((*it)[1]), std::stoi((*it)[2].str(), nullptr, 16)});
    }
    // Time of the first frame `cmd` the station wrote at or after `from` (-1: none).
    double first(const std::string& cmd, double from) const
    {
        for (const Frame& f : sent)
            if (f.t >= from && f.text == cmd)
                return f.t;
        return -1;
    }
    // Time of the `n`-th frame (1: the first) the station wrote after `from`, any frame.
    double nth(int n, double from) const
    {
        for (const Frame& f : sent)
            if (f.t > from && --n == 0)
                return f.t;
        return -1;
    }
    // Time of the `n`-th command slot after `from`: the link puts a status poll between
    // any two other frames, so every frame but a status poll is a slot a queued command
    // could have taken (an idle link fills it with a counter poll).
    double nthSlot(int n, double from) const
    {
        for (const Frame& f : sent)
            if (f.t > from && f.text != "ST;" && --n == 0)
                return f.t;
        return -1;
    }
    // The first status reply at or after `from` that reports no transmission.
    double receiveReply(double from) const
    {
        for (const auto& [t, s2] : statusReplies)
            if (t >= from && (s2 & 1) == 0)
                return t;
        return -1;
    }
};

// Monotonic time of the first "rx ..CMD" line of the amplifier's log after `from`.
double firstSent(const std::string& log, const std::string& cmd, double from, std::streamoff mark = 0)
{
    return WireLog(slurp(log, mark)).first(cmd, from);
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

// The time of the first line at or after `from` of a simulator's log that matches `re`.
double firstLine(const std::string& log, const std::regex& re, double from)
{
    for (std::sregex_iterator it(log.begin(), log.end(), re), end; it != end; ++it) {
        const double t = std::stod((*it)[1]);
        if (t >= from)
            return t;
    }
    return -1;
}

// The source's reply that carries `hz`: the FT-817's frequency answer (BCD, 10 Hz), the
// set's parameter message of the VFO the bench changes.
std::regex sourceReply(const std::string& sim, int hz)
{
    char text[96];
    if (sim == "ft817") {
        const int d = hz / 10;
        auto bcd = [&](int place) { return ((d / place / 10) % 10) * 16 + (d / place) % 10; };
        std::snprintf(text, sizeof text, "(\\d+\\.\\d+) tx %02x %02x %02x %02x", bcd(1000000), bcd(10000), bcd(100),
                      bcd(1));
    } else {
        std::snprintf(text, sizeof text, "(\\d+\\.\\d+) link tx params vfo a freq %d\\b", hz);
    }
    return std::regex(text);
}

double quantile(std::vector<double> ms, double p)
{
    if (ms.empty())
        return -1;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<size_t>(p * ms.size()))];
}

void report(const char* mode, const char* what, const std::vector<double>& ms)
{
    if (ms.empty()) {
        std::printf("band following %-8s %s: no change reached the wire\n", mode, what);
        return;
    }
    std::printf("band following %-8s %-34s %zu changes: p50 %.0f ms, p95 %.0f ms, max %.0f ms\n", mode, what,
                ms.size(), quantile(ms, 0.5), quantile(ms, 0.95), quantile(ms, 1.0));
}

void ratio(const char* mode, const char* what, const std::vector<double>& ms, const std::vector<double>& floor,
           double goal)
{
    if (ms.empty() || floor.empty())
        return;
    const double r = quantile(ms, 0.95) / std::max(1.0, quantile(floor, 0.95));
    std::printf("band following %-8s %s: p95 %.0f ms over the floor's p95 %.0f ms = %.2fx (goal %.2fx or less)\n",
                mode, what, quantile(ms, 0.95), quantile(floor, 0.95), r, goal);
}

struct Mode {
    const char* name;
    const char* bankLine;
    const char* sim;       // the simulator whose frequency changes
    const char* port;
};

// A root of its own for each run, so that two benches at once do not share one.
std::string freshRoot(const char* name)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / ("hfamp-bench-" + std::string(name) + "-XXXXXX")).string();
    if (!mkdtemp(tmpl.data()))
        return "";
    return tmpl;
}

void stopAll(pid_t station, const std::vector<pid_t>& sims)
{
    if (station > 0) {
        kill(station, SIGTERM);
        waitpid(station, nullptr, 0);
    }
    for (pid_t p : sims) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
}

void runMode(const Mode& m, int changes)
{
    const std::string root = freshRoot(m.name);
    const std::string sim = buildDir + "/hfamp-sim";
    if (root.empty() || std::system(("'" + sim + "' root '" + root + "' >/dev/null").c_str()) != 0) {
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
    const std::string ampSock = root + "/var/run/amp.sock";
    if (!waitFile(sock, 5000) || !waitFile(ampSock, 5000) || !waitFile(root + m.port, 5000)) {
        std::printf("%s: simulator did not start\n", m.name);
        stopAll(-1, sims);
        return;
    }
    sendControl(sock, "freq 7100000");
    const bool generic = std::strcmp(m.sim, "amp") == 0;
    const std::string srcLog = root + "/var/log/" + m.sim + ".log";
    if (std::strcmp(m.sim, "trx") == 0)
        sendControl(sock, "log-params on");
    // Every frame on the amplifier wire, the status polls too: the slots are timed by them.
    sendControl(ampSock, "log all");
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
    bool up = false;
    for (int i = 0; i < 100 && firstSent(ampLog, "CPFFFF;", 0) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    change(7100000);
    for (int i = 0; i < 600 && !up; ++i) {
        up = firstSent(ampLog, "SA3;", 0) > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!up) {
        std::printf("band following %-8s the station never followed the first band\n", m.name);
        stopAll(station, sims);
        std::filesystem::remove_all(root);
        return;
    }
    std::vector<double> first, antenna, own, ownFloor;
    std::mt19937 rnd(7);
    std::uniform_int_distribution<int> pauseMs(200, 599);
    for (int i = 0; i < changes; ++i) {
        const bool upper = i % 2 == 0;
        const int hz = upper ? 14200000 : 7100000;
        char fa[20];
        std::snprintf(fa, sizeof fa, "FA%011d;", hz);
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(rnd)));
        const std::streamoff mark = logSize(ampLog);
        const std::streamoff srcMark = logSize(srcLog);
        const double t0 = change(hz);
        double t = -1;
        for (int k = 0; k < 2000 && t < 0; ++k) {
            t = firstSent(ampLog, upper ? "SA2;" : "SA3;", t0, mark);
            if (t < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (t < 0)
            continue;
        const WireLog wire(slurp(ampLog, mark));
        antenna.push_back((t - t0) * 1000);
        const double f = generic ? t : wire.first(fa, t0);
        if (f < 0)
            continue;
        first.push_back((f - t0) * 1000);
        // The reply the station acted on: the first one carrying the news (the status
        // reply that ends the transmission, in the generic mode).
        const double src = generic ? wire.receiveReply(t0) : firstLine(slurp(srcLog, srcMark), sourceReply(m.sim, hz), t0);
        if (src < 0 || src > f)
            continue;
        own.push_back((f - src) * 1000);
        const double slot = wire.nthSlot(1, src);
        if (slot >= 0)
            ownFloor.push_back((slot - (generic ? t0 : src)) * 1000);
    }
    report(m.name, generic ? "end of transmission -> SA" : "source change -> FA", first);
    if (!generic)
        report(m.name, "source change -> antenna (SA)", antenna);
    report(m.name, generic ? "own part (status reply -> SA)" : "own part (reply -> FA)", own);
    if (generic) {
        report(m.name, "floor (end -> first slot after reply)", ownFloor);
        ratio(m.name, "end of transmission -> SA", first, ownFloor, 1.2);
    } else {
        report(m.name, "floor (reply -> next slot)", ownFloor);
        std::printf("band following %-8s own part p95 %.0f ms (goal 35 ms or less)\n", m.name, quantile(own, 0.95));
    }
    const double c0 = cpuSeconds(station);
    std::this_thread::sleep_for(std::chrono::seconds(30));
    std::printf("idle station (%s, simulators running): %.2f %% of one core over 30 s\n", m.name,
                (cpuSeconds(station) - c0) / 30 * 100);
    stopAll(station, sims);
    std::filesystem::remove_all(root);
}

// A remote client's bank key: ZARVBANK through the WebSocket port to the "SA" of the next
// bank on the amplifier wire. Three banks in the generic mode, each with its own antenna on
// the row of the frequency the amplifier measured in one transmission at the start.
void runRemoteKey(int presses)
{
    const std::string root = freshRoot("key");
    const std::string sim = buildDir + "/hfamp-sim";
    if (root.empty() || std::system(("'" + sim + "' root '" + root + "' >/dev/null").c_str()) != 0) {
        std::printf("key: cannot lay out the root\n");
        return;
    }
    const int port = 20000 + static_cast<int>(getpid() % 12000);
    std::string settings = kDefaultFile;
    auto set = [&](const std::string& from, const std::string& to) {
        const size_t at = settings.find(from);
        if (at != std::string::npos)
            settings.replace(at, from.size(), to);
    };
    set("TcpPort: 6666", "TcpPort: " + std::to_string(port));
    set("NumBanco: 1", "NumBanco: 0");
    std::ofstream(root + "/opt/set/setup.txt") << settings;
    for (int b = 0; b < 3; ++b) {
        const std::string file = b == 0 ? "/opt/set/antenna.txt" : "/opt/set/antenna_b" + std::to_string(b) + ".txt";
        std::ofstream(root + file) << "!Gen\n40m 7000000 7300000 1 " << b + 1 << " 0 0 0.0\n";
    }
    const std::string pass = writePassFile(root);
    std::vector<pid_t> sims;
    sims.push_back(spawn({sim, "amp", root, "--freq", "7100000"}, root + "/var/log/amp.log"));
    const std::string ampSock = root + "/var/run/amp.sock";
    if (!waitFile(ampSock, 5000)) {
        std::printf("key: simulator did not start\n");
        stopAll(-1, sims);
        return;
    }
    sendControl(ampSock, "log all");
    const std::string ampLog = root + "/var/log/amp.log";
    pid_t station = spawn({buildDir + "/hfamp"}, root + "/var/log/station.log", (root + "/opt/VekOnx").c_str(),
                          root.c_str());
    for (int i = 0; i < 100 && firstSent(ampLog, "CPFFFF;", 0) < 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // One transmission: the amplifier's counter gives the station its frequency.
    sendControl(ampSock, "drive 0.1");
    for (int i = 0; i < 100 && slurp(ampLog).find("FM100007100000;") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    sendControl(ampSock, "drive 0");
    bool up = false;
    for (int i = 0; i < 600 && !up; ++i) {
        up = firstSent(ampLog, "SA1;", 0) > 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const ListeningClient client =
        up ? loginListeningClient(buildDir, port, pass, root + "/var/log/remote.log", 60) : ListeningClient{};
    if (client.pid < 0) {
        std::printf("band following key      the remote client did not log in\n");
    } else {
        // The client reads its commands only once its second after the pass phrase is
        // over (a refusal would come within it).
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        std::vector<double> key, floor;
        std::mt19937 rnd(11);
        std::uniform_int_distribution<int> pauseMs(200, 599);
        for (int i = 0; i < presses; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs(rnd)));
            // Banks 0, 1, 2 hold antennas 1, 2, 3; the first press goes to bank 1.
            char sa[8];
            std::snprintf(sa, sizeof sa, "SA%d;", (i + 1) % 3 + 1);
            const std::streamoff mark = logSize(ampLog);
            const double t0 = monotonicSec();
            const std::string line = "key ZARVBANK\n";
            if (write(client.stdinWrite, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                break;
            double t = -1;
            for (int k = 0; k < 2000 && t < 0; ++k) {
                t = firstSent(ampLog, sa, t0, mark);
                if (t < 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            if (t < 0)
                continue;
            key.push_back((t - t0) * 1000);
            const double second = WireLog(slurp(ampLog, mark)).nthSlot(2, t0);
            if (second >= 0)
                floor.push_back((second - t0) * 1000);
        }
        report("key", "remote key ZARVBANK -> SA", key);
        report("key", "floor (key -> second command slot)", floor);
        ratio("key", "remote key -> SA", key, floor, 1.2);
    }
    if (client.stdinWrite >= 0)
        ::close(client.stdinWrite);
    if (client.pid > 0) {
        kill(client.pid, SIGTERM);
        waitpid(client.pid, nullptr, 0);
    }
    stopAll(station, sims);
    if (!std::getenv("BENCH_KEEP_ROOT"))
        std::filesystem::remove_all(root);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure reaches a log as it is made
    buildDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const int changes = argc > 1 ? std::atoi(argv[1]) : 200;
    std::vector<std::string> wanted(argv + std::min(argc, 2), argv + argc);
    auto run = [&](const char* name) { return wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end(); };
    const Mode modes[] = {
        {"generic", "!Gen", "amp", "/dev/ttyAMA0"},
        {"ft817", "!817", "ft817", "/dev/ZARV817"},
        {"vek", "!Vek", "trx", "/dev/ZARVSER"},
    };
    for (const Mode& m : modes) {
        if (!run(m.name))
            continue;
        if (std::strcmp(m.sim, "trx") == 0 &&
            std::system(("'" + buildDir + "/hfamp-sim' trx --help >/dev/null 2>&1").c_str()) != 0) {
            std::printf("band following %-8s skipped: no transceiver simulator in this build\n", m.name);
            continue;
        }
        runMode(m, changes);
    }
    if (run("key"))
        runRemoteKey(changes);
    return 0;
}
