// The command lines of the radio control port and their answers, in the two forms
// rigctld gives them: the default one (bare values, one a line, or "RPRT n" for a set
// command and for an error) and the extended one (the command echoed with its long name,
// "Key: value" records, "RPRT n" last), chosen by a punctuation character before the
// command. One table names every command the port knows; the radio behind it is the one
// of the current use mode.
#include "remote/rigctl.h"

#include "alarms/alarms.h"
#include "core/works.h"
#include "links/catradio.h"
#include "links/trxparams.h"
#include "remote/catbridge.h"
#include "remote/hamlibline.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Besides Hamlib's results (RPRT_ERJCTED here: the amplifier is held in standby, a tune
// runs, the queue is full; RPRT_ENAVAIL: not available with the radio of this use mode).
constexpr int kWaiting = 1;  // not a result: the answer waits on the radio

// Hamlib's mode bits, as dump_state lists them.
enum RigMode : unsigned {
    RIG_AM = 0x1, RIG_CW = 0x2, RIG_USB = 0x4, RIG_LSB = 0x8, RIG_RTTY = 0x10, RIG_FM = 0x20,
    RIG_WFM = 0x40, RIG_CWR = 0x80, RIG_RTTYR = 0x100, RIG_PKTLSB = 0x400, RIG_PKTUSB = 0x800,
    RIG_PKTFM = 0x1000,
};
constexpr unsigned kRigModes = RIG_AM | RIG_CW | RIG_USB | RIG_LSB | RIG_RTTY | RIG_FM | RIG_CWR | RIG_RTTYR |
                               RIG_PKTLSB | RIG_PKTUSB | RIG_PKTFM;
constexpr unsigned kRigLevelStrength = 0x40000000;   // the only level the port reads

// The band the station works on: what the port offers to tune and to transmit on.
constexpr double kLowestHz = 1800000.0, kHighestHz = 54000000.0;

constexpr int kProtocolVersion = 1;
constexpr int kModelDummy = 1, kModelFt817 = 1020;   // Hamlib's numbers of the radio behind

// Every mode name the port speaks, with the FT-817's mode byte it sets (-1: none) and the
// passband it reports. The digital modes are the FT-817's DIG mode, whose sub-mode the
// radio's menu chooses.
struct ModeRow {
    const char* name;
    unsigned bit;
    int ft817;
    int passband;
};
const ModeRow kModes[] = {
    {"LSB", RIG_LSB, FT817_MODE_LSB, 2200},   {"USB", RIG_USB, FT817_MODE_USB, 2200},
    {"CW", RIG_CW, FT817_MODE_CW, 2200},      {"CWR", RIG_CWR, FT817_MODE_CWR, 2200},
    {"AM", RIG_AM, FT817_MODE_AM, 6000},      {"FM", RIG_FM, FT817_MODE_FM, 9000},
    {"WFM", RIG_WFM, -1, 15000},              {"RTTY", RIG_RTTY, FT817_MODE_DIG, 2200},
    {"RTTYR", RIG_RTTYR, FT817_MODE_DIG, 2200}, {"PKTLSB", RIG_PKTLSB, FT817_MODE_DIG, 2200},
    {"PKTUSB", RIG_PKTUSB, FT817_MODE_DIG, 2200}, {"PKTFM", RIG_PKTFM, FT817_MODE_PKT, 9000},
};

const ModeRow* modeByName(const std::string& name)
{
    for (const ModeRow& m : kModes)
        if (name == m.name)
            return &m;
    return nullptr;
}

// The mode the FT-817 reports, as Hamlib names it; null for a byte it does not know.
const ModeRow* ft817Mode(int code, int dig)
{
    const char* name = nullptr;
    switch (code) {
    case FT817_MODE_LSB: name = "LSB"; break;
    case FT817_MODE_USB: name = "USB"; break;
    case FT817_MODE_CW: name = "CW"; break;
    case FT817_MODE_CWR: name = "CWR"; break;
    case FT817_MODE_AM: name = "AM"; break;
    case FT817_MODE_WFM: name = "WFM"; break;
    case FT817_MODE_FM: name = "FM"; break;
    case FT817_MODE_PKT: name = "PKTFM"; break;
    case FT817_MODE_DIG:
        // The radio's RTTY runs on the lower sideband.
        name = dig == FT817_DIG_RTTY ? "RTTYR"
             : (dig == FT817_DIG_PSK31_L || dig == FT817_DIG_USER_L) ? "PKTLSB" : "PKTUSB";
        break;
    default: break;
    }
    return name ? modeByName(name) : nullptr;
}

