// The simulated amplifier controller: the physics of its readings, and one table of the
// commands it answers and one of the control commands of its model.
#include "sim/ampctl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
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

// Inverts watts = k x counts^2: with a k of 0.0001, 100 W gives the root of 1000000, 1000 counts.
// Zero or negative power reads 0. The factor 1.0 turns the long of lround into a double, so that
// std::min gets two values of one type.
int counts(double watts, double k)
{
    if (watts <= 0)
        return 0;
    return static_cast<int>(std::min(kCountsMax, std::lround(std::sqrt(watts / k)) * 1.0));
}

// Looks at the first n characters and accepts a longer string, so the handlers compare the size as
// well.
bool digits(std::string_view s, size_t n)
{
    if (s.size() < n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (s[i] < '0' || s[i] > '9')
            return false;
    return true;
}

// Has no checks of its own: the caller must have made sure with digits() that pos to pos + n lies
// inside the string and holds digits.
int num(std::string_view s, size_t pos, size_t n)
{
    int v = 0;
    for (size_t i = pos; i < pos + n; ++i)
        v = v * 10 + (s[i] - '0');
    return v;
}

// Two hex digits a byte, filled up with 00 to pad bytes: "AB" with pad 4 gives 41420000. A longer
// string is not cut, so callers shorten it first. The cast to unsigned char keeps bytes from 0x80
// up at two digits.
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

// Interpolates the resistance between two table rows and puts it in a divider with 10 kilo-ohms,
// so colder means more counts. At 27 C the rows 25 and 30 give R = 10 - 2 x 1.932 / 5 = 9.227, and
// 4095 x 9.227 / 19.227 rounds to 1965.
int countsForTemp(double c)
{
    // Keeps the search inside the table. It also bounds the result to 3981 counts at -40 C and 140
    // at 125 C, so a working sensor never shows the 4095 or 0 of an open or shorted one.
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
    // These values count only for an antenna whose loadFixed is set; until then antennaImpedance()
    // computes the load from the frequency.
    for (auto& z : load)
        z = {50, 0};
}

// Puts back settings of the controller and leaves its surroundings alone: drive, frequency,
// antenna loads, temperatures, forced faults and sensor faults stay, so a hot heatsink is still
// hot after a reset. It also ends the silence that MR1 began.
void Controller::reset()
{
    antenna = 1;
    antennaPort = 0;
    att = 0;
    standby = false;
    protection = false;
    tuneWord = 0x00010000;
    // In the order faultBits() uses them: input, forward, reflected, current.
    const int tsDefault[4] = {4095, 4095, 1500, 3700};
    std::copy(tsDefault, tsDefault + 4, ts);
    fanPercent = 0;
    rxFilter = 0;
    multiplier = 1.0;
    updating = false;
    resetFlag = true;
}

// A fixed load wins over the model of the selected antenna; the clamp keeps the index within the
// three entries.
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
        // At 14.2 MHz the ratio is 1 and the result 50 + 0j. At 7.1 MHz it is 0.5, which gives
        // 12.5 ohms and 200 x (0.5 - 2) = -300 ohms.
        return {50.0 * r * r, 200.0 * (r - 1.0 / r)};
    }
    case 1:
        return {50.0, 0.0};  // dummy load
    default:
        // A random wire: high resistance growing with frequency, reactance swinging.
        return {25.0 + 8e-6 * f, 150.0 * std::sin(f / 2.5e6)};
    }
}

