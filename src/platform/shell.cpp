// Shell command runner with re-rooting and test recording. Commands start with fork and
// execve of /bin/sh -c rather than system(3) or popen(3): their posix_spawn child runs on a
// stack of its own in the parent's memory, which a user-mode emulator of the board cannot
// carry through, while a plain fork works everywhere.
#include "platform/shell.h"

#include "platform/root.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace {
struct Recording {
    int status = 0;
    std::vector<std::pair<std::string, int>> statusFor;
    std::vector<std::pair<std::string, std::string>> outputs;
    std::vector<std::string> commands;
};
std::mutex recLock;
Recording* rec = nullptr;

// Looks up the recorded answer; false when commands really run.
bool recordCommand(std::string_view command, int& status, std::string* out)
{
    std::lock_guard<std::mutex> g(recLock);
    if (!rec)
        return false;
    rec->commands.emplace_back(command);
    status = rec->status;
    for (const auto& [prefix, st] : rec->statusFor)
        if (command.substr(0, prefix.size()) == prefix) {
            status = st;
            break;
        }
    if (out) {
        out->clear();
        for (const auto& [prefix, text] : rec->outputs)
            if (command.substr(0, prefix.size()) == prefix) {
                *out = text;
                break;
            }
    }
    return true;
}

// The root's bin/ goes first on PATH. Redone when the root changes (a test process moves
// from one root to the next), always from the PATH the process started with.
void preparePath()
{
    static std::mutex lock;
    static bool saved = false;
    static std::string original;
    static std::string preparedFor;
    std::lock_guard<std::mutex> g(lock);
    if (!saved) {
        const char* old = std::getenv("PATH");
        original = old ? old : "";
        saved = true;
    }
    const std::string& r = installRoot();
    if (r == preparedFor)
        return;
    preparedFor = r;
    std::string path = r.empty() ? original : r + "/bin";
    if (!r.empty() && !original.empty())
        path += ":" + original;
    setenv("PATH", path.c_str(), 1);
}
// What the child of startShell needs, made ready before the fork: between fork and execve
// a process with other threads may call only async-signal-safe functions.
struct ShellChild {
    const char* argv[4];
    int outFd;  // the shell's standard output, or -1 for the station's own
    sigset_t noSignalsBlocked;
    struct sigaction defaultAction;
};

// Starts `sh -c command`; its pid, or -1 when no process could be started. The shell
// starts with no signal blocked and the default SIGPIPE (the station ignores SIGPIPE for
// its sockets; a pipeline of the command must still end when its reader does); handlers
// are reset by execve itself.
pid_t startShell(const std::string& command, int outFd)
{
    ShellChild c{{"sh", "-c", command.c_str(), nullptr}, outFd, {}, {}};
    sigemptyset(&c.noSignalsBlocked);
    c.defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&c.defaultAction.sa_mask);
    const pid_t pid = fork();
    if (pid != 0)
        return pid;
    if (c.outFd == STDOUT_FILENO) {
        // The pipe landed on a closed standard output: keep it open across execve.
        if (fcntl(c.outFd, F_SETFD, 0) != 0)
            _exit(127);
    } else if (c.outFd >= 0 && dup2(c.outFd, STDOUT_FILENO) < 0) {
        _exit(127);
    }
    sigaction(SIGPIPE, &c.defaultAction, nullptr);
    sigprocmask(SIG_SETMASK, &c.noSignalsBlocked, nullptr);
    execve("/bin/sh", const_cast<char* const*>(c.argv), environ);
    _exit(127);  // what system(3) reports for a shell that could not run
}

// The wait status of `pid`, waiting through interruptions by the station's stop signals.
int waitShell(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return status;
}
} // namespace

std::string shellRooted(std::string_view command)
{
    if (installRoot().empty())
        return std::string(command);
    std::string out;
    out.reserve(command.size() + 64);
    for (size_t i = 0; i < command.size(); ++i) {
        char c = command[i];
        bool tokenStart = i == 0 || command[i - 1] == ' ' || command[i - 1] == '\t' ||
                          command[i - 1] == '"' || command[i - 1] == '\'' || command[i - 1] == '=' ||
                          command[i - 1] == '>' || command[i - 1] == '<';
        if (c == '/' && tokenStart) {
            size_t end = command.find_first_of(" \t\"'<>;|&", i);
            if (end == std::string_view::npos)
                end = command.size();
            out += rootPath(command.substr(i, end - i));
            i = end - 1;
            continue;
        }
        out += c;
    }
    return out;
}

int shellRun(std::string_view command)
{
    int status;
    if (recordCommand(command, status, nullptr))
        return status;
    preparePath();
    const std::string cmd = shellRooted(command);
    const pid_t pid = startShell(cmd, -1);
    return pid < 0 ? -1 : waitShell(pid);
}

int shellRead(std::string_view command, std::string& out)
{
    int status;
    if (recordCommand(command, status, &out))
        return status;
    out.clear();
    preparePath();
    const std::string cmd = shellRooted(command);
    // Both ends close on execve, so the shells that other threads start meanwhile never
    // hold this pipe open; the child's standard output is a duplicate, kept open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = startShell(cmd, fds[1]);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return -1;
    }
    char buf[512];
    for (;;) {
        const ssize_t n = read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, static_cast<size_t>(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(fds[0]);
    return waitShell(pid);
}

ShellRecorder::ShellRecorder(int status)
{
    std::lock_guard<std::mutex> g(recLock);
    rec = new Recording();
    rec->status = status;
}

namespace {
std::atomic<void (*)()> recorderEndHook{nullptr};
} // namespace

void setRecorderEndHook(void (*hook)())
{
    recorderEndHook.store(hook);
}

ShellRecorder::~ShellRecorder()
{
    if (void (*hook)() = recorderEndHook.load())
        hook();
    std::lock_guard<std::mutex> g(recLock);
    delete rec;
    rec = nullptr;
}

void ShellRecorder::setStatus(int status)
{
    std::lock_guard<std::mutex> g(recLock);
    rec->status = status;
}

void ShellRecorder::setStatusFor(std::string_view prefix, int status)
{
    std::lock_guard<std::mutex> g(recLock);
    rec->statusFor.emplace_back(std::string(prefix), status);
}

void ShellRecorder::setOutput(std::string_view prefix, std::string_view output)
{
    std::lock_guard<std::mutex> g(recLock);
    for (auto& [p, text] : rec->outputs)
        if (p == prefix) {
            text = output;
            return;
        }
    rec->outputs.emplace_back(std::string(prefix), std::string(output));
}

std::vector<std::string> ShellRecorder::commands() const
{
    std::lock_guard<std::mutex> g(recLock);
    return rec->commands;
}

void ShellRecorder::clear()
{
    std::lock_guard<std::mutex> g(recLock);
    rec->commands.clear();
}
