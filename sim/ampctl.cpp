// The simulated amplifier controller: command handling and the physics of its readings.
#include "sim/ampctl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ampsim {

namespace {
// The station's NTC table, temperature / kilo-ohms, coldest first.
constexpr double kNtc[34][2] = {
    {-40, 347.808}, {-35, 248.591}, {-30, 179.973}, {-25, 131.832}, {-20, 97.679}, {-15, 73.119},
    {-10, 55.301},  {-5, 42.257},   {0, 32.582},    {5, 25.324},    {10, 19.847},  {15, 15.679},
    {20, 12.478},   {25, 10},       {30, 8.068},    {35, 6.552},    {40, 5.353},   {45, 4.399},
    {50, 3.635},    {55, 3.02},     {60, 2.521},    {65, 2.115},    {70, 1.783},   {75, 1.51},
    {80, 1.284},    {85, 1.096},    {90, 0.939},    {95, 0.808},    {100, 0.698},  {105, 0.605},
    {110, 0.527},   {115, 0.46},    {120, 0.403},   {125, 0.354},
};

int counts(double watts, double k)
{
    if (watts <= 0)
        return 0;
    return static_cast<int>(std::min(kCountsMax, std::lround(std::sqrt(watts / k)) * 1.0));
}

bool digits(std::string_view s, size_t n)
{
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

int num(std::string_view s, size_t pos, size_t n)
{
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

std::string hexBytes(const std::string& bytes, size_t pad)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < std::max(pad, bytes.size()); ++i) {
        std::snprintf(b, sizeof b, "%02X", i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0);
        out += b;
    }
    return out;
}

double psat(int model)
{
    return model == 120 ? 130.0 : 65.0;
}

double supplyVolts(int model)
{
    return model == 120 ? 48.0 : 28.0;
}
} // namespace

int countsForTemp(double c)
{
    c = std::clamp(c, -40.0, 125.0);
    int i = 0;
    while (i < 33 && kNtc[i + 1][0] < c)
        ++i;
    const double t0 = kNtc[i][0], r0 = kNtc[i][1], t1 = kNtc[i + 1][0], r1 = kNtc[i + 1][1];
    const double R = r0 + (c - t0) * (r1 - r0) / (t1 - t0);
    return static_cast<int>(std::lround(4095.0 * R / (10.0 + R)));
}

Controller::Controller(const Options& o) : model(o.model), freqHz(o.freqHz), driveW(o.driveW)
{
    for (auto& z : load)
        z = {50, 0};
}

void Controller::reset()
{
    antenna = 1;
    antennaPort = 0;
    att = 0;
    standby = false;
    protection = false;
    tuneWord = 0x00010000;
    const int tsDefault[4] = {4095, 4095, 1500, 3700};
    std::copy(tsDefault, tsDefault + 4, ts);
    fanPercent = 0;
    rxFilter = 0;
    multiplier = 1.0;
    updating = false;
    resetFlag = true;
}

std::complex<double> Controller::antennaImpedance() const
{
    const int a = std::clamp(antenna, 1, 3) - 1;
    if (loadFixed[a])
        return load[a];
    const double f = freqHz;
    switch (a) {
    case 0: {
        // A dipole cut for 14.2 MHz: resistance rises with frequency, reactance crosses zero.
        const double r = f / 14.2e6;
        return {50.0 * r * r, 200.0 * (r - 1.0 / r)};
    }
    case 1:
        return {50.0, 0.0};  // dummy load
    default:
        // A random wire: high resistance growing with frequency, reactance swinging.
        return {25.0 + 8e-6 * f, 150.0 * std::sin(f / 2.5e6)};
    }
}

Controller::Reading Controller::reading() const
{
    Reading r{};
    r.pIn = std::max(0.0, driveW);
    double out;
    if (standby) {
        out = r.pIn;  // the drive goes straight through the bypass relay
    } else {
        const double atIn = r.pIn * std::pow(10.0, -kAttDb[att & 3] / 10.0);
        const double g = std::pow(10.0, kGainDb / 10.0);
        out = psat(model) * std::tanh(g * atIn / psat(model));
    }
    r.pFwd = out;
    const ampmodel::Setting s = ampmodel::settingFromWord(tuneWord);
    const std::complex<double> z = ampmodel::inputImpedance(s, freqHz, antennaImpedance());
    r.pRefl = out * ampmodel::reflectedShare(z);
    r.swr = out > 0 ? ampmodel::swrOf(z) : 0;
    if (standby) {
        r.amps = 0;
        r.dissW = r.pRefl * 0.1;
    } else {
        const double dcIn = out / kEfficiency + kIdleAmps * supplyVolts(model);
        r.amps = dcIn / supplyVolts(model);
        r.dissW = dcIn - out + r.pRefl;
    }
    r.cIn = counts(r.pIn, kKIn);
    r.cFwd = counts(r.pFwd, kKFwd);
    r.cRefl = counts(r.pRefl + kLeak * r.pFwd, kKRefl);
    r.cCurrent = static_cast<int>(std::min(kCountsMax, std::round(r.amps / 14.05 * 4096.0)));
    return r;
}