struct Reply {
    int result = RPRT_OK;
    HamlibValues values;
    bool raw = false;   // the values are lines of their own, in both forms (dump_state)
};

struct Request {
    works* w;
    const RigctlConfig& cfg;
    const RigctlPeer& peer;
    RigctlSession& s;
    std::vector<std::string> args;
};

int useMode(const Request& rq)
{
    return rq.w->station.modeWorkIdx.load();
}

bool ft817(const Request& rq)
{
    return useMode(rq) == USE_MODE_FT817;
}

bool peerMay(const Request& rq, bool permitted)
{
    return permitted && (rq.peer.loopback || !isLoopbackAddress(rq.cfg.bind));
}

bool parseInt(const std::string& s, long& v)
{
    char* end = nullptr;
    v = std::strtol(s.c_str(), &end, 10);
    return !s.empty() && *end == 0;
}

// VFO names: 0 A, 1 B, 2 the current one; -1 for a VFO the radios here do not have.
int parseVfo(const std::string& s)
{
    if (s == "VFOA" || s == "Main" || s == "MainA")
        return 0;
    if (s == "VFOB" || s == "Sub" || s == "SubA")
        return 1;
    if (s == "currVFO")
        return 2;
    return -1;
}

TrxParams params(works* w)
{
    TrxParams p{};
    getParameters(&p, w);
    return p;
}

int vfoB(const Request& rq)
{
    if (ft817(rq))
        return rq.w->trx.catVfoB.load() == 1 ? 1 : 0;
    if (useMode(rq) == USE_MODE_VEK)
        return params(rq.w).selB == 1 ? 1 : 0;
    return 0;
}

const char* vfoName(int b)
{
    return b ? "VFOB" : "VFOA";
}

// A set command handed to the FT-817 link: posted on the first look, answered once the
// radio acknowledged it and the next poll showed its effect.
Reply radioSet(Request& rq, int kind, int32_t value)
{
    RigctlSession& s = rq.s;
    if (s.ticket == 0) {
        if (rq.w->trx.catSerFD.load() < 0)
            return {RPRT_ETIMEOUT, {}};
        s.ticket = CatSetPost(rq.w, kind, value);
        if (s.ticket == 0)
            return {RPRT_ERJCTED, {}};
        s.posted = clk::now();
        return {kWaiting, {}};
    }
    const int r = catSetAnswer(rq.w, s.ticket);
    if (r == CAT_SET_PENDING && clk::msSince(s.posted) < kRigctlSetWaitMs)
        return {kWaiting, {}};
    s.ticket = 0;
    return {r == CAT_SET_DONE ? RPRT_OK : RPRT_ETIMEOUT, {}};
}

// ---- get commands ----

Reply getFreq(Request& rq)
{
    int32_t hz;
    switch (useMode(rq)) {
    case USE_MODE_FT817: hz = rq.w->trx.catFrequency.load(); break;
    case USE_MODE_VEK: hz = params(rq.w).curFreq; break;
    default: hz = rq.w->frequency.load(); break;
    }
    return {RPRT_OK, {{"Frequency", std::to_string(hz)}}};
}

Reply getMode(Request& rq)
{
    if (!ft817(rq))
        return {RPRT_ENAVAIL, {}};
    const ModeRow* m = ft817Mode(rq.w->trx.catMode.load(), rq.w->trx.catDigMode.load());
    if (!m)
        return {RPRT_ENAVAIL, {}};
    return {RPRT_OK, {{"Mode", m->name}, {"Passband", std::to_string(m->passband)}}};
}

Reply getVfo(Request& rq)
{
    return {RPRT_OK, {{"VFO", vfoName(vfoB(rq))}}};
}

Reply getPtt(Request& rq)
{
    int tx;
    switch (useMode(rq)) {
    case USE_MODE_FT817: tx = rq.w->trx.catTx.load() == 1 ? 1 : 0; break;
    case USE_MODE_VEK: tx = params(rq.w).b0Bit6 == 1 ? 1 : 0; break;
    default: return {RPRT_ENAVAIL, {}};
    }
    return {RPRT_OK, {{"PTT", std::to_string(tx)}}};
}

