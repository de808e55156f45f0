// The amplifier controller's stream: the link's own send path writes each command into a
// pipe (so the dump shows what the station would send at that point), the peer's bytes go
// through the link's frame assembly, CRC check and reply handling, and each frame's line
// says what changed in the record: readings, reported state, alarms, queued commands and
// the command the link chooses next. "@ MS" lets the clock run, which is how a silent
// controller's reply time-out comes about.
#include "log.h"
#include "snapshot.h"

#include "alarms/alarms.h"
#include "atu/tunectl.h"
#include "atu/tuneword.h"
#include "core/queue.h"
#include "core/settings.h"
#include "core/works.h"
#include "linear/commands.h"
#include "linear/link.h"
#include "platform/root.h"
#include "station/calibration.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace {

std::string codeText(int code)
{
    switch (code) {
    case LIN_WAIT: return "wait";
    case LIN_DECODE: return "decode";
    case LIN_UPDATE: return "update";
    default: break;
    }
    const LinCommand* c = linCommandFor(code);
    if (!c)
        return "code " + std::to_string(code);
    // The fixed part of its text: "TS%04d..." is TS, "CPFFFF;" is CPFFFF.
    std::string t = c->format;
    t = t.substr(0, t.find_first_of("%;"));
    return t;
}

bool isCommand(int state)
{
    return state != LIN_WAIT && state != LIN_DECODE && state != LIN_UPDATE;
}

std::string alarmsText(works* w)
{
    AlarmListCopy a = copyAlarmList(w);
    std::string out = "[";
    for (int i = 0; i < a.count; ++i)
        out += (i ? " " : "") + std::to_string(a.codes[i]);
    return out + "]";
}

// The codes appended to the ring since the last call.
std::string queuedText(works* w, int& seenWr)
{
    std::string out;
    for (int i = seenWr; i != w->link.cmdQueueWr.load(); i = (i + 1) % kCmdQueueSlots)
        out += (out.empty() ? "" : " ") + codeText(w->link.cmdQueue[i].load());
    seenWr = w->link.cmdQueueWr.load();
    return out;
}

Snapshot ampFields()
{
    Snapshot s;
    s.add("in", [](works* w) { return fmt("%.1fW", w->meas.pwrIn.load()); });
    s.add("fwd", [](works* w) { return fmt("%.1fW", w->meas.pwrFwd.load()); });
    s.add("refl", [](works* w) { return fmt("%.1fW", w->meas.pwrRefl.load()); });
    s.add("peak", [](works* w) { return fmt("%.1fW", w->meas.pwrFwdPeak.load()); });
    s.add("swr", [](works* w) { return fmt("%.2f", w->meas.swr.load()); });
    s.add("raw", [](works* w) {
        return std::to_string(w->meas.rawIn.load()) + "/" + std::to_string(w->meas.rawFwd.load()) + "/" +
               std::to_string(w->meas.rawRefl.load()) + "/" + std::to_string(w->meas.rawCurrent.load());
    });
    s.add("board", [](works* w) { return fmt("%.1fC", w->meas.tempBoard.load()); });
    s.add("heatsink", [](works* w) { return fmt("%.1fC", w->meas.tempHeatsink.load()); });
    s.add("status", [](works* w) {
        return fmti("%lx", w->meas.ampStatus1.load()) + "/" + fmti("%lx", w->meas.ampStatus2.load());
    });
    s.add("faults", [](works* w) { return fmti("%02lx", w->meas.ampFaults.load()); });
    s.add("standby", [](works* w) { return std::to_string(w->meas.standby.load()); });
    s.add("att", [](works* w) { return std::to_string(w->meas.attReported.load()); });
    s.add("port", [](works* w) { return std::to_string(w->meas.antennaPort.load()); });
    s.add("freq", [](works* w) { return std::to_string(w->meas.measuredFreq.load()); });
    s.add("fw", [](works* w) { return std::string(w->id.fwVersion.get()); });
    s.add("variant", [](works* w) { return std::to_string(w->id.hwVariant.load()); });
    s.add("region", [](works* w) { return std::to_string(w->id.regionCode.load()); });
    s.add("fan", [](works* w) { return std::to_string(w->thermal.fanPercent.load()); });
    s.add("thresholds", [](works* w) {
        return std::to_string(w->link.tsThresholds[0].load()) + "/" + std::to_string(w->link.tsThresholds[1].load()) +
               "/" + std::to_string(w->link.tsThresholds[2].load()) + "/" + std::to_string(w->link.tsThresholds[3].load());
    });
    s.add("multiplier", [](works* w) { return fmt("%.3f", w->link.powerMultiplier.load()); });
    s.add("reset", [](works* w) { return std::to_string(w->link.microResetFlags.load()); });
    s.add("muted", [](works* w) { return std::to_string(w->alarm.alarmsMuted.load()); });
    s.add("alarms", alarmsText);
    s.add("retries", [](works* w) {
        return std::to_string(w->link.retryTotal.load()) + "/" + std::to_string(w->link.retryStops.load());
    });
    return s;
}

std::string drain(int fd)
{
    std::string out;
    char b[512];
    ssize_t n;
    while ((n = read(fd, b, sizeof b)) > 0)
        out.append(b, static_cast<size_t>(n));
    return out;
}

} // namespace

