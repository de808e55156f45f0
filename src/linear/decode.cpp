// Reply decoding: what each controller reply carries, the status frame with its powers,
// SWR and temperatures, the memory pages, and the helpers they use.
#include "linear/decode.h"

#include "core/works.h"
#include "station/calibration.h"

#include <cmath>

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
constexpr int kTempPairs = 34;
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
    if (w->station.calRowCount <= 0 || w->station.calRows.empty()) {
        switch (kind) {
        case 0: return kDefaultKFwd;
        case 1: return kDefaultKRefl;
        case 2: return kDefaultKIn;
        case 3: return kDefaultKDir;
        default: return 1.0;
        }
    }
    int row = CalRowForFreq(w, w->frequency.load());
    if (row < 0)
        return 1.0;
    const CalRow& r = w->station.calRows[static_cast<size_t>(row)];
    switch (kind) {
    case 0: return r.kFwd;
    case 1: return r.kRefl;
    case 2: return r.kIn;
    case 3: return r.kCouple;
    default: return 1.0;
    }
}

double CalcolaTemp(int raw)
{
    double t;
    if (raw >= 4095) {
        // Full scale: the NTC reads as an open circuit, colder than the whole table.
        t = K_T_R[0];
    } else {
        double b = raw < 0 ? 0 : raw;
        double R = 10.0 * b / (4095.0 - b);
        int i = 0;
        while (i < kTempPairs && !(K_T_R[2 * i + 1] < R))
            ++i;
        if (i == 0)
            t = K_T_R[0];
        else if (i == kTempPairs)
            t = K_T_R[2 * (kTempPairs - 1)];  // below the hottest point: hotter than the table
        else {
            double t0 = K_T_R[2 * (i - 1)], r0 = K_T_R[2 * (i - 1) + 1];
            double t1 = K_T_R[2 * i], r1 = K_T_R[2 * i + 1];
            t = t0 + (r0 - R) * (t1 - t0) / (r0 - r1);
        }
    }
    if (t < -10)
        t = -10;
    if (t > 80)
        t = 80;
    return t;
}

double CalvTensVadcAmp(works* w, uint8_t adc)
{
    if (w->id.hwVariant.load() == '1')
        return adc * 3.3 * 348 / 255 / 18;
    return adc * 3.3 * 118 / 255 / 18;
}
