// The GPIO register page: the board's /dev/mem backend and the host's page file.
#include "platform/gpiopage.h"

#include "platform/log.h"
#include "platform/root.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace {

uint32_t fselOffset(int pin)
{
    return GPFSEL0 + static_cast<uint32_t>(pin / 10) * 4;
}

int fselShift(int pin)
{
    return (pin % 10) * 3;
}

GpioOpen mapFd(int fd, off_t offset, GpioPage& out)
{
    void* map = mmap(nullptr, kGpioPageBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offset);
    ::close(fd);
    if (map == MAP_FAILED) {
        logSys(LOG_ERR, "mmap error %d\n", -1);
        return GpioOpen::MapFailed;
    }
    out.regs = static_cast<volatile uint32_t*>(map);
    return GpioOpen::Ok;
}

#if defined(__arm__) || defined(__aarch64__)
GpioOpen openBoardPage(GpioPage& out)
{
    const int fd = ::open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (fd < 0) {
        logSys(LOG_ERR, "can't open /dev/mem");
        return GpioOpen::OpenFailed;
    }
    return mapFd(fd, static_cast<off_t>(kGpioPhysBase), out);
}
#else
// A build for another processor has no such page: this machine's /dev/mem is not the
// amplifier's, and writing there would be writing into the host's own memory.
GpioOpen openBoardPage(GpioPage&)
{
    logSys(LOG_ERR, "can't open /dev/mem");
    logErr("no GPIO register page on this machine: run under an installation root (HFAMP_ROOT)\n");
    return GpioOpen::OpenFailed;
}
#endif

} // namespace

void gpioSetInput(GpioPage p, int pin)
{
    const uint32_t off = fselOffset(pin);
    gpioWrite(p, off, gpioRead(p, off) & ~(7u << fselShift(pin)));
}

void gpioSetOutput(GpioPage p, int pin)
{
    gpioSetInput(p, pin);
    const uint32_t off = fselOffset(pin);
    gpioWrite(p, off, gpioRead(p, off) | (GPIO_FSEL_OUTPUT << fselShift(pin)));
}

uint32_t gpioFunction(GpioPage p, int pin)
{
    return (gpioRead(p, fselOffset(pin)) >> fselShift(pin)) & 7u;
}

std::string gpioPageFilePath()
{
    return rootPath("/dev/gpiomem");
}

GpioOpen gpioOpenPageFile(const std::string& path, GpioPage& out)
{
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    struct stat st {};
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        logSys(LOG_ERR, "can't open %s", path.c_str());
        return GpioOpen::OpenFailed;
    }
    if (st.st_size < static_cast<off_t>(kGpioPageBytes)) {
        // A fresh page: the inputs read high, as a line with its pull-up and nothing on it
        // does, so no button reads as pressed before the panel simulator is there.
        const uint32_t idle = 0xFFFFFFFFu;
        if (ftruncate(fd, static_cast<off_t>(kGpioPageBytes)) != 0 ||
            (st.st_size == 0 && pwrite(fd, &idle, sizeof idle, GPLEV0) != static_cast<ssize_t>(sizeof idle))) {
            ::close(fd);
            logSys(LOG_ERR, "mmap error %d\n", -1);
            return GpioOpen::MapFailed;
        }
    }
    return mapFd(fd, 0, out);
}

GpioOpen gpioOpenPage(GpioPage& out)
{
    if (installRoot().empty())
        return openBoardPage(out);
    const std::string path = gpioPageFilePath();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    if (!folderInsideRoot(path)) {
        logSys(LOG_ERR, "can't open %s", path.c_str());
        return GpioOpen::OpenFailed;
    }
    return gpioOpenPageFile(path, out);
}

void gpioClosePage(GpioPage& p)
{
    if (p.regs)
        munmap(const_cast<uint32_t*>(p.regs), kGpioPageBytes);
    p.regs = nullptr;
}