// Computes all readings afresh from the present settings and stores nothing, so a change of drive,
// tuning or load shows in the next call. The order follows the power: drive, output, the share the
// tuned load reflects, then current and heat, and the sensor counts last.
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
        // For small drive tanh(x) is about x and the stage has its full gain; for large drive the
        // output levels off at psat. Where plain gain would give 65 W on the 60 W model, tanh(1) =
        // 0.76 leaves about 49.5 W.
        out = psat(model) * std::tanh(g * atIn / psat(model));
    }
    r.pFwd = out;
    const ampmodel::Setting s = ampmodel::settingFromWord(tuneWord);
    const std::complex<double> z = ampmodel::inputImpedance(s, freqHz, antennaImpedance());
    r.pRefl = out * ampmodel::reflectedShare(z);
    // Without output there is no SWR to measure, and 0 stands for that.
    r.swr = out > 0 ? ampmodel::swrOf(z) : 0;
    // In standby the stage draws no current, and a tenth of the reflected power is taken as heat.
    if (standby) {
        r.amps = 0;
        r.dissW = r.pRefl * 0.1;
    } else {
        // Supply power is the output over the efficiency plus the bias. What does not leave as
        // output turns into heat, and the reflected power is added to it. Without drive the
        // current is just the idle current, and all of its power is heat.
        const double dcIn = out / kEfficiency + kIdleAmps * supplyVolts(model);
        r.amps = dcIn / supplyVolts(model);
        r.dissW = dcIn - out + r.pRefl;
    }
    r.cIn = counts(r.pIn, kKIn);
    r.cFwd = counts(r.pFwd, kKFwd);
    // The leaked share of the forward power keeps this reading above zero even with a perfect
    // match.
    r.cRefl = counts(r.pRefl + kLeak * r.pFwd, kKRefl);
    // 7 A gives 7 / 14.05 x 4096 = 2040.7, rounded to 2041.
    r.cCurrent = static_cast<int>(std::min(kCountsMax, std::round(r.amps / 14.05 * 4096.0)));
    return r;
}

// Bits 0, 1, 2 and 5 follow the present readings and are not latched: they go out when the reading
// falls back to its threshold or below, unless they are forced. Bit 7 comes from resetFlag alone,
// which is why the forced bits are masked to 0..6.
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

// Moves the temperatures forward in steps of at most one second, so 2.5 s runs as 1, 1 and 0.5.
// Each heatsink step takes the heat flow as constant, which would overshoot with long steps. Zero
// or negative time changes nothing.
void Controller::advance(double seconds)
{
    while (seconds > 0) {
        const double dt = std::min(seconds, 1.0);
        seconds -= dt;
        const Reading r = reading();
        // Falls in a straight line from the still value to the full-fan value; 50 % gives the
        // middle of the two.
        const double rth = kRthStillKW - (kRthStillKW - kRthFanKW) * std::clamp(fanPercent, 0, 100) / 100.0;
        // Net heat flow in watts divided by joules per kelvin gives kelvins per second. Once the
        // heat lost to the air equals dissW, the temperature stands still.
        heatsinkC += (r.dissW - (heatsinkC - kAmbientC) / rth) / kHeatCapJK * dt;
        const double target = kAmbientC + 0.5 * (heatsinkC - kAmbientC);
        // The exact solution of a first-order lag for this dt, so it cannot pass the target
        // however short the time constant is.
        boardC += (target - boardC) * (1.0 - std::exp(-dt / kBoardTauS));
        // Held until the next ST, so a short peak between two polls is still reported.
        peakFwdW = std::max(peakFwdW, r.pFwd);
    }
}

// Builds the answer to ST and clears the peak, so each status reports the highest forward power
// since the one before. This makes it unfit for mere looking; the control command state uses
// reading() instead.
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
    // Both SWR bits need more than 5 W forward. They are also worked out in standby, where the
    // forward power is the drive passed straight through.
    if (r.pFwd > 5 && r.swr > kSwrFault)
        s2 |= 0x02;
    if (r.pFwd > 5 && r.swr > kSwrWarn)
        s2 |= 0x04;
    if (standby)
        s2 |= 0x08;
    const int f = faultBits();
    // The present power is included because the drive may have risen since the last advance().
    const int peak = counts(std::max(peakFwdW, r.pFwd), kKFwd);
    peakFwdW = 0;
    char t[64];
    // The fault byte goes out low digit first: 0x80 is sent as "08". A sensor fault of 0 or more
    // replaces the counts of its temperature, and a negative one means that the sensor works.
    std::snprintf(t, sizeof t, "ST%X%X%04d%04d%04d%04d%04d%04d%X%X00%04d;", s1, s2, r.cIn, r.cFwd, r.cRefl,
                  r.cCurrent, boardFault >= 0 ? boardFault : countsForTemp(boardC),
                  heatsinkFault >= 0 ? heatsinkFault : countsForTemp(heatsinkC), f & 0xF, (f >> 4) & 0xF, peak);
    return t;
}

