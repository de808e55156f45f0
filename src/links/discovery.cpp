// Port and device discovery: the CAT port search, the check before remote operation and
// the sound-device queries.
#include "links/discovery.h"

#include "core/setupblock.h"
#include "core/works.h"
#include "links/usbrx.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "platform/usb.h"
#include "remote/state.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace {
constexpr std::size_t kCatPortSettingCell = 100;   // "CatPort: " text run
constexpr std::size_t kCatPortSettingCap = 13;
constexpr char kIdentify[] = "DT;";
constexpr char kIdentity[] = "DT001";
constexpr int kAnswerMax = 5;

// The run may fill all its cells without a terminating zero, so the length is bounded before the
// string is built. The result only appears in error messages; it does not choose the port to
// probe.
std::string catPortSetting(const works* w)
{
    if (!w->setup)
        return {};
    const char* p = &w->setup->cell[kCatPortSettingCell];
    return std::string(p, strnlen(p, kCatPortSettingCap));
}

// The station's own name of a path found inside the installation root.
std::string stationPath(const std::string& found)
{
    // With the root "/srv/r", "/srv/r/dev/ZARVCAT0" becomes "/dev/ZARVCAT0"; an empty root leaves
    // the path as it is.
    const std::string& r = installRoot();
    if (!r.empty() && found.compare(0, r.size(), r) == 0)
        return found.substr(r.size());
    return found;
}

void pauseMs(int ms)
{
    clk::sleepFor(ms);
}

// 115200 baud, 8N1, raw, reads return from one byte; what came in before is dropped.
bool identificationSettings(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return false;
    ::cfmakeraw(&tio);
    // The size bits are cleared before CS8 is set, since CSIZE is a mask over several bits. CLOCAL
    // makes the port ignore the modem control lines.
    tio.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::cfsetispeed(&tio, B115200);
    ::cfsetospeed(&tio, B115200);
    ::tcflush(fd, TCIFLUSH);
    return ::tcsetattr(fd, TCSANOW, &tio) == 0;
}

// Reads return whatever has come within one second.
void timedReads(int fd)
{
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0)
        return;
    tio.c_lflag &= ~ICANON;
    // VTIME counts tenths of a second, and with VMIN 0 a read returns 0 when they run out. Under
    // the earlier VMIN of 1 a silent device would block the search for good.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 10;
    ::tcsetattr(fd, TCSANOW, &tio);
}

// Probes one candidate; true when it answered as the transceiver (the port stays open).
// Its lines are logged when `report` is set.
bool probe(int fd, const std::string& name, bool report)
{
    std::string sent = "\"DT;\" " + name;
    if (report)
        logSys(LOG_INFO, "Send %s", sent.c_str());
    (void)!::write(fd, kIdentify, sizeof kIdentify - 1);
    if (report) {
        logSys(LOG_INFO, "Sent %s", sent.c_str());
        logErr("sent %s---------------------------------------------\n", name.c_str());
    }

    timedReads(fd);
    char text[kAnswerMax + 1]{};
    int got = 0;
    while (got < kAnswerMax) {
        ssize_t n = ::read(fd, &text[got], 1);
        if (n == 1)
            ++got;
        if (report)
            logSys(LOG_INFO, "Received %d \"%s\" %s", got, text, name.c_str());
        // Nothing within a second: the rest of an answer is not coming either.
        if (n != 1)
            break;
    }
    if (report)
        logSys(LOG_INFO, "Received \"%s\" %s", text, name.c_str());
    return std::strncmp(text, kIdentity, sizeof kIdentity - 1) == 0;
}

// The pattern's matches, sorted by name.
std::vector<std::string> catCandidates()
{
    std::vector<std::string> out;
    glob_t g{};
    // glob sorts by default, which gives VerifyCAT its order; no match is a non-zero result and
    // leaves the list empty.
    if (::glob(rootPath(kCatPortPattern).c_str(), 0, nullptr, &g) == 0)
        for (std::size_t i = 0; i < g.gl_pathc; ++i)
            out.emplace_back(g.gl_pathv[i]);
    ::globfree(&g);
    return out;
}

// The bridge's port descriptor: above 0 while open (0 is what the bridge leaves when it
// has closed it, -1 before it ever had one). Swapped under the writers' lock, so that no
// client command goes to a number that was closed meanwhile.
void keepCatPort(works* w, int fd)
{
    std::lock_guard<std::mutex> g(w->remote.catWriteLock);
    int old = w->remote.catFD.exchange(fd);
    if (old > 0 && old != fd)
        ::close(old);
}

std::mutex audioLock;
bool audioKnown = false;
int audioCount = 0;
clk::TimePoint audioAt{};
} // namespace