Reply getSplit(Request& rq)
{
    const int b = vfoB(rq);
    const int split = ft817(rq) && rq.w->trx.catSplit.load() == 1 ? 1 : 0;
    return {RPRT_OK, {{"Split", std::to_string(split)}, {"TX VFO", vfoName(split ? !b : b)}}};
}

// The FT-817's S-meter steps, as dB over S9: six dB an S unit up to S9, then ten a step.
int strengthDb(int raw)
{
    return raw <= 9 ? (raw - 9) * 6 : (raw - 9) * 10;
}

Reply getLevel(Request& rq)
{
    if (rq.args.empty())
        return {RPRT_EINVAL, {}};
    if (rq.args[0] == "?")
        return {RPRT_OK, {{"", "STRENGTH "}}};
    if (rq.args[0] != "STRENGTH")
        return {RPRT_EINVAL, {}};
    const int raw = rq.w->trx.catSMeter.load();
    if (!ft817(rq) || raw < 0)
        return {RPRT_ENAVAIL, {}};
    return {RPRT_OK, {{"", std::to_string(strengthDb(raw))}}};
}

Reply getPowerstat(Request& rq)
{
    // Hamlib's power states: 0 off, 1 on. A radio that stopped answering counts as off.
    int on = 1;
    if (ft817(rq))
        on = rq.w->trx.catSilent.load() ? 0 : 1;
    else if (useMode(rq) == USE_MODE_VEK)
        on = rq.w->trx.paramsSeen.load() ? 1 : 0;
    return {RPRT_OK, {{"Power Status", std::to_string(on)}}};
}

Reply getLockMode(Request&)
{
    return {RPRT_OK, {{"Locked", "0"}}};
}

Reply chkVfo(Request&)
{
    return {RPRT_OK, {{"ChkVFO", "0"}}};
}

// What a network client learns of the radio at open: ranges, modes, steps, filters,
// what it may ask for, and the protocol's closing "done".
Reply dumpState(Request& rq)
{
    char b[160];
    std::vector<std::string> lines;
    auto add = [&](const char* f, auto... v) {
        std::snprintf(b, sizeof b, f, v...);
        lines.emplace_back(b);
    };
    add("%d", kProtocolVersion);
    add("%d", ft817(rq) ? kModelFt817 : kModelDummy);
    add("0");
    add("%f %f 0x%x -1 -1 0x3 0x0", kLowestHz, kHighestHz, kRigModes);   // receive
    add("0 0 0 0 0 0 0");
    add("%f %f 0x%x 500 5000 0x3 0x0", kLowestHz, kHighestHz, kRigModes); // transmit, mW
    add("0 0 0 0 0 0 0");
    add("0x%x 10", kRigModes);                                           // 10 Hz steps
    add("0 0");
    add("0x%x 2200", kRigModes & ~(RIG_AM | RIG_FM | RIG_PKTFM));       // filters
    add("0x%x 6000", unsigned{RIG_AM});
    add("0x%x 9000", RIG_FM | RIG_PKTFM);
    add("0 0");
    add("0");   // RIT
    add("0");   // XIT
    add("0");   // IF shift
    add("0");   // announcements
    add("");    // pre-amplifiers
    add("");    // attenuators
    add("0x0"); // functions read
    add("0x0"); // functions set
    add("0x%x", kRigLevelStrength);
    add("0x0"); // levels set
    add("0x0"); // parameters read
    add("0x0"); // parameters set
    add("vfo_ops=0x0");
    add("ptt_type=0x%x", ft817(rq) ? 1 : 0);
    add("targetable_vfo=0x0");
    add("has_set_vfo=%d", ft817(rq) ? 1 : 0);
    add("has_get_vfo=1");
    add("has_set_freq=%d", useMode(rq) == USE_MODE_GENERIC ? 0 : 1);
    add("has_get_freq=1");
    add("has_set_conf=0");
    add("has_get_conf=0");
    add("has_power2mW=0");
    add("has_mW2power=0");
    add("timeout=%d", kRigctlSetWaitMs);
    add("rig_model=%d", ft817(rq) ? kModelFt817 : kModelDummy);
    add("rigctld_version=hfamp %s", rq.w->id.swVersion);
    add("done");
    Reply r{RPRT_OK, {}, true};
    for (std::string& l : lines)
        r.values.emplace_back("", std::move(l));
    return r;
}

