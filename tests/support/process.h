// Test helpers around other processes: the build folder's programs, a simulated root
// laid out by build/hfamp-sim, a simulator of hfamp-sim running in a root, the station
// program build/hfamp running in one with its standard error collected, and waiting for
// what they do.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

inline std::string buildDir()
{
    const char* b = std::getenv("HFAMP_BUILD_DIR");
    return b ? b : "build";
}

inline std::string simProgram()
{
    return buildDir() + "/hfamp-sim";
}

// Waits until `p` holds (true) or `ms` have passed (false), looking every `stepMs`.
template <class Pred>
bool waitFor(Pred p, int ms, int stepMs = 5)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!p()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

// The path of a program on PATH, or "" when there is none.
inline std::string programPath(const char* name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string p = dir + "/" + name;
        if (!dir.empty() && access(p.c_str(), X_OK) == 0)
            return p;
    }
    return "";
}

// Whether a program's output file is added to or started afresh.
enum class OutMode { Append, Truncate };

// Starts `args` (args[0] the program's path) with standard input from /dev/null and
// standard output and error into `outFile`; its pid, or -1.
inline pid_t spawnTo(const std::vector<std::string>& args, const std::string& outFile, OutMode mode)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    const int flags = O_WRONLY | O_CREAT | (mode == OutMode::Append ? O_APPEND : O_TRUNC);
    posix_spawn_file_actions_addopen(&fa, 1, outFile.c_str(), flags, 0644);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Runs `args` as spawnTo does and waits for its end; its wait status, -1 when it did not start.
inline int runTo(const std::vector<std::string>& args, const std::string& outFile, OutMode mode)
{
    pid_t pid = spawnTo(args, outFile, mode);
    int status = -1;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return status;
}

// One simulator of hfamp-sim (`hfamp-sim NAME ROOT ARGS...`) running in a root, its
// output in a log file; ended with SIGTERM by stop() or at the latest at its end.
class SimProcess {
public:
    SimProcess() = default;
    SimProcess(const SimProcess&) = delete;
    SimProcess& operator=(const SimProcess&) = delete;
    ~SimProcess() { stop(); }

    void start(const std::string& name, const std::string& root, const std::vector<std::string>& args,
               const std::string& logFile, OutMode mode)
    {
        name_ = name;
        root_ = root;
        std::vector<std::string> all{simProgram(), name, root};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = spawnTo(all, logFile, mode);
    }
    pid_t pid() const { return pid_; }
    // Waits until its port is linked at `port` (a path inside the root) and its control
    // socket is there.
    bool ready(const std::string& port, int ms) const
    {
        const std::string link = root_ + port;
        const std::string sock = root_ + "/var/run/" + name_ + ".sock";
        return waitFor([&] { return access(link.c_str(), F_OK) == 0 && access(sock.c_str(), F_OK) == 0; }, ms);
    }
    // `hfamp-sim NAME ROOT --send CMD` with its answer into `outFile`; its wait status.
    int send(const std::string& cmd, const std::string& outFile, OutMode mode) const
    {
        return runTo({simProgram(), name_, root_, "--send", cmd}, outFile, mode);
    }
    void stop()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    std::string name_, root_;
    pid_t pid_ = -1;
};

// The time scale of the whole-station tests whose checks do not hang on the length of
// the station's own waits.
inline constexpr double kQuickTimeScale = 0.1;