int VerifyCAT(works* w, bool report)
{
    if (report)
        logErr("CAT serial search...\n");
    const std::vector<std::string> ports = catCandidates();
    if (ports.empty()) {
        if (report)
            logErr("No CAT serial port found");
        keepCatPort(w, -1);
        return -1;
    }
    for (std::size_t k = ports.size(); k-- > 0;) {
        if (k + 1 < ports.size())
            pauseMs(2);
        const std::string& path = ports[k];
        const std::string name = stationPath(path);
        int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            int e = errno;
            if (report)
                logSys(LOG_INFO, "Cannot open %s, error %d -%s", name.c_str(), e, std::strerror(e));
            continue;
        }
        // Opened without waiting for a carrier; the identification reads wait.
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        if (report) {
            logSys(LOG_INFO, "Opened  %s", name.c_str());
            logErr("Opened %s---------------------------------------------\n", name.c_str());
        }

        termios before{};
        const bool saved = ::tcgetattr(fd, &before) == 0;
        if (!saved || !identificationSettings(fd)) {
            int e = errno;
            if (report)
                logSys(LOG_INFO, "Cannot set %s, error %d -%s", name.c_str(), e, std::strerror(e));
            if (saved)
                ::tcsetattr(fd, TCSANOW, &before);
            ::close(fd);
            continue;
        }
        if (report) {
            logSys(LOG_INFO, "Set %s", name.c_str());
            logErr("set %s---------------------------------------------\n", name.c_str());
        }

        if (!probe(fd, name, report)) {
            // Some other device on this port: it gets its own settings back.
            ::tcsetattr(fd, TCSANOW, &before);
            ::close(fd);
            if (report)
                logSys(LOG_INFO, "Cannot connect VEK using %s", name.c_str());
            continue;
        }
        logErr("received DT001; %s---------------------------------------------\n", name.c_str());
        keepCatPort(w, fd);
        logErr("CAT serial found:  %s---------------------------------------------\n", name.c_str());
        return 0;
    }
    if (report) {
        const std::string port = catPortSetting(w);
        logSys(LOG_ERR, "Unable to open device %s", port.c_str());
        logErr("CAT: Unable to open device %s\n", port.c_str());
    }
    keepCatPort(w, -1);
    return -1;
}

// The checks run in order and stop at the first failure, so 2 implies the USB device was seen. A
// result of 3 still leaves the CAT port open in catFD.
int Find_Remote_Settings(works* w)
{
    const UsbBus& bus = usbBus();
    libusb_context* ctx = nullptr;
    if (bus.init(&ctx) < 0)
        return 1;
    bus.setDebug(ctx, 3);
    libusb_device** devs = nullptr;
    ssize_t cnt = bus.getDeviceList(ctx, &devs);
    if (cnt < 0) {
        bus.exit(ctx);
        return 1;
    }
    // A descriptor that cannot be read ends the scan and counts as not found.
    bool found = false, failed = false;
    for (ssize_t i = 0; i < cnt && !found && !failed; ++i) {
        libusb_device_descriptor desc{};
        if (bus.getDeviceDescriptor(devs[i], &desc) < 0)
            failed = true;
        else
            found = desc.idVendor == kHxrVendorId && desc.idProduct == kHxrVekProductId;
    }
    // The 1 also drops the list's reference on each device, which has to happen before the context
    // is closed.
    bus.freeDeviceList(devs, 1);
    bus.exit(ctx);
    if (!found)
        return 1;
    if (VerifyCAT(w) != 0) {
        logErr("---CAT: Unable to open device %s\n", catPortSetting(w).c_str());
        return 2;
    }
    return VerifyAudioVEK(w) > 0 ? 0 : 3;
}

namespace {

// The sound card's USB devices as the kernel lists them (one folder a device, with its
// idVendor and idProduct files), without starting a process; -1 where the system has no
// such list (a simulated root has none: its lsusb stand-in answers instead).
int countUsbDevicesInSysfs(const char* vendorProduct)
{
    namespace fs = std::filesystem;
    const std::string want(vendorProduct);
    const std::string vendor = want.substr(0, 4), product = want.substr(5, 4);
    std::error_code ec;
    fs::directory_iterator it(rootPath("/sys/bus/usb/devices"), ec);
    if (ec)
        return -1;
    auto firstLine = [](const fs::path& p) {
        std::ifstream in(p);
        std::string l;
        std::getline(in, l);
        return l;
    };
    int n = 0;
    for (const auto& d : it)
        n += firstLine(d.path() / "idVendor") == vendor && firstLine(d.path() / "idProduct") == product;
    return n;
}

} // namespace

int VerifyAudioVEK(works* w)
{
    (void)w;
    std::lock_guard<std::mutex> g(audioLock);
    if (audioKnown && clk::msSince(audioAt) < 1000)
        return audioCount;
    const int listed = countUsbDevicesInSysfs(kAudioVekId);
    if (listed >= 0) {
        audioCount = listed;
        audioAt = clk::now();
        audioKnown = true;
        return audioCount;
    }
    std::string out;
    const std::string cmd = std::string("lsusb|grep ") + kAudioVekId + " |wc -l";
    if (shellRead(cmd, out) == -1 && out.empty()) {
        logErr("Error opening pipe.\n");
        audioCount = 0;
    } else {
        audioCount = std::atoi(out.c_str());
    }
    audioAt = clk::now();
    audioKnown = true;
    return audioCount;
}

void verifyAudioVEKForget()
{
    std::lock_guard<std::mutex> g(audioLock);
    audioKnown = false;
}

int Get_AudioVEK(works* w)
{
    (void)w;
    std::string out;
    int rc = shellRead("lsusb | grep 0d8c", out);
    if (rc == -1 && out.empty()) {
        logErr("Error opening pipe.\n");
        return 0;
    }
    int count = 0;
    std::size_t at = 0;
    while (at < out.size()) {
        std::size_t end = out.find('\n', at);
        // A last line without a newline still counts: "a\nb" gives two.
        if (end == std::string::npos)
            end = out.size();
        // The cut at 127 characters affects the printed line only; the search goes on from the
        // real line end.
        std::string line = out.substr(at, std::min<std::size_t>(end - at, 127));
        logErr("----------------- %s\n", line.c_str());
        ++count;
        at = end + 1;
    }
    // Lines already printed do not count when the command reports failure, unlike in
    // VerifyAudioVEK.
    if (rc == -1) {
        logErr(" Error!\n");
        return 0;
    }
    return count;
}
