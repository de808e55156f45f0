// The amplifier controller's command table and the command sequences other subsystems
// queue. Every command code has one row: the link sends from it (sendLinearCmd) and
// the reply decoder takes the row's handler by the letters the reply starts with.
#include "linear/commands.h"

#include "atu/memory.h"
#include "core/works.h"
#include "platform/log.h"
#include "station/calibration.h"

#include <cstdio>
#include <cstring>

namespace {

void antennaText(works* w, int, const char* f, LinCommandText& o)
{
    std::snprintf(o.text, sizeof o.text, f, w->cfg.antennaIdx.load() + 1);
}

void frequencyText(works* w, int, const char* f, LinCommandText& o)
{
    const int32_t hz = w->frequency.load();
    std::snprintf(o.text, sizeof o.text, f, static_cast<unsigned long>(hz < 0 ? 0 : hz));
}

// The word as it stands: the thread that queued the code rewrote it under the
// tune-word flag.
void presentWordText(works* w, int, const char* f, LinCommandText& o)
{
    const uint32_t word = w->tuner.tuneWord.load();
    o.value = word;
    std::snprintf(o.text, sizeof o.text, f, word);
}

void bypassFromWord(works* w, int, const LinCommandText& sent)
{
    w->tuner.atuBypass.store((static_cast<uint32_t>(sent.value) >> 16) & 1);
}

// Recall, forced bypass and clear rewrite the word here (under the tune-word flag).
void preparedWordText(works* w, int code, const char* f, LinCommandText& o)
{
    std::snprintf(o.text, sizeof o.text, f, prepareTuneCmd(w, code));
}

void sensingText(works* w, int, const char* f, LinCommandText& o)
{
    std::snprintf(o.text, sizeof o.text, f, w->cfg.freqSensIn.load(), w->cfg.freqPeriodTime.load() / 10);
}

// Two bits, the 3 dB and the 2 dB pad, from the step the code names.
void attenuatorText(works* w, int code, const char* f, LinCommandText& o)
{
    const int step = code == LIN_AT ? w->cfg.attIdx.load() : code == LIN_AT_TUNE ? w->cfg.attTuneIdx.load() : 3;
    std::snprintf(o.text, sizeof o.text, f, (step >> 1) & 1, step & 1);
}

void standbyText(works* w, int, const char* f, LinCommandText& o)
{
    w->station.attIdx2.store(4);
    std::snprintf(o.text, sizeof o.text, "%s", f);
}

void antennaPortText(works* w, int, const char* f, LinCommandText& o)
{
    std::snprintf(o.text, sizeof o.text, f, w->meas.antennaPort.load());
}

void thresholdsText(works* w, int, const char* f, LinCommandText& o)
{
    const auto& t = w->link.tsThresholds;
    std::snprintf(o.text, sizeof o.text, f, t[0].load(), t[1].load(), t[2].load(), t[3].load());
}

// The fan command is no longer pending once its text is taken; the value sent is kept.
void fanText(works* w, int code, const char* f, LinCommandText& o)
{
    const int pct = code == LIN_FN ? w->thermal.fanPercent.load() : w->thermal.cpuFanWanted.load();
    std::snprintf(o.text, sizeof o.text, f, pct);
    w->thermal.fanCmdPending.store(0);
    w->thermal.fanLastSent.store(pct);
}

void protectionsText(works* w, int, const char* f, LinCommandText& o)
{
    const auto& p = w->link.psPar;
    std::snprintf(o.text, sizeof o.text, f, p[0].load(), p[1].load(), p[2].load(), p[3].load());
}

void filterText(works* w, int, const char* f, LinCommandText& o)
{
    std::snprintf(o.text, sizeof o.text, f, w->station.rxFilterMask.load());
}

// The controller now belongs to its firmware updater.
void handedOver(works* w, int, const LinCommandText&)
{
    w->ui.serviceFlags.fetch_or(SERVICE_FW_REQUEST);
    w->ui.menuState.store(MENU_MAIN);
}

void genericModeText(works* w, int, const char* f, LinCommandText& o)
{
    std::snprintf(o.text, sizeof o.text, f, w->link.gmPar1.load(), w->link.gmPar2.load());
}

// Bit 1 of the second character tells the controller to follow its own counter.
void generalSettingsText(works* w, int, const char* f, LinCommandText& o)
{
    char* gs = w->link.genSettings;
    if (w->station.modeWorkIdx.load() == 0)
        gs[1] = static_cast<char>(gs[1] | 0x02);
    else
        gs[1] = static_cast<char>(gs[1] & ~0x02);
    std::snprintf(o.text, sizeof o.text, f, gs);
}

void multiplierText(works* w, int, const char* f, LinCommandText& o)
{
    std::snprintf(o.text, sizeof o.text, f, w->link.powerMultiplier.load());
}

constexpr const char* kEcho = ">> %s\n";

// code, letters, retry prefix, text, filler, echo, after-send, tune-word flag, next state, reply
const LinCommand kCommands[] = {
    {LIN_VSM, "VS", "VS", "VSM;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::version},
    {LIN_ST, "ST", "ST", "ST;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::status},
    {LIN_SA, "SA", "SA", "SA%d;", antennaText, nullptr, nullptr, false, LIN_WAIT, reply::antenna},
    {LIN_FM, "FM", "FM", "FM;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::measuredFrequency},
    {LIN_FA, "FA", "FA", "FA%011lu;", frequencyText, nullptr, nullptr, false, LIN_WAIT, reply::acknowledged},
    {LIN_MT_QUERY, "MT", "MT", "MT;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::acknowledged},
    {LIN_MT_SEND, "MT", "MT", "MT1%08X;", presentWordText, nullptr, bypassFromWord, false, LIN_WAIT,
     reply::acknowledged},
    {LIN_FS, "FS", "SF", "FS%01d%04d;", sensingText, nullptr, nullptr, false, LIN_WAIT, reply::acknowledged},
    {LIN_CP, "CP", "CP", "CPFFFF;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::protectionCleared},
    {LIN_AT, "AT", "AT", "AT%d%d;", attenuatorText, kEcho, nullptr, false, LIN_WAIT, reply::attenuator},
    {LIN_AT_TUNE, "AT", "AT", "AT%d%d;", attenuatorText, kEcho, nullptr, false, LIN_WAIT, reply::attenuator},
    {LIN_AT_PROT, "AT", "AT", "AT%d%d;", attenuatorText, kEcho, nullptr, false, LIN_WAIT, reply::attenuator},
    {LIN_MP0, "MP", "MP", "MP0;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::acknowledged},
    {LIN_MP1, "MP", "MP", "MP1;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::acknowledged},
    {LIN_AB0, "AB", "AB", "AB0;", nullptr, kEcho, nullptr, false, LIN_WAIT, reply::bypass},
    {LIN_AB1, "AB", "AB", "AB1;", standbyText, kEcho, nullptr, false, LIN_WAIT, reply::bypass},
    {LIN_AN, "AN", "AN", "AN%d;", antennaPortText, kEcho, nullptr, false, LIN_WAIT, reply::antennaPort},
    {LIN_TS, "TS", "TS", "TS%04d%04d%04d%04d;", thresholdsText, nullptr, nullptr, false, LIN_WAIT,
     reply::acknowledged},
    {LIN_FN, "FN", "FN", "FN1%03d;", fanText, kEcho, nullptr, false, LIN_WAIT, reply::fan},
    {LIN_PS, "PS", "PS", "PS%04d%04d%04d%04d;", protectionsText, kEcho, nullptr, false, LIN_WAIT,
     reply::protections},
    {LIN_MT_RECALL, "MT", "MT", "MT1%08X;", preparedWordText, nullptr, nullptr, true, LIN_WAIT,
     reply::acknowledged},
    {LIN_SF, "SF", "SF", "SF30000%02x;", filterText, kEcho, nullptr, false, LIN_WAIT, reply::relays},
    {LIN_MR1, "MR", "MR", "MR1;", nullptr, nullptr, handedOver, false, LIN_UPDATE, reply::microReset},
    {LIN_MR0, "MR", "MR", "MR0;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::microReset},
    {LIN_GM, "GM", "GM", "GM%04d%04d;", genericModeText, kEcho, nullptr, false, LIN_WAIT, reply::genericMode},
    {LIN_GS_QUERY, "GS", "GS", "GS;", nullptr, ">>r: %s\n", nullptr, false, LIN_WAIT, reply::generalSettings},
    {LIN_GS_SET, "GS", "GS", "GS%.10s;", generalSettingsText, nullptr, nullptr, false, LIN_WAIT,
     reply::generalSettings},
    {LIN_ER0, "ER", "ER", "ER0000;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::memoryPage},
    {LIN_ER1, "ER", "ER", "ER0001;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::memoryPage},
    {LIN_ER2, "ER", "ER", "ER0002;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::memoryPage},
    {LIN_MT_BYPASS, "MT", "MT", "MT1%08X;", preparedWordText, nullptr, nullptr, true, LIN_WAIT,
     reply::acknowledged},
    {LIN_MT_CLEAR, "MT", "MT", "MT1%08X;", preparedWordText, nullptr, nullptr, true, LIN_WAIT,
     reply::acknowledged},
    {LIN_FN_CPU, "FN", "FN", "FN1%03d;", fanText, ">>CPU %s\n", nullptr, false, LIN_WAIT, reply::fan},
    {LIN_CM, "CM", "CM", "CM%01.09f;", multiplierText, "--------------------------------------------- MOLTIPLICATORE %s \n",
     nullptr, false, LIN_WAIT, reply::multiplier},
    {LIN_ER3, "ER", "ER", "ER0003;", nullptr, nullptr, nullptr, false, LIN_WAIT, reply::memoryPage},
    // Sent by the controller on its own while its service mode is active.
    {kLinReplyOnly, "SE", "SE", nullptr, nullptr, nullptr, nullptr, false, LIN_WAIT, reply::service},
};

} // namespace

const LinCommand* linCommandFor(int code)
{
    if (code < 0)
        return nullptr;
    for (const LinCommand& c : kCommands)
        if (c.code == code)
            return &c;
    return nullptr;
}

const LinCommand* linCommandForReply(char c0, char c1)
{
    for (const LinCommand& c : kCommands)
        if (c.letters[0] == c0 && c.letters[1] == c1)
            return &c;
    return nullptr;
}

void InitMicroCmd(works* w)
{
    logErr("Init CRT ... \n");
    for (int code : {LIN_VSM, LIN_ER0, LIN_ER1, LIN_ER2, LIN_ER3, LIN_MP0})
        IncPNTIn_CMDLinear(code, w);
    w->link.tsBand.store(-1);
    SearchCambioSoglie_TS(w);
    // The set commands the fan at 100 %. The fan decision's own record of what it last
    // commanded is left alone: a claimed 100 % could never be lowered again by a table
    // without a 100 % row, and after a controller reset the fan would stay unattended.
    w->thermal.fanPercent.store(100);
    w->thermal.fanLastSent.store(100);
    for (int code : {LIN_FN, LIN_AN, LIN_SA, LIN_FS, LIN_MT_SEND, LIN_PS, LIN_GM, LIN_GS_QUERY,
                     LIN_CP, LIN_MR0, LIN_CM})
        IncPNTIn_CMDLinear(code, w);
}

LinReply DecodeCatCmd(works* w, const char* frame, int length, LinStatusFrame* status)
{
    if (!frame || length < 3)
        return LinReply::Empty;
    LinReplyView r;
    r.t = std::string_view(frame, static_cast<size_t>(length - 2));
    r.text.assign(r.t.data(), strnlen(r.t.data(), r.t.size()));
    const char c2 = r.at(2);
    if (c2 == '?' || c2 == '!' || c2 == '&') {
        logErr("---------------------------------------CMD Errato:%s\n", r.text.c_str());
        return LinReply::Rejected;
    }
    const LinCommand* c = linCommandForReply(r.at(0), r.at(1));
    if (!c) {
        logErr("---------------------------------------cmd non riconosciuto:%s\n", r.text.c_str());
        return LinReply::Unknown;
    }
    const LinReply kind = c->reply(w, r);
    if (kind == LinReply::Status && status)
        parseStatusFrame(r, *status);
    return kind;
}
