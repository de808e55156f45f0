// Decoding of the amplifier controller's replies: identity and settings into the record,
// the status frame into a value of its own (what it means for alarms, fans and powers is
// linear/status.h's). The decoder only decodes and says what the reply was; the link
// chooses what comes next.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct works;

// What a reply was.
enum class LinReply {
    Empty,     // nothing to decode: the link keeps waiting
    Decoded,   // a reply other than status, taken into the record
    Status,    // a status frame, taken into the record
    Rejected,  // the controller refused the command, or a status frame was cut short
    Unknown,   // letters no command has
};

// The fields of one status frame as the controller sent them: raw counts, the status
// nibbles and the fault byte. Nothing is converted or judged here.
struct LinStatusFrame {
    int status1 = 0, status2 = 0;  // status nibbles (bits: attenuator pads, TX, SWR, bypass)
    int faults = 0;                // fault byte
    int rawIn = 0, rawFwd = 0, rawRefl = 0, rawCurrent = 0;
    int rawBoard = 0, rawHeatsink = 0;  // 12-bit NTC readings
    bool hasPeak = false;          // the frame carries the peak field
    int rawPeak = 0;
    std::string text;              // the reply text, for messages
};

// The reply text, bounded: characters past its end read as NUL.
struct LinReplyView {
    std::string_view t;
    std::string text;  // for messages, without any NUL the line carried
    char at(std::size_t i) const { return i < t.size() ? t[i] : '\0'; }
    // A four-digit decimal field (leading digits only; anything else ends the number).
    int num4(std::size_t pos) const
    {
        int v = 0;
        for (std::size_t i = pos; i < pos + 4 && i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i)
            v = v * 10 + (t[i] - '0');
        return v;
    }
    // Characters before the terminating ';'.
    std::size_t body() const
    {
        std::size_t n = t.find(';');
        return n == std::string_view::npos ? t.size() : n;
    }
};

using LinReplyFn = LinReply (*)(works* w, const LinReplyView& r);

// The fields of a status reply; false (and `out` untouched) when the frame is cut short
// before its fault byte.
bool parseStatusFrame(const LinReplyView& r, LinStatusFrame& out);

// The decoders of the replies, one per reply kind; the command table names them.
namespace reply {
LinReply status(works* w, const LinReplyView& r);            // "ST" (length check only)
LinReply version(works* w, const LinReplyView& r);           // "VS"
LinReply antenna(works* w, const LinReplyView& r);           // "SA"
LinReply measuredFrequency(works* w, const LinReplyView& r); // "FM"
LinReply acknowledged(works* w, const LinReplyView& r);      // "FA" "FS" "MP" "TS" "MT"
LinReply protectionCleared(works* w, const LinReplyView& r); // "CP"
LinReply attenuator(works* w, const LinReplyView& r);        // "AT"
LinReply bypass(works* w, const LinReplyView& r);            // "AB"
LinReply antennaPort(works* w, const LinReplyView& r);       // "AN"
LinReply fan(works* w, const LinReplyView& r);               // "FN"
LinReply protections(works* w, const LinReplyView& r);       // "PS"
LinReply relays(works* w, const LinReplyView& r);            // "SF"
LinReply service(works* w, const LinReplyView& r);           // "SE"
LinReply microReset(works* w, const LinReplyView& r);        // "MR"
LinReply genericMode(works* w, const LinReplyView& r);       // "GM"
LinReply generalSettings(works* w, const LinReplyView& r);   // "GS"
LinReply memoryPage(works* w, const LinReplyView& r);        // "ER"
LinReply multiplier(works* w, const LinReplyView& r);        // "CM"
} // namespace reply

// 0-9 for '0'..'9', 10-15 for 'A'..'F' and 'a'..'f', -1 otherwise.
int charToInt(char c);

// Power coefficient for the present frequency: kind 0 forward, 1 reflected, 2 input,
// 3 directivity correction. A frequency outside the calibration rows (or none yet) takes
// the nearest row's; without rows, the built-in coefficients.
double SearchK(works* w, int kind);

// Degrees Celsius from a raw 12-bit NTC reading, over the sensor table's whole range:
// colder than its first point reads as its first point, hotter than its last as its last.
double CalcolaTemp(int raw);

// The ends of the sensor table, in degrees.
inline constexpr double kTempColdest = -40.0, kTempHottest = 125.0;

// A reading at either end of the converter's range is an open (full scale) or shorted
// (zero) sensor, not a temperature.
inline bool tempSensorFault(int raw)
{
    return raw <= 0 || raw >= 4095;
}

// PA supply voltage in volts from the auxiliary controller's ADC byte.
double CalvTensVadcAmp(works* w, uint8_t adc);

// Default power coefficients, used while no calibration rows are loaded.
inline constexpr double kDefaultKFwd = 5.156579e-6;
inline constexpr double kDefaultKRefl = 3.3262754e-6;
inline constexpr double kDefaultKIn = 5.5078103e-6;
inline constexpr double kDefaultKDir = -0.007;
