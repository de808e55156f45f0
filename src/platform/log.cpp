// Logging to syslog and standard error, with an optional in-process capture.
#include "platform/log.h"

#include "platform/root.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
// Checked before formatting, so a silenced message costs one relaxed load and reaches neither the
// capture nor an output.
std::atomic<bool> silenced{false};
// Guards both variables below; the loggers and the LogCapture methods take it.
std::mutex captureLock;
std::vector<LogCapture::Entry>* captured = nullptr;
bool captureQuiet = false;

// Stores the message if a capture is alive. The quiet flag is read under the same lock as the
// entry is stored, so the caller can decide about output after the lock is released.
void record(bool sys, int prio, const std::string& text, bool& quiet)
{
    std::lock_guard<std::mutex> g(captureLock);
    quiet = false;
    if (!captured)
        return;
    captured->push_back({sys, prio, text});
    quiet = captureQuiet;
}

// Formats in two passes. A text of up to 511 characters fits the stack buffer with its terminator;
// one of 600 gives n = 600, so it is formatted again into 601 bytes and cut back to 600.
std::string vformat(const char* fmt, va_list ap)
{
    char small[512];
    va_list copy;
    // The first pass uses up the list it is given, so it gets a copy and ap stays fresh for the
    // second.
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string big(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(big.data(), big.size(), fmt, ap);
    big.resize(static_cast<size_t>(n));
    return big;
}

// The last line this thread put on standard error, and whether it came from a syslog line.
// Many reports are written to both logs one after the other; off the board, where the
// syslog line is shown on standard error too, the second of such a pair is not written
// again. A line repeated by the same log is written every time.
thread_local std::string lastStderrLine;
thread_local bool lastFromSyslog = false;

void writeStderr(bool fromSyslog, const std::string& text)
{
    if (fromSyslog != lastFromSyslog && text == lastStderrLine) {
        lastStderrLine.clear();
        return;
    }
    lastStderrLine = text;
    lastFromSyslog = fromSyslog;
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
}

// One line to syslog (`sys`) or to standard error, unless logging is silenced or a quiet
// capture keeps it.
void emit(bool sys, int priority, const char* fmt, va_list ap)
{
    if (silenced.load(std::memory_order_relaxed))
        return;
    std::string text = vformat(fmt, ap);
    bool quiet;
    record(sys, priority, text, quiet);
    if (quiet)
        return;
    if (sys) {
        syslog(priority, "%s", text.c_str());
        // Off the board nobody reads the host's syslog for the station: the same line also
        // goes to standard error, one line each.
        if (rootIsSimulated()) {
            if (text.empty() || text.back() != '\n')
                text += '\n';
            writeStderr(true, text);
        }
    } else {
        writeStderr(false, text);
    }
}
} // namespace

void logSilence(bool on)
{
    silenced.store(on);
}

void logSys(int priority, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(true, priority, fmt, ap);
    va_end(ap);
}

void logErr(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    emit(false, -1, fmt, ap);
    va_end(ap);
}

LogCapture::LogCapture(bool quiet)
{
    std::lock_guard<std::mutex> g(captureLock);
    captured = new std::vector<Entry>();
    captureQuiet = quiet;
}

LogCapture::~LogCapture()
{
    std::lock_guard<std::mutex> g(captureLock);
    delete captured;
    captured = nullptr;
}

// Returns a copy, so the readers below can walk the entries without the lock while other threads
// go on logging.
std::vector<LogCapture::Entry> LogCapture::entries() const
{
    std::lock_guard<std::mutex> g(captureLock);
    return captured ? *captured : std::vector<Entry>{};
}

std::string LogCapture::stderrText() const
{
    std::string s;
    for (const auto& e : entries())
        if (!e.syslog)
            s += e.text;
    return s;
}

std::vector<std::string> LogCapture::syslogLines() const
{
    std::vector<std::string> v;
    for (const auto& e : entries())
        if (e.syslog)
            v.push_back(e.text);
    return v;
}

bool LogCapture::contains(const std::string& fragment) const
{
    for (const auto& e : entries())
        if (e.text.find(fragment) != std::string::npos)
            return true;
    return false;
}

// Empties the list but leaves the capture and its quiet setting active.
void LogCapture::clear()
{
    std::lock_guard<std::mutex> g(captureLock);
    if (captured)
        captured->clear();
}
