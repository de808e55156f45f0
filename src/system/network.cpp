// Reading and rewriting /etc/network/interfaces. Only four keywords matter: address,
// netmask, gateway and nameserver. Reading takes them wherever they stand (an indented
// line too); rewriting touches only lines that start with the keyword in the first
// column and copies every other line, however long the file, byte for byte.
#include "platform/clock.h"
#include "system/network.h"

#include "core/threads.h"
#include "platform/log.h"
#include "platform/persist.h"
#include "platform/root.h"
#include "platform/shell.h"
#include "system/netstatus.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

char IP[kAddrTextLen], NetMask[kAddrTextLen], Gateway[kAddrTextLen], DNS[kAddrTextLen], MAC[kAddrTextLen];
unsigned char IP_v[4], NetMask_v[4], Gateway_v[4], DNS_v[4];
unsigned char Gateway_none, DNS_none;
std::atomic<int> CntIP{}, CntDNS{}, CntNetMask{}, CntGateway{};

namespace {

// The root file system holds the interfaces file; it is read-only like /opt/set.
constexpr const char* kRootMountRw = "mount -o remount defaults,rw /";
constexpr const char* kRootMountRo = "mount -v -n -o remount -r /";
constexpr const char* kRestartInterfaces = "sudo ifdown --exclude=lo -a && sudo ifup --exclude=lo -a";

enum class Key { None, Address, Netmask, Gateway, Nameserver };

struct LanLine {
    Key key = Key::None;
    bool indented = false;
    std::string_view value;   // after the keyword and one blank; empty when there is none
};

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// One line without its '\n'. A '\r' before it is a line end too, not part of a value.
LanLine splitLine(std::string_view line)
{
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    LanLine l;
    size_t i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    l.indented = i > 0;
    size_t end = i;
    while (end < line.size() && !isBlank(line[end]))
        ++end;
    std::string_view word = line.substr(i, end - i);
    if (word == "address")
        l.key = Key::Address;
    else if (word == "netmask")
        l.key = Key::Netmask;
    else if (word == "gateway")
        l.key = Key::Gateway;
    else if (word == "nameserver")
        l.key = Key::Nameserver;
    if (end < line.size())
        l.value = line.substr(end + 1);
    return l;
}

// Calls fn(line) for every line, without its '\n'; `ended` tells whether it had one.
template <class Fn>
void forEachLine(std::string_view text, Fn fn)
{
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) {
            fn(text, false);
            return;
        }
        fn(text.substr(0, nl), true);
        text.remove_prefix(nl + 1);
    }
}

void storeText(char (&dst)[kAddrTextLen], std::string_view v)
{
    size_t n = v.size() < kAddrTextLen - 1 ? v.size() : kAddrTextLen - 1;
    if (n > 0)
        std::memcpy(dst, v.data(), n);
    dst[n] = '\0';
}

// atoi without its undefined overflow: leading blanks, a sign, digits; saturates.
int parseInt(const char*& p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool neg = false;
    if (*p == '+' || *p == '-')
        neg = *p++ == '-';
    long long v = 0;
    while (*p >= '0' && *p <= '9') {
        if (v < INT_MAX)
            v = v * 10 + (*p - '0');
        ++p;
    }
    if (v > INT_MAX)
        v = INT_MAX;
    return static_cast<int>(neg ? -v : v);
}

std::string addrLine(const char* key, const unsigned char v[4])
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %d.%d.%d.%d\n", key, v[0], v[1], v[2], v[3]);
    return buf;
}

void logRootMount(const char* fmt, int e)
{
    logSys(LOG_ERR, fmt, e);
    logErr(fmt, e);
}

} // namespace

void SplitAddr(const char* text, unsigned char out[4])
{
    const char* p = text;
    for (int i = 0; i < 4; ++i) {
        out[i] = 0;
        if (*p == '\0')
            continue;
        out[i] = static_cast<unsigned char>(parseInt(p));
        // The rest of this part up to its dot does not count, as with atoi.
        while (*p != '\0' && *p != '.')
            ++p;
        if (*p == '.')
            ++p;
    }
}

