// Pseudo-terminal set-up for the simulators.
#include "pty.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

bool simPtyOpen(SimPty& p, const std::string& linkPath)
{
    p.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (p.master < 0 || grantpt(p.master) != 0 || unlockpt(p.master) != 0) {
        std::fprintf(stderr, "pty: %s\n", std::strerror(errno));
        return false;
    }
    const char* name = ptsname(p.master);
    if (!name) {
        std::fprintf(stderr, "pty: no slave name\n");
        return false;
    }
    p.slaveName = name;
    // Raw on the slave side so no byte of the protocol is translated or echoed.
    int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (s >= 0) {
        termios t{};
        tcgetattr(s, &t);
        cfmakeraw(&t);
        tcsetattr(s, TCSANOW, &t);
        // Deliberately left open for the life of the simulator (see header).
        p.slave = s;
    }
    const std::string target =
        s >= 0 ? "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(s) : std::string(name);
    p.linkPath = linkPath;
    ::unlink(linkPath.c_str());
    if (::symlink(target.c_str(), linkPath.c_str()) != 0) {
        std::fprintf(stderr, "pty: cannot link %s -> %s: %s\n", linkPath.c_str(), target.c_str(),
                     std::strerror(errno));
        return false;
    }
    return true;
}

void simPtyClose(SimPty& p)
{
    if (!p.linkPath.empty())
        ::unlink(p.linkPath.c_str());
    if (p.master >= 0)
        ::close(p.master);
    p.master = -1;
    if (p.slave >= 0)
        ::close(p.slave);
    p.slave = -1;
}