int Controller::faultBits() const
{
    const Reading r = reading();
    int f = injectedFaults & 0x7F;
    if (r.cCurrent > ts[3])
        f |= 0x01;
    if (r.cRefl > ts[2])
        f |= 0x02;
    if (r.cFwd > ts[1])
        f |= 0x04;
    if (r.cIn > ts[0])
        f |= 0x20;
    if (resetFlag)
        f |= 0x80;
    return f;
}

void Controller::advance(double seconds)
{
    while (seconds > 0) {
        const double dt = std::min(seconds, 1.0);
        seconds -= dt;
        const Reading r = reading();
        const double rth = kRthStillKW - (kRthStillKW - kRthFanKW) * std::clamp(fanPercent, 0, 100) / 100.0;
        heatsinkC += (r.dissW - (heatsinkC - kAmbientC) / rth) / kHeatCapJK * dt;
        const double target = kAmbientC + 0.5 * (heatsinkC - kAmbientC);
        boardC += (target - boardC) * (1.0 - std::exp(-dt / kBoardTauS));
        peakFwdW = std::max(peakFwdW, r.pFwd);
    }
}

std::string Controller::statusText()
{
    const Reading r = reading();
    int s1 = 0, s2 = 0;
    if (att & 2)
        s1 |= 0x08;  // 3 dB pad
    if (att & 1)
        s1 |= 0x04;  // 2 dB pad
    if (protection)
        s1 |= 0x02;
    if (r.pIn > 0)
        s1 |= 0x01;
    if (r.pFwd > 0 && !standby)
        s2 |= 0x01;  // transmitting
    if (r.pFwd > 5 && r.swr > kSwrFault)
        s2 |= 0x02;
    if (r.pFwd > 5 && r.swr > kSwrWarn)
        s2 |= 0x04;
    if (standby)
        s2 |= 0x08;
    const int f = faultBits();
    const int peak = counts(std::max(peakFwdW, r.pFwd), kKFwd);
    peakFwdW = 0;
    char t[64];
    std::snprintf(t, sizeof t, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X00%04d;", s1, s2, r.cIn, r.cFwd, r.cRefl,
                  r.cCurrent, boardFault >= 0 ? boardFault : countsForTemp(boardC),
                  heatsinkFault >= 0 ? heatsinkFault : countsForTemp(heatsinkC), f & 0xF, (f >> 4) & 0xF, peak);
    return t;
}