// A temporary folder laid out by `hfamp-sim root`, removed at the end.
class SimRoot {
public:
    SimRoot()
    {
        char tmpl[] = "/tmp/hfamp-root-XXXXXX";
        char* d = mkdtemp(tmpl);
        path_ = d ? d : "";
        laidOut_ = !path_.empty() && lay() == 0;
    }
    ~SimRoot()
    {
        std::error_code ec;
        if (!path_.empty())
            std::filesystem::remove_all(path_, ec);
    }
    SimRoot(const SimRoot&) = delete;
    SimRoot& operator=(const SimRoot&) = delete;
    // Runs `hfamp-sim root` on the folder (again); returns its exit status.
    int lay() const
    {
        std::string cmd = "'" + buildDir() + "/hfamp-sim' root '" + path_ + "'";
        int st = std::system(cmd.c_str());
        return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    bool laidOut() const { return laidOut_; }
    // Shortens the station's own long waits (the start-up countdown, the update marker's
    // delay, pauses between tries) to `scale` of their length, for a station started in
    // this root afterwards; what paces a peer keeps its time.
    void setTimeScale(double scale) const { std::ofstream(path_ + "/var/time-scale") << scale << "\n"; }
    const std::string& path() const { return path_; }
    std::string at(const std::string& abs) const { return path_ + abs; }

private:
    std::string path_;
    bool laidOut_ = false;
};

// The command texts a station sent to the amplifier simulator, oldest first, from the
// simulator's log (with "log all" it holds "rx CRC+TEXT" for every frame).
inline std::vector<std::string> ampCommandsSent(const std::string& logText)
{
    std::vector<std::string> out;
    static const std::regex rx(" rx [0-9a-fA-F]{2}([A-Z]{2}[^;\\s]*;)");
    for (std::sregex_iterator it(logText.begin(), logText.end(), rx), end; it != end; ++it)
        out.push_back((*it)[1]);
    return out;
}

// The stand-ins' command log of a root, one command line per entry.
inline std::vector<std::string> commandLog(const SimRoot& root)
{
    std::vector<std::string> v;
    std::ifstream in(root.at("/var/log/commands.log"));
    std::string l;
    while (std::getline(in, l))
        v.push_back(l);
    return v;
}

// build/hfamp started in a root (working folder opt/VekOnx, where its pictures are), or
// the program `command` names (its path first, for example an emulator and then the
// station it runs). Its standard error is read all the time by a thread of its own: a
// station that logs while the test waits for something else never fills the pipe and
// stalls on a write.
class StationProcess {
public:
    explicit StationProcess(const std::string& root, std::vector<std::string> command = {})
    {
        if (command.empty())
            command = {buildDir() + "/hfamp"};
        std::vector<char*> argv;
        for (std::string& a : command)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const std::string folder = root + "/opt/VekOnx";
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 2);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (chdir(folder.c_str()) != 0)
                _exit(126);
            setenv("HFAMP_ROOT", root.c_str(), 1);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(fds[1]);
        err_ = fds[0];
        reader_ = std::thread([this] { readAll(); });
    }
    ~StationProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        stop_.store(true);
        if (reader_.joinable())
            reader_.join();
        if (err_ >= 0)
            close(err_);
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Waits until standard error holds `text` (true) or the time is up (false).
    bool waitFor(const std::string& text, int timeoutMs)
    {
        std::unique_lock<std::mutex> g(lock_);
        return grew_.wait_for(g, std::chrono::milliseconds(timeoutMs),
                              [&] { return stderr_.find(text) != std::string::npos; });
    }
    void signal(int sig) { kill(pid_, sig); }
    // Waits for the end of the program; its exit status, or -1 when it did not end in
    // time (or ended by a signal). What it wrote last is collected before it returns.
    int waitExit(int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                // Until the end of the pipe, or a pause of 100 ms (a child of the station
                // may hold the pipe open longer).
                std::unique_lock<std::mutex> g(lock_);
                for (std::size_t had = std::string::npos; !eof_ && had != stderr_.size();) {
                    had = stderr_.size();
                    grew_.wait_for(g, std::chrono::milliseconds(100), [&] { return eof_ || stderr_.size() != had; });
                }
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    // What standard error held so far.
    std::string stderrText() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return stderr_;
    }

private:
    void readAll()
    {
        while (!stop_.load()) {
            pollfd p{err_, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            char buf[4096];
            ssize_t n = read(err_, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            std::lock_guard<std::mutex> g(lock_);
            if (n <= 0) {
                eof_ = true;
                grew_.notify_all();
                return;
            }
            stderr_.append(buf, static_cast<size_t>(n));
            grew_.notify_all();
        }
    }

    pid_t pid_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::atomic<bool> stop_{false};
    mutable std::mutex lock_;
    std::condition_variable grew_;
    std::string stderr_;
    bool eof_ = false;
    std::thread reader_;
};