namespace {

// One command as its handler sees it: the parameters between the two-letter code and the
// ';', the command itself (most commands are answered with their own echo) and the
// controller's refusal of this code.
struct Command {
    // A view into the command, not ended by a zero byte, so handlers copy it into a string before
    // they use strtoul and its kind.
    std::string_view p;
    // References to strings local to Controller::handle(), so a Command must not be kept beyond
    // that call.
    const std::string& echo;
    const std::string& reject;
};

// A handler answers a command of its code, or says (no value) that the parameters are
// not a form the controller takes, which the controller refuses.
using Answer = std::optional<std::string>;

bool bit(char c)
{
    return c == '0' || c == '1';
}

Answer version(Controller& c, const Command& k)
{
    if (k.p != "M")
        return {};
    return "VSM" + c.version.substr(0, 7) + ";";
}

Answer status(Controller& c, const Command& k)
{
    if (!k.p.empty())
        return {};
    return c.statusText();
}

Answer antennaSelect(Controller& c, const Command& k)
{
    // Checked before it is stored, so the antenna number stays within 1 to 3.
    if (k.p.size() != 1 || k.p[0] < '1' || k.p[0] > '3')
        return {};
    c.antenna = k.p[0] - '0';
    return k.echo;
}

// Measures the carrier, so without drive it answers FM0 and eleven zeros. With drive at 14.2 MHz
// the answer is "FM100014200000;".
Answer frequencyMeasured(Controller& c, const Command& k)
{
    if (!k.p.empty())
        return {};
    char t[32];
    const bool carrier = c.driveW > 0;
    std::snprintf(t, sizeof t, "FM%c%011ld;", carrier ? '1' : '0', carrier ? std::lround(c.freqHz) : 0L);
    return t;
}

Answer frequencyTold(Controller& c, const Command& k)
{
    if (k.p.size() != 11 || !digits(k.p, 11))
        return {};
    // Stored apart from freqHz: what the station tells does not change the frequency that the
    // model works with.
    c.freqTold = static_cast<uint32_t>(std::strtoul(std::string(k.p).c_str(), nullptr, 10));
    return k.echo;
}

// "MT;" asks for the tune word, "MT1XXXXXXXX;" sets it (hexadecimal).
Answer tuneWord(Controller& c, const Command& k)
{
    if (k.p.empty()) {
        char t[32];
        std::snprintf(t, sizeof t, "MT1%08X;", c.tuneWord);
        return t;
    }
    if (k.p.size() != 9 || k.p[0] != '1')
        return {};
    char* end = nullptr;
    const std::string hex(k.p.substr(1));
    const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
    // strtoul stopped before the end, so the text was not all hexadecimal: "MT10001ZZZZ;" is
    // refused and the old tune word stays.
    if (*end)
        return k.reject;
    c.tuneWord = static_cast<uint32_t>(v);
    return k.echo;
}

Answer frequencySensor(Controller& c, const Command& k)
{
    if (k.p.size() != 5 || !digits(k.p, 5))
        return {};
    // "FS10250;" stores 1 and 250.
    c.freqSensIn = k.p[0] - '0';
    c.freqPeriod = num(k.p, 1, 4);
    return k.echo;
}

// Accepts this single form and acknowledges it without storing anything.
Answer calibrationPoints(Controller&, const Command& k)
{
    if (k.p != "FFFF")
        return {};
    return k.echo;
}

Answer attenuator(Controller& c, const Command& k)
{
    if (k.p.size() != 2 || !bit(k.p[0]) || !bit(k.p[1]))
        return {};
    // The first digit is worth 2 and switches the 3 dB pad, the second the 2 dB pad: "AT10;" gives
    // 2. The sum is also the index into kAttDb in reading().
    c.att = (k.p[0] - '0') * 2 + (k.p[1] - '0');
    return k.echo;
}

Answer protectionMode(Controller& c, const Command& k)
{
    if (k.p != "0" && k.p != "1")
        return {};
    c.protection = k.p == "1";
    return k.echo;
}

Answer amplifierBypass(Controller& c, const Command& k)
{
    if (k.p != "0" && k.p != "1")
        return {};
    // 1 takes the amplifier out of the path: reading() then passes the drive straight through.
    c.standby = k.p == "1";
    return k.echo;
}

Answer antennaPort(Controller& c, const Command& k)
{
    if (k.p.size() != 1 || !digits(k.p, 1))
        return {};
    c.antennaPort = k.p[0] - '0';
    return k.echo;
}

// Four four-digit numbers into `into` ("TS" thresholds, "PS" settings).
Answer fourNumbers(const Command& k, int (&into)[4])
{
    // All sixteen digits are checked before the first number is written, so a refused command
    // changes none of them. "TS4095409515003700;" stores 4095, 4095, 1500 and 3700.
    if (k.p.size() != 16 || !digits(k.p, 16))
        return {};
    for (int i = 0; i < 4; ++i)
        into[i] = num(k.p, 4 * static_cast<size_t>(i), 4);
    return k.echo;
}

Answer thresholds(Controller& c, const Command& k)
{
    return fourNumbers(k, c.ts);
}

Answer powerSettings(Controller& c, const Command& k)
{
    return fourNumbers(k, c.ps);
}

Answer fan(Controller& c, const Command& k)
{
    if (k.p.size() != 4 || k.p[0] != '1' || !digits(k.p, 4))
        return {};
    // "FN1050;" sets 50 %. Three digits reach 999, so the value is capped at 100.
    c.fanPercent = std::min(100, num(k.p, 1, 3));
    return k.echo;
}

Answer receiveFilter(Controller& c, const Command& k)
{
    if (k.p.size() != 7 || k.p.substr(0, 5) != "30000")
        return {};
    char* end = nullptr;
    const std::string hex(k.p.substr(5));
    const long v = std::strtol(hex.c_str(), &end, 16);
    if (*end)
        return k.reject;
    // The last two characters are the hexadecimal value: "SF300001A;" stores 26.
    c.rxFilter = static_cast<int>(v);
    return k.echo;
}

// "MR1;" hands over to the boot loader, which stays silent; "MR0;" clears the reset mark.
Answer microReset(Controller& c, const Command& k)
{
    if (k.p == "1") {
        // This echo is the last answer: handle() returns nothing while updating is set, so MR0
        // cannot end it and only reset() does.
        c.updating = true;
        return k.echo;
    }
    if (k.p == "0") {
        c.resetFlag = false;
        return k.echo;
    }
    return {};
}

Answer gainMultipliers(Controller& c, const Command& k)
{
    if (k.p.size() != 8 || !digits(k.p, 8))
        return {};
    // Stored as the bare four-digit numbers: "GM10000985;" gives 1000 and 985.
    c.gm[0] = num(k.p, 0, 4);
    c.gm[1] = num(k.p, 4, 4);
    return k.echo;
}

// "GS;" asks for the ten general settings characters, "GS" with ten of them sets them.
Answer generalSettings(Controller& c, const Command& k)
{
    if (k.p.empty())
        return std::string("GS") + c.genSettings + ";";
    if (k.p.size() != 10)
        return {};
    // Copies ten characters without a terminator. The GS query above reads the array as a C
    // string, so the byte behind them has to stay zero.
    std::memcpy(c.genSettings, k.p.data(), 10);
    return k.echo;
}

// Memory pages 0..3: serial number, information text, region and power class, multiplier.
Answer memoryPage(Controller& c, const Command& k)
{
    if (k.p.size() != 4 || k.p.substr(0, 3) != "000" || k.p[3] < '0' || k.p[3] > '3')
        return {};
    std::string data;
    switch (k.p[3]) {
    case '0': data = hexBytes(c.serial.substr(0, 32), 32); break;
    case '1': data = hexBytes(c.info.substr(0, 32), 32); break;
    // The second byte is the character '1' for the 120 W model and '0' for the 60 W one.
    case '2': data = hexBytes(std::string{c.region, c.model == 120 ? '1' : '0'}, 16); break;
    default: {
        char m[16];
        // One digit, the point and nine decimals make 11 characters: 1.0 becomes "1.000000000",
        // whose hex digits begin 312E30.
        std::snprintf(m, sizeof m, "%01.09f", c.multiplier);
        data = hexBytes(m, 11);
    }
    }
    return "ER000" + std::string(1, k.p[3]) + data + ";";
}

Answer calibrationMultiplier(Controller& c, const Command& k)
{
    if (k.p.empty())
        return {};
    char* end = nullptr;
    const std::string v(k.p);
    const double m = std::strtod(v.c_str(), &end);
    // Written as a negated test so that a NaN, which strtod accepts as text, is refused too. The
    // limits also keep a single digit before the point on memory page 3.
    if (*end || !(m > 0 && m < 2))
        return k.reject;
    c.multiplier = m;
    return k.echo;
}

// The controller's commands by their two letters; any other code is refused.
struct CommandRow {
    const char* code;
    Answer (*run)(Controller&, const Command&);
};
// Searched from the top by handle(). Each handler checks its own parameters, so a new command
// needs a handler and a row here.
constexpr CommandRow kCommands[] = {
    {"VS", version},         {"ST", status},          {"SA", antennaSelect},     {"FM", frequencyMeasured},
    {"FA", frequencyTold},   {"MT", tuneWord},        {"FS", frequencySensor},   {"CP", calibrationPoints},
    {"AT", attenuator},      {"MP", protectionMode},  {"AB", amplifierBypass},   {"AN", antennaPort},
    {"TS", thresholds},      {"FN", fan},             {"PS", powerSettings},     {"SF", receiveFilter},
    {"MR", microReset},      {"GM", gainMultipliers}, {"GS", generalSettings},   {"ER", memoryPage},
    {"CM", calibrationMultiplier},
};

// Indexed by Setting::network, so the order must match the network numbers of the tuner model.
const char* const kNetworks[3] = {"bypass", "CL", "LC"};

std::string drive(Controller& c, std::istringstream& in)
{
    double v;
    if (!(in >> v) || v < 0 || v > 1000)
        return "error: drive W, 0 to 1000\n";
    // Takes effect with the next reading(); 0 stands for receive, where FM reports no carrier.
    c.driveW = v;
    char out[64];
    std::snprintf(out, sizeof out, "drive %.3f W\n", c.driveW);
    return out;
}

std::string frequency(Controller& c, std::istringstream& in)
{
    double v;
    if (!(in >> v) || v < 100000 || v > 100e6)
        return "error: freq HZ, 100000 to 100000000\n";
    c.freqHz = v;
    char out[64];
    std::snprintf(out, sizeof out, "freq %.0f Hz\n", c.freqHz);
    return out;
}

// "load R X [ANT]" fixes an antenna's impedance, "load auto [ANT]" lets it follow the
// frequency again.
std::string antennaLoad(Controller& c, std::istringstream& in)
{
    std::string a;
    in >> a;
    // Without ANT the command applies to the antenna selected at the moment.
    int ant = c.antenna;
    if (a == "auto") {
        int n;
        if (in >> n)
            ant = n;
        if (ant < 1 || ant > 3)
            return "error: antenna 1..3\n";
        // The fixed values stay in load but are no longer used.
        c.loadFixed[ant - 1] = false;
        return "load auto\n";
    }
    char* end = nullptr;
    // The first word was read as text because it may be "auto"; here all of it has to be a number.
    const double r = std::strtod(a.c_str(), &end);
    double x;
    if (a.empty() || *end || !(in >> x) || r <= 0 || r > 10000 || std::fabs(x) > 10000)
        return "error: load R X (ohms, R > 0) [ANT] or load auto [ANT]\n";
    int n;
    if (in >> n)
        ant = n;
    if (ant < 1 || ant > 3)
        return "error: antenna 1..3\n";
    c.loadFixed[ant - 1] = true;
    c.load[ant - 1] = {r, x};
    char out[96];
    std::snprintf(out, sizeof out, "load %.2f %+.2f on antenna %d\n", r, x, ant);
    return out;
}

// Sets a starting point, not a fixed value: advance() goes on from here, cooling the heatsink and
// drawing the board after it. Above 125 C the sensor counts no longer change.
std::string temperature(Controller& c, std::istringstream& in)
{
    double t;
    std::string which;
    if (!(in >> t) || t < -40 || t > 150)
        return "error: temp C [board|heatsink], -40 to 150\n";
    in >> which;
    if (which.empty()) {
        c.heatsinkC = c.boardC = t;
    } else if (which == "board") {
        c.boardC = t;
    } else if (which == "heatsink") {
        c.heatsinkC = t;
    } else {
        return "error: temp C [board|heatsink], -40 to 150\n";
    }
    char out[96];
    std::snprintf(out, sizeof out, "temp %.1f C%s%s\n", t, which.empty() ? "" : " ", which.c_str());
    return out;
}

// "sensor board|heatsink open|short|ok": the sensor reads 4095 (open), 0 (shorted), or its
// temperature again.
std::string sensor(Controller& c, std::istringstream& in)
{
    std::string which, how;
    in >> which >> how;
    int* fault = which == "board" ? &c.boardFault : which == "heatsink" ? &c.heatsinkFault : nullptr;
    // 4095 and 0 are sent as raw counts, -1 makes statusText() use the temperature again, and -2
    // marks an unknown word.
    const int counts = how == "open" ? 4095 : how == "short" ? 0 : how == "ok" ? -1 : -2;
    if (!fault || counts == -2)
        return "error: sensor board|heatsink open|short|ok\n";
    *fault = counts;
    return "sensor " + which + " " + how + "\n";
}

std::string faults(Controller& c, std::istringstream& in)
{
    std::string v;
    in >> v;
    char* end = nullptr;
    const long bits = std::strtol(v.c_str(), &end, 16);
    // Bit 7 is refused because it belongs to the reset mark.
    if (v.empty() || *end || bits < 0 || bits > 0x7F)
        return "error: fault HEX (bits 0..6, 0 clears)\n";
    // Replaces the earlier mask rather than adding to it: "fault 05" forces bits 0 and 2, and
    // "fault 02" after it leaves just bit 1.
    c.injectedFaults = static_cast<int>(bits);
    char out[32];
    std::snprintf(out, sizeof out, "fault %02X\n", c.injectedFaults);
    return out;
}

std::string controllerReset(Controller& c, std::istringstream&)
{
    c.reset();
    return "reset: controller restarted, fault bit 7 until MR0\n";
}

// Built on const methods, so looking at the state does not clear the peak that the next ST
// reports.
std::string state(Controller& c, std::istringstream&)
{
    const Controller::Reading r = c.reading();
    const ampmodel::Setting s = ampmodel::settingFromWord(c.tuneWord);
    const std::complex<double> z = c.antennaImpedance();
    char out[512];
    std::snprintf(out, sizeof out,
                  "freq %.0f drive %.3f att %d standby %d antenna %d port %d load %.2f%+.2fj\n"
                  "tune %08X %s L %d C %d fwd %.2f W refl %.3f W swr %.3f in %.3f W current %.2f A\n"
                  "heatsink %.2f C board %.2f C fan %d %% faults %02X ts %d %d %d %d commands %lu%s\n",
                  c.freqHz, c.driveW, c.att, c.standby, c.antenna, c.antennaPort, z.real(), z.imag(), c.tuneWord,
                  kNetworks[s.network], s.L, s.C, r.pFwd, r.pRefl, r.swr, r.pIn, r.amps, c.heatsinkC, c.boardC,
                  c.fanPercent, c.faultBits(), c.ts[0], c.ts[1], c.ts[2], c.ts[3], c.commands,
                  c.updating ? " (firmware update)" : "");
    return out;
}

std::string swrNow(Controller& c, std::istringstream&)
{
    const ampmodel::Setting s = ampmodel::settingFromWord(c.tuneWord);
    char out[64];
    // Computed from tuner and load alone, so it gives a value without drive, when the swr of
    // reading() is 0.
    std::snprintf(out, sizeof out, "swr %.4f\n", ampmodel::swrFor(s, c.freqHz, c.antennaImpedance()));
    return out;
}

std::string bestOnTheGrid(Controller& c, std::istringstream&)
{
    // Reports the setting found and leaves the tune word as it is.
    const ampmodel::Best b = ampmodel::bestReachable(c.freqHz, c.antennaImpedance());
    char out[96];
    std::snprintf(out, sizeof out, "best swr %.4f %s L %d C %d\n", b.swr, kNetworks[b.setting.network], b.setting.L,
                  b.setting.C);
    return out;
}

// The model's control commands by their first word.
struct ControlRow {
    // A handler must return text in every case, errors included, because an empty result tells
    // AmpSim::command() to search its own table.
    const char* word;
    std::string (*run)(Controller&, std::istringstream&);
};
constexpr ControlRow kControls[] = {
    {"drive", drive},   {"freq", frequency},         {"load", antennaLoad}, {"temp", temperature},
    {"sensor", sensor}, {"fault", faults},           {"reset", controllerReset}, {"state", state},
    {"swr", swrNow},    {"best", bestOnTheGrid},
};

} // namespace