std::string Controller::handle(std::string_view cmd)
{
    if (updating)
        return "";
    ++commands;
    if (cmd.size() < 3 || cmd.back() != ';')
        return "??;";
    const std::string two(cmd.substr(0, 2));
    const std::string_view p = cmd.substr(2, cmd.size() - 3);  // parameters
    const std::string echo(cmd);
    const std::string reject = two + "?;";
    auto is = [&](const char* c) { return two == c; };

    if (is("VS") && p == "M")
        return "VSM" + version.substr(0, 7) + ";";
    if (is("ST") && p.empty())
        return statusText();
    if (is("SA") && p.size() == 1 && p[0] >= '1' && p[0] <= '3') {
        antenna = p[0] - '0';
        return echo;
    }
    if (is("FM") && p.empty()) {
        char t[32];
        const bool carrier = driveW > 0;
        std::snprintf(t, sizeof t, "FM%c%011ld;", carrier ? '1' : '0', carrier ? std::lround(freqHz) : 0L);
        return t;
    }
    if (is("FA") && p.size() == 11 && digits(p, 11)) {
        freqTold = static_cast<uint32_t>(std::strtoul(std::string(p).c_str(), nullptr, 10));
        return echo;
    }
    if (is("MT") && p.empty()) {
        char t[32];
        std::snprintf(t, sizeof t, "MT1%08X;", tuneWord);
        return t;
    }
    if (is("MT") && p.size() == 9 && p[0] == '1') {
        char* end = nullptr;
        const std::string hex(p.substr(1));
        unsigned long v = std::strtoul(hex.c_str(), &end, 16);
        if (*end)
            return reject;
        tuneWord = static_cast<uint32_t>(v);
        return echo;
    }
    if (is("FS") && p.size() == 5 && digits(p, 5)) {
        freqSensIn = p[0] - '0';
        freqPeriod = num(p, 1, 4);
        return echo;
    }
    if (is("CP") && p == "FFFF")
        return echo;
    if (is("AT") && p.size() == 2 && (p[0] == '0' || p[0] == '1') && (p[1] == '0' || p[1] == '1')) {
        att = (p[0] - '0') * 2 + (p[1] - '0');
        return echo;
    }
    if (is("MP") && (p == "0" || p == "1")) {
        protection = p == "1";
        return echo;
    }
    if (is("AB") && (p == "0" || p == "1")) {
        standby = p == "1";
        return echo;
    }
    if (is("AN") && p.size() == 1 && digits(p, 1)) {
        antennaPort = p[0] - '0';
        return echo;
    }
    if (is("TS") && p.size() == 16 && digits(p, 16)) {
        for (int i = 0; i < 4; ++i)
            ts[i] = num(p, 4 * static_cast<size_t>(i), 4);
        return echo;
    }
    if (is("FN") && p.size() == 4 && p[0] == '1' && digits(p, 4)) {
        fanPercent = std::min(100, num(p, 1, 3));
        return echo;
    }
    if (is("PS") && p.size() == 16 && digits(p, 16)) {
        for (int i = 0; i < 4; ++i)
            ps[i] = num(p, 4 * static_cast<size_t>(i), 4);
        return echo;
    }
    if (is("SF") && p.size() == 7 && p.substr(0, 5) == "30000") {
        char* end = nullptr;
        const std::string hex(p.substr(5));
        long v = std::strtol(hex.c_str(), &end, 16);
        if (*end)
            return reject;
        rxFilter = static_cast<int>(v);
        return echo;
    }
    if (is("MR") && p == "1") {
        updating = true;  // the boot loader takes over and stays silent
        return echo;
    }
    if (is("MR") && p == "0") {
        resetFlag = false;
        return echo;
    }
    if (is("GM") && p.size() == 8 && digits(p, 8)) {
        gm[0] = num(p, 0, 4);
        gm[1] = num(p, 4, 4);
        return echo;
    }
    if (is("GS") && p.empty())
        return std::string("GS") + genSettings + ";";
    if (is("GS") && p.size() == 10) {
        std::memcpy(genSettings, p.data(), 10);
        return echo;
    }
    if (is("ER") && p.size() == 4 && p.substr(0, 3) == "000" && p[3] >= '0' && p[3] <= '3') {
        std::string data;
        switch (p[3]) {
        case '0': data = hexBytes(serial.substr(0, 32), 32); break;
        case '1': data = hexBytes(info.substr(0, 32), 32); break;
        case '2': data = hexBytes(std::string{region, model == 120 ? '1' : '0'}, 16); break;
        default: {
            char m[16];
            std::snprintf(m, sizeof m, "%01.09f", multiplier);
            data = hexBytes(m, 11);
        }
        }
        return "ER000" + std::string(1, p[3]) + data + ";";
    }
    if (is("CM") && !p.empty()) {
        char* end = nullptr;
        const std::string v(p);
        double m = std::strtod(v.c_str(), &end);
        if (*end || !(m > 0 && m < 2))
            return reject;
        multiplier = m;
        return echo;
    }
    return reject;
}

