// Logging: the station writes its messages to syslog and/or standard error, each
// message to the place it names. Tests capture both streams through LogCapture.
#pragma once
#include <syslog.h>

#include <string>
#include <vector>

// syslog(3) with the station's priority (LOG_ERR for errors, LOG_INFO for information);
// inside a simulated root also on standard error, ended by a newline.
void logSys(int priority, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// A diagnostic line on standard error, written exactly as formatted.
void logErr(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// While on, no message goes anywhere, not even to a capture: for fuzz targets, which
// drive the station's parsers millions of times.
void logSilence(bool on);

// While alive, every message is also recorded here (and still written out unless quiet).
// One capture at a time; it is safe to log from other threads meanwhile.
class LogCapture {
public:
    explicit LogCapture(bool quiet = true);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    struct Entry {
        bool syslog;   // true: syslog, false: standard error
        int priority;  // syslog priority, -1 for standard error
        std::string text;
    };
    std::vector<Entry> entries() const;
    std::string stderrText() const;                // all standard error output, concatenated
    std::vector<std::string> syslogLines() const;  // syslog messages in order
    bool contains(const std::string& fragment) const;
    void clear();
};
