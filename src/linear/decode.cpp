// Reply decoding: what each controller reply carries, the status frame with its powers,
// SWR and temperatures, the memory pages, and the helpers they use.
#include "linear/decode.h"

#include "core/globals.h"
#include "core/works.h"
#include "platform/log.h"
#include "station/calibration.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace {
// NTC table: temperature (degrees Celsius) / resistance (kilo-ohms), coldest first.
constexpr float K_T_R[68] = {
    -40, 347.808f, -35, 248.591f, -30, 179.973f, -25, 131.832f, -20, 97.679f, -15, 73.119f,
    -10, 55.301f,  -5,  42.257f,  0,   32.582f,  5,   25.324f,  10,  19.847f, 15,  15.679f,
    20,  12.478f,  25,  10.0f,    30,  8.068f,   35,  6.552f,   40,  5.353f,  45,  4.399f,
    50,  3.635f,   55,  3.02f,    60,  2.521f,   65,  2.115f,   70,  1.783f,  75,  1.51f,
    80,  1.284f,   85,  1.096f,   90,  0.939f,   95,  0.808f,   100, 0.698f,  105, 0.605f,
    110, 0.527f,   115, 0.46f,    120, 0.403f,   125, 0.354f,
};
// Rows of two floats, so row i keeps its temperature at index 2*i and its resistance at 2*i + 1.
// The assertion ties the first and last rows to the limits the header publishes.
constexpr int kTempPairs = 34;
static_assert(K_T_R[0] == kTempColdest && K_T_R[2 * (kTempPairs - 1)] == kTempHottest);
} // namespace