std::string Controller::control(const std::string& line)
{
    std::istringstream in(line);
    std::string w;
    in >> w;
    char out[512];
    if (w == "drive") {
        double v;
        if (!(in >> v) || v < 0 || v > 1000)
            return "error: drive W, 0 to 1000\n";
        driveW = v;
        std::snprintf(out, sizeof out, "drive %.3f W\n", driveW);
        return out;
    }
    if (w == "freq") {
        double v;
        if (!(in >> v) || v < 100000 || v > 100e6)
            return "error: freq HZ, 100000 to 100000000\n";
        freqHz = v;
        std::snprintf(out, sizeof out, "freq %.0f Hz\n", freqHz);
        return out;
    }
    if (w == "load") {
        std::string a;
        in >> a;
        int ant = antenna;
        if (a == "auto") {
            int n;
            if (in >> n)
                ant = n;
            if (ant < 1 || ant > 3)
                return "error: antenna 1..3\n";
            loadFixed[ant - 1] = false;
            return "load auto\n";
        }
        char* end = nullptr;
        double r = std::strtod(a.c_str(), &end);
        double x;
        if (a.empty() || *end || !(in >> x) || r <= 0 || r > 10000 || std::fabs(x) > 10000)
            return "error: load R X (ohms, R > 0) [ANT] or load auto [ANT]\n";
        int n;
        if (in >> n)
            ant = n;
        if (ant < 1 || ant > 3)
            return "error: antenna 1..3\n";
        loadFixed[ant - 1] = true;
        load[ant - 1] = {r, x};
        std::snprintf(out, sizeof out, "load %.2f %+.2f on antenna %d\n", r, x, ant);
        return out;
    }
    if (w == "temp") {
        double c;
        std::string which;
        if (!(in >> c) || c < -40 || c > 150)
            return "error: temp C [board|heatsink], -40 to 150\n";
        in >> which;
        if (which.empty()) {
            heatsinkC = boardC = c;
        } else if (which == "board") {
            boardC = c;
        } else if (which == "heatsink") {
            heatsinkC = c;
        } else {
            return "error: temp C [board|heatsink], -40 to 150\n";
        }
        std::snprintf(out, sizeof out, "temp %.1f C%s%s\n", c, which.empty() ? "" : " ", which.c_str());
        return out;
    }
    if (w == "sensor") {
        std::string which, how;
        in >> which >> how;
        int* fault = which == "board" ? &boardFault : which == "heatsink" ? &heatsinkFault : nullptr;
        const int counts = how == "open" ? 4095 : how == "short" ? 0 : how == "ok" ? -1 : -2;
        if (!fault || counts == -2)
            return "error: sensor board|heatsink open|short|ok\n";
        *fault = counts;
        return "sensor " + which + " " + how + "\n";
    }
    if (w == "fault") {
        std::string v;
        in >> v;
        char* end = nullptr;
        long bits = std::strtol(v.c_str(), &end, 16);
        if (v.empty() || *end || bits < 0 || bits > 0x7F)
            return "error: fault HEX (bits 0..6, 0 clears)\n";
        injectedFaults = static_cast<int>(bits);
        std::snprintf(out, sizeof out, "fault %02X\n", injectedFaults);
        return out;
    }
    if (w == "reset") {
        reset();
        return "reset: controller restarted, fault bit 7 until MR0\n";
    }
    if (w == "state") {
        const Reading r = reading();
        const ampmodel::Setting s = ampmodel::settingFromWord(tuneWord);
        const std::complex<double> z = antennaImpedance();
        static const char* const nets[3] = {"bypass", "CL", "LC"};
        std::snprintf(out, sizeof out,
                      "freq %.0f drive %.3f att %d standby %d antenna %d port %d load %.2f%+.2fj\n"
                      "tune %08X %s L %d C %d fwd %.2f W refl %.3f W swr %.3f in %.3f W current %.2f A\n"
                      "heatsink %.2f C board %.2f C fan %d %% faults %02X ts %d %d %d %d commands %lu%s\n",
                      freqHz, driveW, att, standby, antenna, antennaPort, z.real(), z.imag(), tuneWord,
                      nets[s.network], s.L, s.C, r.pFwd, r.pRefl, r.swr, r.pIn, r.amps, heatsinkC, boardC,
                      fanPercent, faultBits(), ts[0], ts[1], ts[2], ts[3], commands,
                      updating ? " (firmware update)" : "");
        return out;
    }
    if (w == "swr") {
        const ampmodel::Setting s = ampmodel::settingFromWord(tuneWord);
        std::snprintf(out, sizeof out, "swr %.4f\n", ampmodel::swrFor(s, freqHz, antennaImpedance()));
        return out;
    }
    if (w == "best") {
        const ampmodel::Best b = ampmodel::bestReachable(freqHz, antennaImpedance());
        static const char* const nets[3] = {"bypass", "CL", "LC"};
        std::snprintf(out, sizeof out, "best swr %.4f %s L %d C %d\n", b.swr, nets[b.setting.network],
                      b.setting.L, b.setting.C);
        return out;
    }
    return "";
}

} // namespace ampsim