// Answers one command, already stripped of its CRC and still with its ';'. Unknown codes and
// parameters in a wrong form end in the same refusal, "AT?;" for an AT command.
std::string Controller::handle(std::string_view cmd)
{
    if (updating)
        return "";
    // Counts malformed and refused commands too, but none that arrive while updating is set.
    ++commands;
    // Two letters and the ';' are the least a command can have; the cut of size - 3 characters
    // below would wrap around on less.
    if (cmd.size() < 3 || cmd.back() != ';')
        return "??;";
    const std::string two(cmd.substr(0, 2));
    const std::string echo(cmd);
    const std::string reject = two + "?;";
    // For "AT10;" the code is "AT" and the parameters are the 5 - 3 = 2 characters "10". The two
    // strings are named locals so that they outlive the references in k.
    const Command k{cmd.substr(2, cmd.size() - 3), echo, reject};
    for (const CommandRow& row : kCommands)
        if (two == row.code) {
            if (Answer a = row.run(*this, k))
                return *a;
            // The code was found but its handler did not take the parameters; no other row can
            // match, so the refusal follows.
            break;
        }
    return reject;
}

// The rest of the line stays in the stream for the handler, which reads its own arguments from
// there.
std::string Controller::control(const std::string& line)
{
    std::istringstream in(line);
    std::string w;
    in >> w;
    for (const ControlRow& row : kControls)
        if (w == row.word)
            return row.run(*this, in);
    // Not a word of the model; the caller may know it as a fault of the wire.
    return "";
}

} // namespace ampsim
