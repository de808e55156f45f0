// Test helpers on a record: a new one with the alarm catalogue loaded, what the amplifier
// link's command ring and the alarm list hold, the link's port replaced by a pipe whose
// other end the test reads, and a fixture record for the reply decoder.
#pragma once
#include "alarms/alarms.h"
#include "core/works.h"
#include "linear/crc.h"
#include "linear/decode.h"
#include "linear/link.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

inline std::unique_ptr<works> recordWithAlarms()
{
    auto w = std::make_unique<works>();
    initAlarmCatalogue(w.get());
    return w;
}

// Takes every code queued for the amplifier link off the ring, oldest first.
inline std::vector<int> drainQueue(works* w)
{
    std::vector<int> out;
    int rd = w->link.cmdQueueRd.load();
    while (rd != w->link.cmdQueueWr.load()) {
        out.push_back(w->link.cmdQueue[rd].exchange(0));
        rd = (rd + 1) % kCmdQueueSlots;
    }
    w->link.cmdQueueRd.store(rd);
    return out;
}

// The codes of the alarm list, in list order.
inline std::vector<int> listed(works* w)
{
    AlarmListCopy c = copyAlarmList(w);
    return std::vector<int>(c.codes, c.codes + c.count);
}

// A command text as the station frames it: its CRC in two lower-case hex digits first.
inline std::string framedCommand(const std::string& text)
{
    char crc[3];
    std::snprintf(crc, sizeof crc, "%02x", Sys_Crc8Calculation(text.data(), static_cast<int>(text.size())));
    return crc + text;
}

// The link's port replaced by a non-blocking pipe, with the link's pauses off while it is
// attached.
struct LinkPipe {
    int rd = -1;
    works* w = nullptr;

    // false when no pipe could be made.
    bool attach(works* rec)
    {
        w = rec;
        linPausesOff.store(true);
        int p[2];
        if (pipe2(p, O_NONBLOCK) != 0)
            return false;
        rd = p[0];
        w->link.linFD.store(p[1]);
        return true;
    }
    void detach()
    {
        ::close(rd);
        ::close(w->link.linFD.load());
        linPausesOff.store(false);
    }
    // Everything the link wrote since the last look.
    std::string wire()
    {
        std::string s;
        char buf[512];
        ssize_t n;
        while ((n = ::read(rd, buf, sizeof buf)) > 0)
            s.append(buf, static_cast<size_t>(n));
        return s;
    }
};

// A record for the reply decoder: the alarm catalogue, the link's pauses off, readings at
// face value and the station's default set points (a 25 degree board is no temperature
// alarm). Fixtures add their own state in their SetUp after this one's.
struct DecoderRecord : ::testing::Test {
    std::unique_ptr<works> w = std::make_unique<works>();
    LogCapture cap;
    void SetUp() override
    {
        linPausesOff.store(true);
        initAlarmCatalogue(w.get());
        w->link.powerMultiplier.store(1.0);
        w->cfg.alarmSetP1.store(60);
        w->cfg.alarmSetP2.store(80);
    }
    void TearDown() override { linPausesOff.store(false); }
    // A reply text as the link hands it over, its two CRC characters counted.
    void decode(const std::string& text)
    {
        handleLinearReply(w.get(), text.c_str(), static_cast<int>(text.size()) + 2);
    }
};
