// The command lines of the amplifier control port and their answers, in the two forms
// ampctld gives them: the default one (bare values, one a line, or "RPRT n" for a set
// command and for an error) and the extended one (the command echoed with its long name,
// "Key: value" records, "RPRT n" last), chosen by a punctuation character before the
// command. One table names every command the port knows.
#include "remote/ampctl.h"

#include "remote/hamlibline.h"

#include "alarms/alarms.h"
#include "core/queue.h"
#include "core/works.h"

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Hamlib's power states.
enum AmpPowerStat : int {
    POWER_OFF = 0,
    POWER_ON = 1,
    POWER_STANDBY = 2,
    POWER_OPERATE = 4,
    POWER_UNKNOWN = 8,
};

// Protocol version that "dump_state" reports, as ampctld does.
constexpr int kAmpctlProtocolVersion = 0;

struct Reply {
    int result = RPRT_OK;
    HamlibValues values;
};

struct Request {
    works* w;
    const AmpctlConfig& cfg;
    const AmpctlPeer& peer;
    std::vector<std::string> args;
};

bool setAllowed(const Request& rq)
{
    return rq.cfg.allowSet && (rq.peer.loopback || !isLoopbackAddress(rq.cfg.bind));
}

std::string fmt(const char* f, double v)
{
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

std::string watts(double v)
{
    return std::to_string(std::isfinite(v) ? std::lround(v) : 0L);
}

// The listed alarms whose catalogue level is (or is not) an error, as "line1 line2" texts
// joined by ", "; `none` when there are none.
std::string alarmTexts(works* w, bool errors, const char* none)
{
    AlarmListCopy list = copyAlarmList(w);
    std::string out;
    for (int i = 0; i < list.count; ++i) {
        AlarmDescriptor d = copyAlarmDescriptor(w, list.codes[i]);
        if (((d.level & ALARM_LEVEL_ERROR) != 0) != errors)
            continue;
        std::string text = std::string(d.line1) + " " + d.line2;
        while (!text.empty() && text.back() == ' ')
            text.pop_back();
        if (!out.empty())
            out += ", ";
        out += text;
    }
    return out.empty() ? none : out;
}

// An SWR below 1 does not exist: with nothing measured (no forward power) the answer is
// the 1.0 of a perfect match, as Hamlib's own servers give it.
std::string swrText(works* w)
{
    const double swr = w->meas.swr.load();
    return fmt("%f", w->meas.pwrFwd.load() > 0 && swr >= 1.0 ? swr : 1.0);
}

// Levels in the order "l ?" lists them, each with its reading. Hamlib's client knows
// only the listed ones; WARNING is answered for the programs that ask the port directly.
struct Level {
    const char* name;
    bool listed;
    std::string (*read)(works*);
};
const Level kLevels[] = {
    {"SWR", true, swrText},
    {"PWRINPUT", true, [](works* w) { return watts(w->meas.pwrIn.load()); }},
    {"PWRFORWARD", true, [](works* w) { return watts(w->meas.pwrFwd.load()); }},
    {"PWRREFLECTED", true, [](works* w) { return watts(w->meas.pwrRefl.load()); }},
    {"PWRPEAK", true, [](works* w) { return watts(w->meas.pwrFwdPeak.load()); }},
    {"FAULT", true, [](works* w) { return alarmTexts(w, true, "No Fault"); }},
    {"WARNING", false, [](works* w) { return alarmTexts(w, false, "No Warning"); }},
};

Reply getFreq(Request& rq)
{
    return {RPRT_OK, {{"Frequency(Hz)", std::to_string(rq.w->frequency.load())}}};
}

Reply getLevel(Request& rq)
{
    if (rq.args.empty())
        return {RPRT_EINVAL, {}};
    if (rq.args[0] == "?") {
        std::string names;
        for (const Level& l : kLevels)
            if (l.listed)
                names += std::string(l.name) + " ";
        return {RPRT_OK, {{"", names}}};
    }
    for (const Level& l : kLevels)
        if (rq.args[0] == l.name)
            return {RPRT_OK, {{"", l.read(rq.w)}}};
    return {RPRT_EINVAL, {}};
}

Reply getInfo(Request& rq)
{
    std::string info = std::string("hfamp ") + rq.w->id.swVersion;
    const std::string fw = rq.w->id.fwVersion.get();
    if (!fw.empty())
        info += ", controller " + fw;
    return {RPRT_OK, {{"Info", info}}};
}

Reply getPowerstat(Request& rq)
{
    int stat = POWER_UNKNOWN;
    if (rq.w->link.statusCount.load() > 0)
        stat = rq.w->meas.standby.load() ? POWER_STANDBY : POWER_OPERATE;
    return {RPRT_OK, {{"Power Status", std::to_string(stat)}}};
}

Reply setPowerstat(Request& rq)
{
    if (rq.args.empty())
        return {RPRT_EINVAL, {}};
    char* end = nullptr;
    long v = std::strtol(rq.args[0].c_str(), &end, 10);
    if (end == rq.args[0].c_str() || *end)
        return {RPRT_EINVAL, {}};
    int code;
    if (v == POWER_OFF || v == POWER_STANDBY)
        code = LIN_AB1;  // amplifier to standby: the drive passes through
    else if (v == POWER_ON || v == POWER_OPERATE)
        code = LIN_AB0;  // amplifier in line
    else
        return {RPRT_EINVAL, {}};
    if (!setAllowed(rq))
        return {RPRT_ESECURITY, {}};
    // An overheated amplifier stays in standby until it has cooled.
    if (code == LIN_AB0 && rq.w->thermal.standbyHold.load() != 0)
        return {RPRT_ERJCTED, {}};
    return {IncPNTIn_CMDLinear(code, rq.w) == 0 ? RPRT_OK : RPRT_ERJCTED, {}};
}

Reply dumpState(Request& rq)
{
    return {RPRT_OK, {{"ampctld Protocol Ver", std::to_string(kAmpctlProtocolVersion)},
                      {"Amplifier Model", "hfamp"}}};
}

Reply notAvailable(Request&)
{
    return {RPRT_ENAVAIL, {}};
}

enum Kind { GET, SET, QUIT };

struct Command {
    char shortName;        // 0: long name only
    const char* longName;
    Kind kind;
    Reply (*run)(Request&);
    int defaultValues;     // values printed in the default form (-1: all)
};

const Command kCommands[] = {
    {'f', "get_freq", GET, getFreq, -1},
    {'F', "set_freq", SET, notAvailable, -1},
    {'l', "get_level", GET, getLevel, -1},
    {'L', "set_level", SET, notAvailable, -1},
    {'_', "get_info", GET, getInfo, -1},
    {'R', "reset", SET, notAvailable, -1},
    {0, "get_powerstat", GET, getPowerstat, -1},
    {0, "set_powerstat", SET, setPowerstat, -1},
    // ampctld's default form gives the protocol version alone.
    {0, "dump_state", GET, dumpState, 1},
    {'1', "dump_caps", GET, notAvailable, -1},
    {'q', "quit", QUIT, nullptr, 0},
    {'Q', "quit", QUIT, nullptr, 0},
};

} // namespace

std::string ampctlAnswer(works* w, const AmpctlConfig& cfg, const AmpctlPeer& peer,
                         std::string_view line, bool* quit)
{
    *quit = false;
    const HamlibLine l = parseHamlibLine(line);
    if (l.empty)
        return {};
    const Command* cmd = findHamlibCommand(kCommands, l);
    if (!cmd)
        return hamlibRprt(RPRT_ENIMPL);
    if (cmd->kind == QUIT) {
        *quit = true;
        return {};
    }

    Request rq{w, cfg, peer, hamlibWords(l.rest)};
    Reply r = cmd->run(rq);

    if (l.extended)
        return hamlibExtendedAnswer(cmd->longName, rq.args, l.sep, r.result, r.values);
    if (cmd->kind == SET || r.result != RPRT_OK)
        return hamlibRprt(r.result);
    std::string out;
    int n = 0;
    for (const auto& kv : r.values) {
        if (cmd->defaultValues >= 0 && n++ >= cmd->defaultValues)
            break;
        out += kv.second + "\n";
    }
    return out;
}
