// Wake-ups per second of each of the station's threads at idle: the whole station in a
// simulated root beside the amplifier simulator, on its main screen, with a remote client
// logged in that sends nothing; then the same with the amplifier silent (its port open, no
// answers), where the link waits out each reply time-out. A thread's wake-ups are its voluntary context switches
// (each time it blocked and was woken), read from /proc/PID/task/*/status over the same
// window for every thread; threads of one name are summed. The link's figure is also given
// per status cycle (the status polls the amplifier saw in the window), since the link
// wakes at least for each reply and each pause between commands. A whole-process count,
// so it prints its own lines instead of Google Benchmark's table.
//
//   bench_idle_wakeups [SECONDS]      (each window, default 10)
#include "wholeprocess.h"
#include "support/setupfile.h"

#include <dirent.h>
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
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string buildDir;

long field(const std::string& status, const char* key)
{
    const size_t at = status.find(key);
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + std::strlen(key));
}

struct Count {
    std::string name;
    long voluntary = 0, involuntary = 0;
};

// Every thread of `pid` by its id.
std::map<int, Count> threads(pid_t pid)
{
    std::map<int, Count> out;
    const std::string dir = "/proc/" + std::to_string(pid) + "/task";
    DIR* d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        const std::string base = dir + "/" + e->d_name;
        Count c;
        c.name = slurp(base + "/comm");
        if (!c.name.empty() && c.name.back() == '\n')
            c.name.pop_back();
        const std::string st = slurp(base + "/status");
        c.voluntary = field(st, "voluntary_ctxt_switches:");
        c.involuntary = field(st, "nonvoluntary_ctxt_switches:");
        out[std::atoi(e->d_name)] = c;
    }
    closedir(d);
    return out;
}

size_t count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

bool waitFor(const std::function<bool()>& f, int ms)
{
    for (int i = 0; i < ms / 50; ++i) {
        if (f())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return f();
}

// Prints the wake-ups of every thread of `station` over `seconds`.
void measure(pid_t station, const std::string& ampLog, int seconds, const char* what)
{
    const double cpu0 = cpuSeconds(station);
    const auto before = threads(station);
    const size_t polls0 = count(slurp(ampLog), "ST;");
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    const auto after = threads(station);
    const size_t polls1 = count(slurp(ampLog), "ST;");
    const double cpu = cpuSeconds(station) - cpu0;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

    std::map<std::string, Count> byName;
    std::map<std::string, int> members;
    for (const auto& [tid, c] : after) {
        const auto b = before.find(tid);
        if (b == before.end())
            continue;  // started inside the window
        Count& sum = byName[c.name];
        sum.voluntary += c.voluntary - b->second.voluntary;
        sum.involuntary += c.involuntary - b->second.involuntary;
        ++members[c.name];
    }
    const double cycles = static_cast<double>(polls1 - polls0) / s;
    long total = 0;
    std::printf("idle wake-ups per thread, %s, over %.1f s (voluntary context switches; preemptions beside)\n", what, s);
    for (const auto& [name, c] : byName) {
        std::printf("  %-16s x%d  %8.1f /s   (%.1f /s preempted)\n", name.c_str(), members[name], c.voluntary / s,
                    c.involuntary / s);
        total += c.voluntary;
    }
    std::printf("  %-16s     %8.1f /s   (the station used %.2f %% of one core)\n", "all threads", total / s,
                cpu / s * 100);
    if (byName.count("linear") && cycles > 0)
        std::printf("link: %.1f status cycles /s, %.1f wake-ups per cycle\n", cycles,
                    byName["linear"].voluntary / s / cycles);
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    buildDir = std::filesystem::canonical("/proc/self/exe").parent_path();
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 10;
    std::string tmpl = (std::filesystem::temp_directory_path() / "hfamp-bench-wakeups-XXXXXX").string();
    if (!mkdtemp(tmpl.data()))
        return 1;
    const std::string root = tmpl;
    const std::string sim = buildDir + "/hfamp-sim";
    if (std::system(("'" + sim + "' root '" + root + "' >/dev/null").c_str()) != 0) {
        std::printf("cannot lay out the root\n");
        return 1;
    }
    std::ofstream(root + "/var/time-scale") << "0.1\n";  // a short start-up countdown
    const int port = 20000 + static_cast<int>(getpid() % 12000);
    std::string settings = kDefaultFile;
    const size_t at = settings.find("TcpPort: 6666");
    if (at != std::string::npos)
        settings.replace(at, 13, "TcpPort: " + std::to_string(port));
    std::ofstream(root + "/opt/set/setup.txt") << settings;
    const std::string pass = writePassFile(root);

    std::vector<pid_t> sims;
    sims.push_back(spawn({sim, "amp", root, "--freq", "7100000"}, root + "/var/log/amp.log"));
    const std::string ampSock = root + "/var/run/amp.sock";
    waitFor([&] { return access(ampSock.c_str(), F_OK) == 0; }, 5000);
    sendControl(ampSock, "log all");  // each frame with its time: the status polls are counted
    const std::string ampLog = root + "/var/log/amp.log";
    const pid_t station =
        spawn({buildDir + "/hfamp"}, root + "/var/log/station.log", (root + "/opt/VekOnx").c_str(), root.c_str());
    const bool up = waitFor([&] { return slurp(ampLog).find("CPFFFF;") != std::string::npos; }, 20000);

    // A client that logs in and then only listens: its stdin is a pipe the bench holds.
    const ListeningClient client =
        up ? loginListeningClient(buildDir, port, pass, root + "/var/log/remote.log", 30) : ListeningClient{};
    if (!up)
        std::printf("the station did not reach its steady cycle\n");
    if (client.pid < 0)
        std::printf("the remote client did not log in: no connection thread in the figures\n");
    std::this_thread::sleep_for(std::chrono::seconds(3));

    measure(station, ampLog, seconds, "answering amplifier");
    // A controller that has stopped answering, its port still open: the link waits out
    // each reply time-out and sends again.
    sendControl(ampSock, "silent on");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    measure(station, ampLog, seconds, "silent amplifier");

    if (client.stdinWrite >= 0)
        ::close(client.stdinWrite);
    if (client.pid > 0) {
        kill(client.pid, SIGTERM);
        waitpid(client.pid, nullptr, 0);
    }
    kill(station, SIGTERM);
    waitpid(station, nullptr, 0);
    for (pid_t p : sims) {
        kill(p, SIGTERM);
        waitpid(p, nullptr, 0);
    }
    std::filesystem::remove_all(root);
    return 0;
}