std::vector<std::string> replayAmp(const ReplayLog& log)
{
    std::vector<std::string> out;
    static Kovasetup setup{};
    auto w = std::make_unique<works>();
    w->setup = &setup;
    layReplayFiles(log);
    readSetup(w.get());
    initAlarmCatalogue(w.get());
    ReadConfigFile(w.get());
    // The record as the station's start-up leaves it for the link: the controller's start-up
    // commands queued, the link about to poll.
    InitMicroCmd(w.get());
    linPausesOff.store(true);
    int pipeFd[2];
    if (pipe2(pipeFd, O_NONBLOCK | O_CLOEXEC) != 0)
        return {"error: no pipe"};
    w->link.linFD.store(pipeFd[1]);
    w->link.linearProcessStatus.store(LIN_ST);

    Snapshot snap = ampFields();
    int seenWr = 0;
    auto changes = [&]() {
        std::string ch = snap.changes(w.get());
        const std::string q = queuedText(w.get(), seenWr);
        if (!q.empty())
            ch += (ch.empty() ? "" : " ") + std::string("queued=[") + q + "]";
        return ch;
    };
    out.push_back("start " + changes());
    LinFrame frame;
    long waitedMs = 0;

    // The log's sends drive the replay: where the link chooses the same command, its own
    // send path writes it; where it chooses another (a command another thread of the station
    // queued, which the replay does not run), the log's command is taken as sent and the
    // link's choice is shown beside it.
    auto send = [&](const ReplayLine& logged) {
        // A frequency command tells the frequency band following had: the record takes
        // it, as the loop had stored it before the command was queued.
        if (logged.bytes.size() > 4 && logged.bytes.compare(2, 2, "FA") == 0)
            w->frequency.store(static_cast<int32_t>(std::strtol(logged.bytes.c_str() + 4, nullptr, 10)));
        const int state = w->link.linearProcessStatus.load();
        std::string line;
        std::string sent;
        bool own = false;
        if (isCommand(state)) {
            // Try the link's choice; a different text is taken back.
            sendLinearCmd(w.get(), state);
            sent = drain(pipeFd[0]);
            own = sent == logged.bytes;
        }
        if (own) {
            line = "> " + escapeBytes(sent);
        } else {
            const std::string& b = logged.bytes;
            const char c0 = b.size() > 2 ? b[2] : 0, c1 = b.size() > 3 ? b[3] : 0;
            const LinCommand* row = linCommandForReply(c0, c1);
            LastCmdSent(w.get(), c0, c1, row ? row->code : LIN_ST);
            // A tune word another thread set (a recall from the tuner memory, the operator's
            // steps) is the tuner's setting from here on.
            if (b.size() >= 13 && b.compare(2, 3, "MT1") == 0) {
                const uint32_t word = static_cast<uint32_t>(std::strtoul(b.substr(5, 8).c_str(), nullptr, 16));
                w->tuner.tuneWord.store(word);
                w->tuner.indIdx.store(DecodeInduttanzaFromTuneval(word));
                w->tuner.capIdx.store(DecodeCapacitaFromTuneval(word));
            }
            w->link.linearProcessStatus.store(LIN_WAIT);
            line = "> " + escapeBytes(b) + "  (the link chose " +
                   (isCommand(state) ? escapeBytes(sent) : std::string("to wait")) + ")";
        }
        const std::string ch = changes();
        if (!ch.empty())
            line += "  " + ch;
        out.push_back(line);
        frame.CounterLinear = 0;
        waitedMs = 0;
    };

    for (const ReplayLine& l : log.lines) {
        if (l.dir == '>') {
            send(l);
            continue;
        }
        if (l.dir == '=') {
            // The operator's TUNE C or TUNE F, where the capture saw its first command.
            if (l.bytes == "tune complete" || l.bytes == "tune fine") {
                w->tuner.fineTune.store(l.bytes == "tune fine" ? 1 : 0);
                StartAutotune(w.get());
            }
            out.push_back("= " + l.bytes + "  " + changes());
            continue;
        }
        if (l.dir == '@') {
            waitedMs += l.ms;
            std::string line = "@ " + std::to_string(l.ms);
            if (w->link.linearProcessStatus.load() == LIN_WAIT && waitedMs >= kLinReplyTimeoutMs) {
                frame.CounterLinear = 0;
                GestRetrayCMD(w.get());
                waitedMs = 0;
                line += " reply time-out, next " + codeText(w->link.linearProcessStatus.load());
            }
            const std::string ch = changes();
            if (!ch.empty())
                line += "  " + ch;
            out.push_back(line);
            continue;
        }
        std::string pending;
        for (char c : l.bytes) {
            pending += c;
            if (!linFrameAdd(frame, c))
                continue;
            std::string line = "< " + escapeBytes(pending);
            pending.clear();
            if (linFrameCheck(frame) == 0)
                line += " bad-crc";
            w->link.linearProcessStatus.store(LIN_DECODE);
            linFrameDecode(w.get(), frame);
            line += " -> " + codeText(w->link.linearProcessStatus.load());
            const std::string ch = changes();
            if (!ch.empty())
                line += "  " + ch;
            out.push_back(line);
        }
        if (!pending.empty())
            out.push_back("< " + escapeBytes(pending) + "  (no frame end yet)");
    }
    close(pipeFd[0]);
    close(pipeFd[1]);
    w->link.linFD.store(-1);
    return out;
}
