// The network status run. The outside command prints, in lines of at most 31
// characters, the versions the update service offers ("MM.mmm FFF.fff") first and the
// connection text last; the connection text goes to the status line and, while
// connected, the versions decide whether an update is offered.
#include "system/netstatus.h"

#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "platform/shell.h"

#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr size_t kLineMax = 31;   // characters of one output line

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The digits of s[pos .. pos+n) as a number; false unless all n are digits.
bool digitsAt(std::string_view s, size_t pos, size_t n, int& out)
{
    if (pos + n > s.size())
        return false;
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i) {
        if (!isDigit(s[i]))
            return false;
        v = v * 10 + (s[i] - '0');
    }
    out = v;
    return true;
}

// atoi of a field of a version text: leading digits of s[pos .. pos+n), 0 when none.
int fieldOf(std::string_view s, size_t pos, size_t n)
{
    int v = 0;
    for (size_t i = pos; i < pos + n && i < s.size() && isDigit(s[i]); ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// The command's output as its lines, each cut to kLineMax characters.
std::vector<std::string_view> outputLines(std::string_view out)
{
    std::vector<std::string_view> lines;
    while (!out.empty()) {
        size_t nl = out.find('\n');
        std::string_view line = out.substr(0, nl);
        lines.push_back(line.substr(0, kLineMax));
        if (nl == std::string_view::npos)
            break;
        out.remove_prefix(nl + 1);
    }
    return lines;
}

// A text field copied from the record while another thread may rewrite it.
std::string textOf(const char* field, size_t size)
{
    std::string s(field, size);
    s.resize(std::strlen(s.c_str()));
    return s;
}

void setStatusText(works* w, std::string_view text)
{
    // A line end or tab left in the text would be drawn as a glyph.
    size_t cut = text.find_first_of("\n\t\r");
    if (cut != std::string_view::npos)
        text = text.substr(0, cut);
    std::lock_guard<std::mutex> g(w->net.statusLock);
    size_t n = text.size() < kLanStatusLen - 1 ? text.size() : kLanStatusLen - 1;
    if (n > 0)
        std::memcpy(w->net.lanStatusText, text.data(), n);
    std::memset(w->net.lanStatusText + n, 0, kLanStatusLen - n);
}

// True when the command could not be run at all (no pipe, or the shell found no
// such command) as opposed to a command that ran and reported something.
bool notStarted(int status, const std::string& out)
{
    if (status == -1)
        return true;
    return out.empty() && WIFEXITED(status) && WEXITSTATUS(status) == 127;
}

} // namespace

bool noConnection(std::string_view text)
{
    return (!text.empty() && text[0] == 'N') || (text.size() > 1 && text[1] == 'o');
}

bool parseWebVersions(std::string_view line, WebVersions& out)
{
    WebVersions v;
    if (!digitsAt(line, 0, 2, v.swMajor) || !digitsAt(line, 3, 3, v.swMinor))
        return false;
    // The service's major 10 stands for 1.
    if (v.swMajor == 10)
        v.swMajor = 1;
    size_t p = 6;
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
        ++p;
    if (p == 6 || !digitsAt(line, p, 3, v.fwMajor) || !digitsAt(line, p + 4, 3, v.fwMinor))
        return false;
    out = v;
    return true;
}

int updateStateFor(const WebVersions& web, const char* swVersion, const char* fwVersion)
{
    std::string_view sw(swVersion), fw(fwVersion);
    const int swMajor = fieldOf(sw, 0, 2), swMinor = fieldOf(sw, 3, 3);
    const int fwMajor = fieldOf(fw, 0, 3), fwMinor = fieldOf(fw, 4, 3);
    if (web.swMajor < swMajor || (web.swMajor == swMajor && web.swMinor <= swMinor))
        return UPDATE_NONE;
    if (web.fwMajor != fwMajor || web.fwMinor != fwMinor)
        return UPDATE_SOFTWARE_FIRMWARE;
    return UPDATE_SOFTWARE;
}

void ReadLANconnection(works* w)
{
    w->net.lanInfoBusy.store(1);
    std::string out;
    int st = shellRead(kStatusCommand, out);
    if (notStarted(st, out)) {
        // One missing helper must not take the amplifier down: the last status stays.
        int e = errno;
        logSys(LOG_ERR, "can't run %s error %d", kStatusCommand, e);
        logErr("can't run %s error %d\n", kStatusCommand, e);
    } else {
        std::vector<std::string_view> lines = outputLines(out);
        std::string_view first = lines.empty() ? std::string_view() : lines.front();
        std::string_view last = lines.empty() ? std::string_view("No Conn") : lines.back();
        setStatusText(w, last);
        int state = UPDATE_NONE;
        WebVersions web;
        if (!noConnection(last) && parseWebVersions(first, web)) {
            w->net.webFwMajor.store(web.fwMajor);
            w->net.webFwMinor.store(web.fwMinor);
            const std::string sw = textOf(w->id.swVersion, sizeof w->id.swVersion);
            const std::string fw = w->id.fwVersion.get();
            std::string_view swv(sw), fwv(fw);
            logErr("FW on WEB: %d.%d (local:%d.%d  %s)\n", web.fwMajor, web.fwMinor, fieldOf(fwv, 0, 3),
                   fieldOf(fwv, 4, 3), fw.c_str());
            state = updateStateFor(web, sw.c_str(), fw.c_str());
            logErr("!!!update: %i web:%d.%d  loc:%d.%d\n", state, web.swMajor, web.swMinor, fieldOf(swv, 0, 2),
                   fieldOf(swv, 3, 3));
        }
        w->net.uiUpdateState.store(state);
    }
    w->net.lanInfoTime.store(std::time(nullptr));
    w->net.lanInfoBusy.store(0);
}

void LANInfoThread(works* w)
{
    ReadLANconnection(w);
}

int StartThreadLANinfo(works* w)
{
    // The supervisory loop and a network save may both ask; one run at a time, and the
    // handle of a finished run is joined before it is reused.
    static std::mutex startLock;
    std::lock_guard<std::mutex> g(startLock);
    int idle = 0;
    if (!w->net.lanInfoBusy.compare_exchange_strong(idle, 1))
        return EBUSY;
    joinThread(thDebug, nullptr);
    int rc = startThread(thDebug, LANInfoThread, w);
    if (rc != 0)
        w->net.lanInfoBusy.store(0);
    return rc;
}

void copyLanStatus(works* w, char out[kLanStatusLen])
{
    std::lock_guard<std::mutex> g(w->net.statusLock);
    std::memcpy(out, w->net.lanStatusText, kLanStatusLen);
}
