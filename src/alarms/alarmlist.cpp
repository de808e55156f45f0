// The alarm list and its catalogue. Alarms are raised and cleared from half a dozen
// threads, so every change of the list and its count happens under the one list lock;
// the display and the remote side read copies taken under the same lock.
#include "alarms/alarms.h"

#include "core/setupblock.h"
#include "core/works.h"
#include "platform/log.h"

#include <cstring>

namespace {

// Code 25 reports a transceiver port that cannot be opened. Only the data link knows when
// that is over (its port opened, or its use mode left), so the resets that clear alarms
// wholesale leave it listed.
constexpr int kLinkCleared = ALARM_DATALINK_OPEN;

bool validCode(int code)
{
    return code >= 0 && code < kAlarmCodes;
}

void copyLine(char (&dst)[kAlarmLineLen + 1], const char* src)
{
    std::strncpy(dst, src ? src : "", kAlarmLineLen);
    dst[kAlarmLineLen] = '\0';
}

// Position of a listed code, or -1. Caller holds the lock.
int findLocked(const AlarmGroup& a, int code)
{
    for (int i = 0; i < a.alarmCount; ++i)
        if (a.alarmList[i] == code)
            return i;
    return -1;
}

// Removes the entry at position i, moving the later ones forward. Caller holds the lock.
void removeAtLocked(AlarmGroup& a, int i)
{
    for (int k = i; k + 1 < a.alarmCount; ++k)
        a.alarmList[k] = a.alarmList[k + 1];
    a.alarmList[a.alarmCount - 1] = 0;
    --a.alarmCount;
}

struct CatalogueRow {
    uint8_t level;
    const char* line1;
    const char* line2;
};

constexpr CatalogueRow kCatalogue[kAlarmCodes] = {
    {2, "1-High", "temperature"},
    {3, "HI SWR", "error"},
    {1, "1-High", "temperature"},
    {3, "PWR IN", "error"},
    {4, "Comm", "warn "},
    {4, "Remote warn", "Usb"},
    {4, "Audio", "not found"},
    {4, "VEK mode", "not activated"},
    {4, "VEK EXTIO", "warning"},
    {0, "Audio read", "warning"},
    {0, "Audio write", "warning"},
    {0, "Web socket", "warning"},
    {4, "Auto Tune", "timeout"},
    {4, "Auto Tune", "SWR warning"},
    {4, "Auto Tune", "VEK aborts"},
    {3, "Error", "---"},
    {4, "Micro Reset", "warning"},
    {4, "CMD not", "available"},
    {4, "Auto Tune", "Max SWR"},
    {6, "Band warn", "StBy"},
    {4, "Remote warn", "Cat"},
    {2, "2-High", "temperature"},
    {1, "2-High", "temperature"},
    {2, "2-Warning", "temperature"},
    {2, "2-Warning", "temperature"},
    {1, "Error Open", ""},  // line 2: the data link port, filled from the settings
    {1, "Error", "Soket Close"},
    {0, "1-Sensor", "temp fault"},
    {0, "2-Sensor", "temp fault"},
};

} // namespace

void initAlarmCatalogue(works* w)
{
    AlarmGroup& a = w->alarm;
    std::lock_guard<std::mutex> g(a.lock);
    for (int c = 0; c < kAlarmCodes; ++c) {
        a.alarmCatalogue[c].level = kCatalogue[c].level;
        copyLine(a.alarmCatalogue[c].line1, kCatalogue[c].line1);
        copyLine(a.alarmCatalogue[c].line2, kCatalogue[c].line2);
    }
    // "SerPort: " is a text run; take it only up to its NUL or its end.
    char port[kPortRunCells + 1]{};
    if (w->setup) {
        for (std::size_t i = 0; i < kPortRunCells; ++i) {
            char ch = setupCell(w->setup, CELL_SER_PORT + i);
            if (ch == '\0')
                break;
            port[i] = ch;
        }
    }
    copyLine(a.alarmCatalogue[kLinkCleared].line2, port);
}