void SplitAddrInv(char* out, const unsigned char in[4])
{
    std::snprintf(out, 16, "%i.%i.%i.%i", in[0], in[1], in[2], in[3]);
}

namespace {
// The gateway and the name server may be missing (a keyword with no value names
// nothing): an address that is there is split and logged with `logFormat`, and `none`
// says which it was.
void splitOptional(const char* text, unsigned char parts[4], unsigned char& none, const char* logFormat)
{
    if (text[0] != '\0') {
        SplitAddr(text, parts);
        logErr(logFormat, text);
        none = 0;
    } else {
        none = 1;
    }
}
} // namespace

void parseLanText(std::string_view text)
{
    IP[0] = NetMask[0] = Gateway[0] = DNS[0] = MAC[0] = '\0';
    forEachLine(text, [](std::string_view line, bool) {
        LanLine l = splitLine(line);
        switch (l.key) {
        case Key::Address:
            storeText(IP, l.value);
            logErr("ip: %s\n", IP);
            break;
        case Key::Netmask:
            storeText(NetMask, l.value);
            logErr("NetMask: %s\n", NetMask);
            break;
        case Key::Gateway:
            storeText(Gateway, l.value);
            break;
        case Key::Nameserver:
            storeText(DNS, l.value);
            break;
        case Key::None:
            break;
        }
    });
    SplitAddr(IP, IP_v);
    SplitAddr(NetMask, NetMask_v);
    splitOptional(Gateway, Gateway_v, Gateway_none, "gateway: %s\n");
    splitOptional(DNS, DNS_v, DNS_none, "DNS: %s\n");
}

int ReadLanParam()
{
    DNS[0] = '\0';
    Gateway[0] = '\0';
    std::string text;
    if (!readWholeFile(rootPath(kInterfacesFile), text)) {
        logErr("Error opening network connection configuration file. CODE: %d\n", errno);
        return -1;
    }
    parseLanText(text);
    logErr("ReadLanParam DNS_none=%d Gateway_none=%d\n", DNS_none, Gateway_none);
    return 0;
}

std::string rewriteLanText(std::string_view text)
{
    std::string out;
    out.reserve(text.size() + 64);
    forEachLine(text, [&](std::string_view line, bool ended) {
        LanLine l = splitLine(line);
        if (l.indented || l.key == Key::None) {
            out.append(line);
            if (ended)
                out += '\n';
            return;
        }
        switch (l.key) {
        case Key::Address: {
            out += addrLine("address", IP_v);
            char ip[16];
            SplitAddrInv(ip, IP_v);
            logErr("--->new ip: %s \n", ip);
            break;
        }
        case Key::Netmask:
            out += addrLine("netmask", NetMask_v);
            break;
        case Key::Gateway:
            out += Gateway_none ? std::string("gateway \n") : addrLine("gateway", Gateway_v);
            break;
        case Key::Nameserver:
            out += DNS_none ? std::string("nameserver \n") : addrLine("nameserver", DNS_v);
            break;
        case Key::None:
            break;
        }
    });
    return out;
}

int SaveLanParam(works* w)
{
    bool written = false;
    {
        // The root file system is remounted inside the same section as every other
        // writer, and read-only again as soon as the file is in place.
        auto hold = persistHold();
        if (shellRun(kRootMountRw) != 0) {
            logRootMount("can't mount rw / %d", errno);
            return -1;
        }
        const std::string path = rootPath(kInterfacesFile);
        std::string text;
        if (!readWholeFile(path, text)) {
            logErr("Error opening network connection configuration file. CODE: %d\n", errno);
        } else if (!replaceFileAtomic(path, rewriteLanText(text))) {
            int e = errno;
            logSys(LOG_ERR, "can't write %s error %d", kInterfacesFile, e);
            logErr("can't write %s error %d\n", kInterfacesFile, e);
        } else {
            written = true;
        }
        if (shellRun(kRootMountRo) != 0)
            logRootMount("can't mount ro / %d", errno);
    }
    if (!written)
        return -1;
    int st = shellRun(kRestartInterfaces);
    sleepWhileRunning(w, clk::stationMs(1000));
    StartThreadLANinfo(w);
    return st;
}
