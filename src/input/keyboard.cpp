// The service keyboard thread and the service shell launch.
#include "input/keyboard.h"

#include "core/settings.h"
#include "core/threads.h"
#include "core/works.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "system/host.h"
#include "ui/state.h"

#include <fcntl.h>
#include <glob.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

// The first keyboard that matches the pattern inside the root, or "".
std::string findKeyboard()
{
    const std::string pattern = rootPath(kKeyboardPattern);
    glob_t g{};
    std::string found;
    if (glob(pattern.c_str(), 0, nullptr, &g) == 0 && g.gl_pathc > 0)
        found = g.gl_pathv[0];
    globfree(&g);
    return found;
}

// Waits for a keyboard and opens it; -1 once the run flag dropped meanwhile.
int attachKeyboard(works* w, std::string& path)
{
    while (w->running.load()) {
        path = findKeyboard();
        if (!path.empty()) {
            // Not blocking: a device that is a FIFO would otherwise hold the open until
            // something writes to it, past a shutdown.
            const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                logSys(LOG_INFO, "Keyboard opened");
                logErr("Keyboard opened\n");
                // Only an input device can be taken for this program alone; the stand-in
                // of a simulated root is a FIFO, which has nothing to grab.
                struct stat st{};
                if (fstat(fd, &st) == 0 && !S_ISCHR(st.st_mode)) {
                    logSys(LOG_INFO, "Keyboard %s is not an input device, not grabbed", path.c_str());
                    logErr("Keyboard %s is not an input device, not grabbed\n", path.c_str());
                } else if (ioctl(fd, EVIOCGRAB, 1) != 0) {
                    const int e = errno;
                    logSys(LOG_ERR, "Cannot grab %s, error %d -%s", path.c_str(), e, std::strerror(e));
                    logErr("Cannot grab %s, error %d -%s\n", path.c_str(), e, std::strerror(e));
                }
                shellRun("stty -echo");
                return fd;
            }
            const int e = errno;
            logSys(LOG_ERR, "Cannot open %s, error %d -%s", path.c_str(), e, std::strerror(e));
            logErr("Cannot open %s, error %d -%s\n", path.c_str(), e, std::strerror(e));
        }
        sleepWhileRunning(w, clk::stationMs(kKeyboardRetryMs));
    }
    return -1;
}

void takeScreenshot()
{
    logSys(LOG_INFO, "launching screenshot");
    logErr("launching screenshot\n");
    shellRun("/usr/bin/fbgrab /tmp/screen.png >/dev/null 2>&1 </dev/null");
    logSys(LOG_INFO, "launched screenshot");
    logErr("launched screenshot\n");
}

enum class Step { Go, Exit };

Step actOnKey(works* w, int code)
{
    switch (code) {
    case KEYB_SCREENSHOT:
        takeScreenshot();
        break;
    case KEYB_EXIT:
        logSys(LOG_INFO, "Exited by KEY_F12");
        // The same way out as SIGTERM: the entry point draws the closing screen and joins.
        requestShutdown(w);
        return Step::Exit;
    case KEYB_SAVE_SETUP:
        logSys(LOG_INFO, "Save setup");
        writeSetup(w);
        break;
    case KEYB_REMOTE:
        RemoteConnection();
        w->ui.serviceFlags.fetch_or(SERVICE_REMOTE);
        break;
    default:
        break;  // letters and every other key do nothing
    }
    return Step::Go;
}

enum class Attached { RunFlagDropped, Gone, Exit };

// Reads the keyboard until the run flag drops, F12 comes, or the keyboard goes away.
Attached readKeyboard(works* w, int fd, const std::string& path)
{
    char buf[64 * sizeof(input_event)];
    std::size_t have = 0;
    while (w->running.load()) {
        // Blocked until a key, the keyboard's end or the stop.
        pollfd p{fd, POLLIN, 0};
        const int r = pollWhileRunning(w, &p, 1);
        if (r == 0 || (r < 0 && errno == EINTR))
            continue;
        const ssize_t n = r < 0 ? -1 : ::read(fd, buf + have, sizeof buf - have);
        if (n < 0) {
            const int e = errno;
            if (e == EINTR || e == EAGAIN)
                continue;
            logSys(LOG_ERR, "error reading %s, error %d -%s", path.c_str(), e, std::strerror(e));
            logErr("error reading %s, error %d -%s\n", path.c_str(), e, std::strerror(e));
            return Attached::Gone;
        }
        if (n == 0) {
            logSys(LOG_INFO, "Keyboard %s gone", path.c_str());
            logErr("Keyboard %s gone\n", path.c_str());
            return Attached::Gone;
        }
        have += static_cast<std::size_t>(n);
        std::size_t at = 0;
        for (; have - at >= sizeof(input_event); at += sizeof(input_event)) {
            input_event ev;
            std::memcpy(&ev, buf + at, sizeof ev);
            if (ev.type == EV_KEY && ev.value == 1 && actOnKey(w, ev.code) == Step::Exit)
                return Attached::Exit;
        }
        std::memmove(buf, buf + at, have - at);
        have -= at;
    }
    return Attached::RunFlagDropped;
}

} // namespace

void keyb(works* w)
{
    logErr("keyb open..\n");
    logErr("%s\n", std::string(113, '*').c_str());
    logSys(LOG_INFO, "Keyboard function entered");
    while (w->running.load()) {
        std::string path;
        const int fd = attachKeyboard(w, path);
        if (fd < 0)
            break;
        logSys(LOG_INFO, "Continuous keyboard loop started, please end using Control C\n");
        logErr("Continuous keyboard loop started, please end using Control C\n");
        const Attached how = readKeyboard(w, fd, path);
        ::close(fd);
        if (how == Attached::Exit) {
            shellRun("/bin/stty sane");
            shellRun("/usr/bin/tput clear");
            return;
        }
        // An unplugged keyboard: look for one again, in the same 20 s steps.
        if (how == Attached::Gone)
            sleepWhileRunning(w, clk::stationMs(kKeyboardRetryMs));
    }
    shellRun("stty sane");
}