int charToInt(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

double SearchK(works* w, int kind)
{
    // Both the count and the container are checked, because the lookup below indexes a row without
    // any further test.
    if (w->station.calRowCount <= 0 || w->station.calRows.empty()) {
        switch (kind) {
        case 0: return kDefaultKFwd;
        case 1: return kDefaultKRefl;
        case 2: return kDefaultKIn;
        case 3: return kDefaultKDir;
        default: return 1.0;
        }
    }
    const CalRow& r = w->station.calRows[static_cast<size_t>(calRowNearestFreq(w->station, w->frequency.load()))];
    switch (kind) {
    case 0: return r.kFwd;
    case 1: return r.kRefl;
    case 2: return r.kIn;
    case 3: return r.kCouple;
    default: return 1.0;
    }
}

// Turns the count into a resistance, finds the two table rows around it and interpolates linearly
// between them. Resistance falls as temperature rises, so the search relies on the rows staying
// coldest first.
double CalcolaTemp(int raw)
{
    // Full scale reads as an open circuit, colder than the whole table.
    if (raw >= 4095)
        return K_T_R[0];
    const double b = raw < 0 ? 0 : raw;
    // The sensor's share of a divider with 10 kilo-ohms. Count 2048 gives about 10.005, between
    // the rows for 20 and 25 degrees, and comes out as about 24.99. Full scale has already
    // returned, so the divisor cannot be zero.
    const double R = 10.0 * b / (4095.0 - b);
    int i = 0;
    // Stops at the first row whose resistance is below R, which leaves row i - 1 as the colder
    // neighbour.
    while (i < kTempPairs && !(K_T_R[2 * i + 1] < R))
        ++i;
    // R is above even the coldest row, from count 3981 up; there is no row i - 1 to interpolate
    // from.
    if (i == 0)
        return K_T_R[0];
    if (i == kTempPairs)
        return K_T_R[2 * (kTempPairs - 1)];  // below the hottest point: hotter than the table
    const double t0 = K_T_R[2 * (i - 1)], r0 = K_T_R[2 * (i - 1) + 1];
    const double t1 = K_T_R[2 * i], r1 = K_T_R[2 * i + 1];
    return t0 + (r0 - R) * (t1 - t0) / (r0 - r1);
}

// The variant character comes from memory page 2 and picks the scale: a byte of 255 gives 63.8 V
// for '1' and about 21.6 V for anything else.
double CalvTensVadcAmp(works* w, uint8_t adc)
{
    if (w->id.hwVariant.load() == '1')
        return adc * 3.3 * 348 / 255 / 18;
    return adc * 3.3 * 118 / 255 / 18;
}

// ---------------------------------------------------------------------------------------
// Reply decoding.

namespace {
// Characters of a status frame needed through its fault byte, and through the peak field.
constexpr size_t kStatusMinLen = 30;
constexpr size_t kStatusPeakLen = 36;


// For status fields, where a character that is not hex counts as 0 instead of failing the frame.
int hexNibble(char c)
{
    int v = charToInt(c);
    return v < 0 ? 0 : v;
}


// Bytes of a memory page: two hex digits each from character 6; stops at the first pair
// that is not hex or not there. Returns the bytes read.
int pageBytes(const LinReplyView& r, uint8_t* out, int want)
{
    // Bounded by the ';', so the terminator is never taken for half of a pair.
    const size_t end = r.body();
    int k = 0;
    for (; k < want; ++k) {
        size_t i = 6 + 2 * static_cast<size_t>(k);
        if (i + 1 >= end)
            break;
        int hi = charToInt(r.t[i]), lo = charToInt(r.t[i + 1]);
        if (hi < 0 || lo < 0)
            break;
        out[k] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return k;
}

void decodePage(works* w, const LinReplyView& r, const std::string& text)
{
    uint8_t bytes[32]{};
    // The last of the four page digits: "ER0002" selects page 2.
    switch (r.at(5)) {
    case '0': {
        int n = pageBytes(r, bytes, 32);
        // Cleared first, so a shorter page leaves no tail of the previous text behind.
        std::memset(w->id.serialNumber, 0, sizeof w->id.serialNumber);
        std::memcpy(w->id.serialNumber, bytes, static_cast<size_t>(n));
        logErr("EE0:%s\n", w->id.serialNumber);
        break;
    }
    case '1': {
        int n = pageBytes(r, bytes, 32);
        std::memset(w->id.serialInfo, 0, sizeof w->id.serialInfo);
        std::memcpy(w->id.serialInfo, bytes, static_cast<size_t>(n));
        logErr("EE1:%s\n", w->id.serialInfo);
        break;
    }
    case '2':
        // Region and variant are stored together or not at all; after a short page the step count
        // below follows the variant already held.
        if (pageBytes(r, bytes, 2) == 2) {
            w->id.regionCode.store(bytes[0]);
            w->id.hwVariant.store(bytes[1]);
        }
        number_ofStep_meter_FWD.store(w->id.hwVariant.load() == '1' ? 120 : 60);
        logErr("EE2: %x %x\n", w->id.regionCode.load(), w->id.hwVariant.load());
        break;
    case '3': {
        // One byte longer than the most that is read, so strtod and the log line find a
        // terminating NUL.
        char num[12]{};
        int n = pageBytes(r, bytes, 11);
        std::memcpy(num, bytes, static_cast<size_t>(n));
        char* end = nullptr;
        double v = std::strtod(num, &end);
        // Only a number strictly between 0 and 2 is accepted; otherwise the multiplier in the
        // record stays, and that is the value logged. InitMicroCmd queues this page ahead of the
        // command that sends the multiplier.
        if (end != num && v > 0 && v < 2)
            w->link.powerMultiplier.store(v);
        logErr("EE3: %01.09f (%s , %s)\n", w->link.powerMultiplier.load(), num, text.c_str());
        break;
    }
    default:
        break;
    }
}

} // namespace

bool parseStatusFrame(const LinReplyView& r, LinStatusFrame& out)
{
    if (r.body() < kStatusMinLen)
        return false;
    out.status1 = hexNibble(r.at(2));
    out.status2 = hexNibble(r.at(3));
    // The low nibble comes first: characters "3A" give 0xA3.
    out.faults = hexNibble(r.at(28)) | (hexNibble(r.at(29)) << 4);
    out.rawIn = r.num4(4);
    out.rawFwd = r.num4(8);
    out.rawRefl = r.num4(12);
    out.rawCurrent = r.num4(16);
    out.rawBoard = r.num4(20);
    out.rawHeatsink = r.num4(24);
    // The peak field takes characters 32 to 35; a shorter frame is still valid and reports a peak
    // of 0.
    out.hasPeak = r.body() >= kStatusPeakLen;
    out.rawPeak = out.hasPeak ? r.num4(32) : 0;
    out.text = r.text;
    return true;
}

// ---------------------------------------------------------------------------------------
// The replies, one decoder each.

namespace reply {

LinReply status(works*, const LinReplyView& r)
{
    // The same limit as in parseStatusFrame, so a frame passed here also parses when DecodeCatCmd
    // goes on to it.
    if (r.body() < kStatusMinLen) {
        logErr("---------------------------------------ST incompleto:%s\n", r.text.c_str());
        return LinReply::Rejected;
    }
    return LinReply::Status;
}

LinReply version(works* w, const LinReplyView& r)
{
    char v[8]{};
    const size_t end = r.body();
    // At most seven characters, from the fourth on, which leaves the last byte of v as NUL.
    for (size_t i = 3; i < 10 && i < end; ++i)
        v[i - 3] = r.t[i];
    w->id.fwVersion.set(std::string_view(v, strnlen(v, sizeof v)));
    return LinReply::Decoded;
}

LinReply antenna(works* w, const LinReplyView& r)
{
    const char c2 = r.at(2);
    // The wire counts antennas from 1 and the record from 0, matching the + 1 in antennaText. Any
    // other character keeps the present index.
    if (c2 >= '1' && c2 <= '3')
        w->cfg.antennaIdx.store(c2 - '1');
    return LinReply::Decoded;
}

LinReply measuredFrequency(works* w, const LinReplyView& r)
{
    long long v = 0;
    // Up to eleven digits, which fit a long long; the range test below keeps larger values out of
    // the 32-bit field. The exchange returns the old frequency, so only a change can wake the
    // loop.
    for (size_t i = 3; i < 14 && r.at(i) >= '0' && r.at(i) <= '9'; ++i)
        v = v * 10 + (r.at(i) - '0');
    // Band following waits for the end of a transmission (whose status reply wakes the
    // loop): a frequency read meanwhile need not.
    if (v > 0 && v <= INT32_MAX && w->meas.measuredFreq.exchange(static_cast<int32_t>(v)) != v &&
        !w->meas.transmitting())
        w->loopWake.wake();
    return LinReply::Decoded;
}

LinReply acknowledged(works*, const LinReplyView&)
{
    return LinReply::Decoded;
}

LinReply protectionCleared(works* w, const LinReplyView&)
{
    // Drops bit 0 alone; the other mute bits stay as they are.
    w->alarm.alarmsMuted.fetch_and(~1);
    return LinReply::Decoded;
}

LinReply attenuator(works* w, const LinReplyView& r)
{
    const char c2 = r.at(2), c3 = r.at(3);
    // Rebuilds the step from its two pad bits, the reverse of attenuatorText: "AT10" gives 2. Both
    // characters must be valid or the last reported step stays.
    if ((c2 == '0' || c2 == '1') && (c3 == '0' || c3 == '1'))
        w->meas.attReported.store((c2 - '0') * 2 + (c3 - '0'));
    logErr("ATTENUATORE SET: %x (%x)\n", w->meas.attReported.load(), w->cfg.attIdx.load());
    return LinReply::Decoded;
}

LinReply bypass(works* w, const LinReplyView& r)
{
    logErr(">> ByPass Ampl: %s\n", r.text.c_str());
    const char c2 = r.at(2);
    // Any other character leaves the standby state as it was.
    if (c2 == '1')
        w->meas.standby.store(1);
    else if (c2 == '0')
        w->meas.standby.store(0);
    return LinReply::Decoded;
}

LinReply antennaPort(works* w, const LinReplyView& r)
{
    const char c2 = r.at(2);
    if (c2 >= '0' && c2 <= '9')
        w->meas.antennaPort.store(c2 - '0');
    // A tune carrier asked for by the manual tuning learns the port has switched.
    if (w->tuner.manualTxFlags.load() & MTX_ANTENNA_ASKED)
        w->tuner.manualTxFlags.fetch_or(MTX_ANTENNA_SET);
    return LinReply::Decoded;
}

// Only logged: fanText has already recorded the percentage when the command was built.
LinReply fan(works*, const LinReplyView& r)
{
    logErr("Ventola: %s\n", r.text.c_str());
    return LinReply::Decoded;
}

LinReply protections(works*, const LinReplyView& r)
{
    logErr("Protezioni automatiche setted : %s\n", r.text.c_str());
    return LinReply::Decoded;
}

LinReply relays(works*, const LinReplyView& r)
{
    logErr("Pilotaggio Relè : %s\n", r.text.c_str());
    return LinReply::Decoded;
}

LinReply service(works*, const LinReplyView& r)
{
    logErr("SERVICE ATTIVO!! : %s\n", r.text.c_str());
    return LinReply::Decoded;
}

LinReply microReset(works* w, const LinReplyView& r)
{
    logErr("RESET MICRO: %s\n", r.text.c_str());
    // Replies to MR1 and MR0 both arrive here, as they share letters; only '0' touches the flags.
    // Bit 0 is set before bit 1 is cleared, so another thread may briefly see both.
    if (r.at(2) == '0') {
        w->link.microResetFlags.fetch_or(1);
        w->link.microResetFlags.fetch_and(~2);
    }
    logErr("RESET MICRO ----------------------------------  %x\n", w->link.microResetFlags.load());
    return LinReply::Decoded;
}

LinReply genericMode(works*, const LinReplyView& r)
{
    logErr("Impostazioni Generic mode : %s\n", r.text.c_str());
    return LinReply::Decoded;
}

LinReply generalSettings(works* w, const LinReplyView& r)
{
    // Collected in a local copy, because genSettings is also what generalSettingsText edits and
    // sends; a reply with fewer than ten characters must not leave it half replaced.
    char gs[11]{};
    size_t n = 0;
    bool shortReply = false;
    for (; n < 10; ++n) {
        const char c = r.at(2 + n);
        // Past the end at() returns NUL, so a reply without ';' also ends here.
        if (c == ';' || c == '\0') {
            shortReply = true;
            break;
        }
        gs[n] = c;
    }
    if (shortReply)
        logErr("ERRORE!! Impostazioni Generali\n");
    else
        std::memcpy(w->link.genSettings, gs, sizeof gs);
    logErr("Impostazioni Generali : %s (%s)\n", w->link.genSettings, r.text.c_str());
    return LinReply::Decoded;
}

LinReply memoryPage(works* w, const LinReplyView& r)
{
    decodePage(w, r, r.text);
    return LinReply::Decoded;
}

// Leaves the record alone; the multiplier held there is loaded from memory page 3.
LinReply multiplier(works*, const LinReplyView& r)
{
    logErr("!!!!!!!!!!!!!!!!!!Impostazioni Moltiplicatore OK: %s\n", r.text.c_str());
    return LinReply::Decoded;
}

} // namespace reply
