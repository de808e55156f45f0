// Integration-test helpers: a simulated root laid out by build/hfamp-sim, and the
// station program build/hfamp running in it with its standard error collected.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

inline std::string buildDir()
{
    const char* b = std::getenv("HFAMP_BUILD_DIR");
    return b ? b : "build";
}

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
    const std::string& path() const { return path_; }
    std::string at(const std::string& abs) const { return path_ + abs; }

private:
    std::string path_;
    bool laidOut_ = false;
};

// build/hfamp started in a root (working folder opt/VekOnx, where its pictures are).
class StationProcess {
public:
    explicit StationProcess(const std::string& root)
    {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 2);
            int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            if (chdir((root + "/opt/VekOnx").c_str()) != 0)
                _exit(126);
            setenv("HFAMP_ROOT", root.c_str(), 1);
            const std::string exe = buildDir() + "/hfamp";
            execl(exe.c_str(), "hfamp", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        err_ = fds[0];
    }
    ~StationProcess()
    {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (err_ >= 0)
            close(err_);
    }
    StationProcess(const StationProcess&) = delete;
    StationProcess& operator=(const StationProcess&) = delete;

    bool started() const { return pid_ > 0; }
    // Collects standard error until it holds `text` (true) or the time is up (false).
    bool waitFor(const std::string& text, int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (stderr_.find(text) == std::string::npos) {
            int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            end - std::chrono::steady_clock::now()).count());
            if (left <= 0 || !readSome(left))
                return stderr_.find(text) != std::string::npos;
        }
        return true;
    }
    void signal(int sig) { kill(pid_, sig); }
    // Waits for the end of the program; its exit status, or -1 when it did not end in
    // time (or ended by a signal).
    int waitExit(int timeoutMs)
    {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            int st;
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                while (readSome(100)) {
                }
                return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
            }
            if (std::chrono::steady_clock::now() >= end)
                return -1;
            readSome(20);
        }
    }
    const std::string& stderrText() const { return stderr_; }

private:
    // Reads what is there within `ms`; false at end of file or on time-out.
    bool readSome(int ms)
    {
        pollfd p{err_, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return false;
        char buf[4096];
        ssize_t n = read(err_, buf, sizeof buf);
        if (n <= 0)
            return false;
        stderr_.append(buf, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int err_ = -1;
    bool exited_ = false;
    std::string stderr_;
};