// ---- set commands ----

Reply setFreq(Request& rq)
{
    if (rq.args.empty())
        return {RPRT_EINVAL, {}};
    char* end = nullptr;
    const double hz = std::strtod(rq.args[0].c_str(), &end);
    if (end == rq.args[0].c_str() || *end || !std::isfinite(hz) || hz < kLowestHz || hz > kHighestHz)
        return {RPRT_EINVAL, {}};
    if (!peerMay(rq, rq.cfg.allowSet))
        return {RPRT_ESECURITY, {}};
    const int32_t value = static_cast<int32_t>(std::lround(hz));
    if (ft817(rq))
        return radioSet(rq, CAT_SET_FREQ, value);
    if (useMode(rq) == USE_MODE_VEK) {
        // The transceiver's text CAT port takes VFO A's frequency in eleven digits.
        char cmd[24];
        const int n = std::snprintf(cmd, sizeof cmd, "FA%011d;", value);
        if (!writeCatBridgePort(rq.w, reinterpret_cast<const uint8_t*>(cmd), static_cast<size_t>(n)))
            return {RPRT_ENAVAIL, {}};
        return {RPRT_OK, {}};
    }
    return {RPRT_ENAVAIL, {}};
}

Reply setMode(Request& rq)
{
    long passband = 0;
    if (rq.args.size() < 2 || !parseInt(rq.args[1], passband))
        return {RPRT_EINVAL, {}};
    const ModeRow* m = modeByName(rq.args[0]);
    // WFM the radio receives, but cannot be set to by command.
    if (!m || m->ft817 < 0)
        return {RPRT_EINVAL, {}};
    if (!peerMay(rq, rq.cfg.allowSet))
        return {RPRT_ESECURITY, {}};
    if (!ft817(rq))
        return {RPRT_ENAVAIL, {}};
    return radioSet(rq, CAT_SET_MODE, m->ft817);
}

Reply setVfo(Request& rq)
{
    const int v = rq.args.empty() ? -1 : parseVfo(rq.args[0]);
    if (v < 0)
        return {RPRT_EINVAL, {}};
    if (!peerMay(rq, rq.cfg.allowSet))
        return {RPRT_ESECURITY, {}};
    if (!ft817(rq))
        return {RPRT_ENAVAIL, {}};
    if (v == 2)
        return {RPRT_OK, {}};
    return radioSet(rq, CAT_SET_VFO, v);
}

Reply setSplit(Request& rq)
{
    long split = 0;
    if (rq.args.size() < 2 || !parseInt(rq.args[0], split) || (split != 0 && split != 1) || parseVfo(rq.args[1]) < 0)
        return {RPRT_EINVAL, {}};
    if (!peerMay(rq, rq.cfg.allowSet))
        return {RPRT_ESECURITY, {}};
    if (!ft817(rq))
        return {RPRT_ENAVAIL, {}};
    return radioSet(rq, CAT_SET_SPLIT, static_cast<int32_t>(split));
}

// Alarms during which the amplifier is held in standby: the protection alarms and the
// two over-temperature alarms. Keying the transmitter then would drive a stage that
// protects itself.
bool amplifierHeld(works* w)
{
    AlarmListCopy list = copyAlarmList(w);
    for (int i = 0; i < list.count; ++i) {
        const int code = list.codes[i];
        if (code == ALARM_TEMP1_HIGH || code == ALARM_TEMP2_HIGH ||
            (copyAlarmDescriptor(w, code).level & ALARM_LEVEL_PROTECTION) != 0)
            return true;
    }
    return false;
}

