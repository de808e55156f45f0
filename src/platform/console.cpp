// Graphics mode on the board's virtual terminal, and its file stand-in under a root.
#include "platform/console.h"

#include "platform/log.h"
#include "platform/root.h"

#include <fcntl.h>
#include <linux/kd.h>
#include <linux/vt.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
// Read by the fatal-signal handler: plain lock-free atomics only.
std::atomic<int> consoleFd{-1};
std::atomic<bool> consoleIsFile{false};
static_assert(std::atomic<int>::is_always_lock_free);

// The signals that end the process without the station's own shutdown (SIGTERM and
// SIGINT go through it).
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGQUIT, SIGHUP};
struct sigaction previous[sizeof kFatalSignals / sizeof kFatalSignals[0]];
bool handlersInstalled = false;

constexpr char kGraphicsLine[] = "KD_GRAPHICS\n";
constexpr char kTextLine[] = "KD_TEXT\n";

// Async-signal-safe: an ioctl, or a write and a truncate.
bool setMode(int fd, bool file, bool graphics)
{
    if (!file)
        return ioctl(fd, KDSETMODE, graphics ? KD_GRAPHICS : KD_TEXT) == 0;
    const char* line = graphics ? kGraphicsLine : kTextLine;
    const size_t n = graphics ? sizeof kGraphicsLine - 1 : sizeof kTextLine - 1;
    return pwrite(fd, line, n, 0) == static_cast<ssize_t>(n) && ftruncate(fd, static_cast<off_t>(n)) == 0;
}

void restoreFromSignal(int sig, siginfo_t* info, void*)
{
    const int fd = consoleFd.exchange(-1);
    if (fd >= 0)
        setMode(fd, consoleIsFile.load(), false);
    // The signal's own action (the default, or a sanitizer's report) takes over: a fault
    // happens again on return; a sent signal is sent again, delivered once this ends.
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
        if (kFatalSignals[i] == sig)
            sigaction(sig, &previous[i], nullptr);
    if (!info || info->si_code <= 0)
        raise(sig);
}

void installHandlers()
{
    if (handlersInstalled)
        return;
    struct sigaction sa {};
    sa.sa_sigaction = restoreFromSignal;
    sa.sa_flags = SA_SIGINFO;
    sigemptyset(&sa.sa_mask);
    for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i) {
        sigaction(kFatalSignals[i], nullptr, &previous[i]);
        // An ignored signal does not end the station: the console stays in graphics.
        if (previous[i].sa_handler != SIG_IGN)
            sigaction(kFatalSignals[i], &sa, nullptr);
    }
    handlersInstalled = true;
}

// The active virtual terminal, or /dev/tty0 itself when it cannot say.
int openBoardTerminal()
{
    const int tty0 = ::open("/dev/tty0", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty0 < 0)
        return -1;
    vt_stat st{};
    if (ioctl(tty0, VT_GETSTATE, &st) != 0 || st.v_active == 0)
        return tty0;
    char name[32];
    std::snprintf(name, sizeof name, "/dev/tty%u", static_cast<unsigned>(st.v_active));
    const int fd = ::open(name, O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return tty0;
    ::close(tty0);
    return fd;
}

int openFileTerminal()
{
    const std::string path = rootPath("/dev/tty0");
    if (!folderInsideRoot(path))
        return -1;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}
} // namespace

bool consoleToGraphics()
{
    if (consoleFd.load() >= 0)
        return true;
    const bool file = !installRoot().empty();
    const int fd = file ? openFileTerminal() : openBoardTerminal();
    if (fd < 0) {
        logSys(LOG_ERR, "Unable to open the console: /dev/tty0");
        return false;
    }
    if (!setMode(fd, file, true)) {
        logSys(LOG_ERR, "Unable to set the console to graphics mode");
        ::close(fd);
        return false;
    }
    consoleIsFile.store(file);
    consoleFd.store(fd);
    installHandlers();
    return true;
}

void consoleRestore()
{
    const int fd = consoleFd.exchange(-1);
    if (handlersInstalled) {
        for (size_t i = 0; i < sizeof kFatalSignals / sizeof kFatalSignals[0]; ++i)
            sigaction(kFatalSignals[i], &previous[i], nullptr);
        handlersInstalled = false;
    }
    if (fd < 0)
        return;
    if (!setMode(fd, consoleIsFile.load(), false))
        logSys(LOG_ERR, "Unable to set the console to text mode");
    ::close(fd);
}