void AddErrore(works* w, int code)
{
    AlarmGroup& a = w->alarm;
    if (a.alarmsMuted.load() & 1)
        return;
    if (!validCode(code))
        return;
    std::lock_guard<std::mutex> g(a.lock);
    if (findLocked(a, code) >= 0)
        return;
    a.alarmList[a.alarmCount++] = code;
    logErr("Add: N: %i err:%i\n", a.alarmCount, code);
    uint8_t level = a.alarmCatalogue[code].level;
    if ((level & ALARM_LEVEL_PROTECTION) && !(a.alarmFlags.load() & ALARM_FLAG_PROTECTION)) {
        uint8_t now = a.alarmFlags.fetch_or(ALARM_FLAG_PROTECTION) | ALARM_FLAG_PROTECTION;
        logErr(" -->set protezione 0x%x\n", now);
    }
    if ((level & ALARM_LEVEL_TEMPORARY) && !(a.alarmFlags.load() & ALARM_FLAG_TEMPORARY)) {
        uint8_t now = a.alarmFlags.fetch_or(ALARM_FLAG_TEMPORARY) | ALARM_FLAG_TEMPORARY;
        logErr(" -->tasto reset errore 0x%x\n", now);
    }
}

int ExistError(works* w, int code)
{
    std::lock_guard<std::mutex> g(w->alarm.lock);
    return findLocked(w->alarm, code) >= 0 ? 1 : 0;
}

int ExistAnError(works* w)
{
    std::lock_guard<std::mutex> g(w->alarm.lock);
    const AlarmGroup& a = w->alarm;
    for (int i = 0; i < a.alarmCount; ++i)
        if (a.alarmList[i] >= 0)
            return a.alarmList[i];
    return -1;
}

void DeleteErrore(works* w, int code)
{
    AlarmGroup& a = w->alarm;
    std::lock_guard<std::mutex> g(a.lock);
    int i = findLocked(a, code);
    if (i < 0)
        return;
    removeAtLocked(a, i);
    logErr("Del ERROR: N: %i err:%i\n", a.alarmCount, code);
}

namespace {
// Removes every listed code that `pick` selects, with one line per removal.
template <typename Pick>
void removeWhere(works* w, Pick pick)
{
    AlarmGroup& a = w->alarm;
    std::lock_guard<std::mutex> g(a.lock);
    int i = 0;
    while (i < a.alarmCount) {
        int code = a.alarmList[i];
        if (code != kLinkCleared && validCode(code) && pick(a.alarmCatalogue[code].level)) {
            logErr("Del temp err: %i (%i , %i)\n", code, i, a.alarmCount);
            removeAtLocked(a, i);
        } else {
            ++i;
        }
    }
}
} // namespace

void VerifyWarningTemporanei(works* w)
{
    removeWhere(w, [](uint8_t level) { return (level & ALARM_LEVEL_TEMPORARY) != 0; });
}

void VerifyWarningTemporaneiDopoResetBias(works* w)
{
    removeWhere(w, [](uint8_t) { return true; });
}

AlarmListCopy copyAlarmList(works* w)
{
    AlarmListCopy c{};
    std::lock_guard<std::mutex> g(w->alarm.lock);
    c.count = w->alarm.alarmCount;
    std::memcpy(c.codes, w->alarm.alarmList, sizeof c.codes);
    return c;
}

AlarmDescriptor copyAlarmDescriptor(works* w, int code)
{
    AlarmDescriptor d{};
    if (!validCode(code))
        return d;
    std::lock_guard<std::mutex> g(w->alarm.lock);
    d = w->alarm.alarmCatalogue[code];
    return d;
}

void setAlarmLine2(works* w, int code, const char* text)
{
    if (!validCode(code))
        return;
    std::lock_guard<std::mutex> g(w->alarm.lock);
    copyLine(w->alarm.alarmCatalogue[code].line2, text);
}