Reply setPtt(Request& rq)
{
    long v = 0;
    // 1 keys the transmitter, 2 and 3 key it for the microphone or data input.
    if (rq.args.empty() || !parseInt(rq.args[0], v) || v < 0 || v > 3)
        return {RPRT_EINVAL, {}};
    const bool on = v != 0;
    // Releasing is what a logger does on its way out: allowed with either permission.
    if (!peerMay(rq, on ? rq.cfg.allowPtt : (rq.cfg.allowPtt || rq.cfg.allowSet)))
        return {RPRT_ESECURITY, {}};
    if (!ft817(rq))
        return {RPRT_ENAVAIL, {}};
    if (on && rq.s.ticket == 0 && (amplifierHeld(rq.w) || rq.w->tuner.autoTuneRunning.load() != 0))
        return {RPRT_ERJCTED, {}};
    Reply r = radioSet(rq, CAT_SET_PTT, on ? 1 : 0);
    // A key-down counts from the moment it is handed to the link: a client that goes
    // while it is on its way, or that the radio never acknowledged, may have keyed the
    // radio all the same, and is released either way.
    if (on && r.result == kWaiting)
        rq.s.keyed = true;
    else if (!on && r.result == RPRT_OK)
        rq.s.keyed = false;
    return r;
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
};

const Command kCommands[] = {
    {'f', "get_freq", GET, getFreq},
    {'F', "set_freq", SET, setFreq},
    {'m', "get_mode", GET, getMode},
    {'M', "set_mode", SET, setMode},
    {'v', "get_vfo", GET, getVfo},
    {'V', "set_vfo", SET, setVfo},
    {'t', "get_ptt", GET, getPtt},
    {'T', "set_ptt", SET, setPtt},
    {'s', "get_split_vfo", GET, getSplit},
    {'S', "set_split_vfo", SET, setSplit},
    {'l', "get_level", GET, getLevel},
    {'L', "set_level", SET, notAvailable},
    {0, "get_powerstat", GET, getPowerstat},
    {0, "set_powerstat", SET, notAvailable},
    {0, "get_lock_mode", GET, getLockMode},
    {0, "chk_vfo", GET, chkVfo},
    {0, "dump_state", GET, dumpState},
    {'1', "dump_caps", GET, notAvailable},
    {'q', "quit", QUIT, nullptr},
    {'Q', "quit", QUIT, nullptr},
};

} // namespace

bool rigctlAnswer(works* w, const RigctlConfig& cfg, const RigctlPeer& peer, RigctlSession& s,
                  std::string_view line, std::string& out, bool* quit)
{
    *quit = false;
    out.clear();
    const HamlibLine l = parseHamlibLine(line);
    if (l.empty)
        return true;
    const Command* cmd = findHamlibCommand(kCommands, l);
    if (!cmd) {
        out = hamlibRprt(RPRT_ENIMPL);
        return true;
    }
    if (cmd->kind == QUIT) {
        *quit = true;
        out = hamlibRprt(RPRT_OK);
        return true;
    }

    Request rq{w, cfg, peer, s, hamlibWords(l.rest)};
    Reply r = cmd->run(rq);
    if (r.result == kWaiting)
        return false;

    const bool chk = cmd->run == chkVfo;
    if (r.raw) {
        // dump_state: its lines as they are; the extended form adds the echo and the result.
        if (l.extended)
            out += std::string(cmd->longName) + ":\n";
        for (const auto& kv : r.values)
            out += kv.second + "\n";
        if (l.extended)
            out += hamlibRprt(r.result);
        return true;
    }
    if (l.extended) {
        if (chk) {
            // rigctld answers the extended chk_vfo with its record alone.
            out = r.values[0].first + ": " + r.values[0].second + "\n";
            return true;
        }
        out = hamlibExtendedAnswer(cmd->longName, rq.args, l.sep, r.result, r.values);
        return true;
    }
    if (cmd->kind == SET || r.result != RPRT_OK) {
        out = hamlibRprt(r.result);
        return true;
    }
    for (const auto& kv : r.values)
        out += kv.second + "\n";
    // rigctld follows the lock mode with a result line of its own.
    if (cmd->run == getLockMode)
        out += hamlibRprt(RPRT_OK);
    return true;
}

void rigctlClientGone(works* w, RigctlSession& s)
{
    if (!s.keyed)
        return;
    // A logger that crashed or lost its connection must never leave the radio
    // transmitting: the release goes to the link whatever the client's permissions.
    s.keyed = false;
    if (CatSetPost(w, CAT_SET_PTT, 0) == 0) {
        // The queue is full of other clients' commands: the release goes first.
        catSetDropAll(w, CAT_SET_NO_ANSWER);
        CatSetPost(w, CAT_SET_PTT, 0);
    }
}
