// The status snapshot. The remote client reads it by byte position, so every field is
// written into exactly its width whatever the record holds.
#include "linear/snapshot.h"

#include "alarms/alarms.h"
#include "core/works.h"
#include "linear/decode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Formats one number into exactly `width` characters at `dst`, holding it within
// [lo, hi] first so that the conversion cannot grow past the field.
void putNumber(char* dst, int width, const char* fmt, double v, double lo, double hi)
{
    if (!std::isfinite(v))
        v = std::isnan(v) ? 0.0 : (v > 0 ? hi : lo);
    v = std::clamp(v, lo, hi);
    char tmp[32];
    int n = std::snprintf(tmp, sizeof tmp, fmt, v);
    if (n < 0)
        n = 0;
    // Clamping keeps n == width; should rounding ever add a digit, keep the field's width.
    std::memset(dst, '9', static_cast<std::size_t>(width));
    std::memcpy(dst, tmp, static_cast<std::size_t>(std::min(n, width)));
}

char digitOf(int v)
{
    return static_cast<char>('0' + std::clamp(v, 0, 9));
}

// Text into exactly `width` characters, left-aligned and blank-padded.
void putText(char* dst, int width, const char* src, std::size_t srcSize)
{
    std::size_t len = strnlen(src, srcSize);
    for (int i = 0; i < width; ++i)
        dst[i] = static_cast<std::size_t>(i) < len ? src[i] : ' ';
}

} // namespace

void CreaBufferDiStato(works* w, char* out)
{
    // Bytes 0-3: the bank row that holds the frequency.
    char name[sizeof(BankRow::name) + 1] = "----";
    {
        const int32_t f = w->frequency.load();
        std::lock_guard<std::mutex> g(w->station.bankLock);
        const int count = std::clamp(w->station.bankRowCount.load(), 0, kBankRows);
        for (int i = 0; i < count; ++i) {
            const BankRow& r = w->station.bankRows[i];
            if (r.start <= f && f <= r.stop) {
                std::memcpy(name, r.name, sizeof r.name);
                name[sizeof r.name] = '\0';
                break;
            }
        }
    }
    putText(out, 4, name, sizeof name);

    const int mode = w->station.modeWorkIdx.load();
    out[4] = mode == 1 ? '1' : mode == 2 ? '2' : '0';
    out[5] = digitOf(w->cfg.attIdx.load());
    out[6] = digitOf(w->cfg.antennaIdx.load());
    out[7] = w->meas.standby.load() ? '1' : '0';
    out[8] = (w->cfg.atuInstalled.load() & 0x80) ? 'N' : w->tuner.atuBypass.load() ? 'B' : 'T';
    out[9] = w->tuner.autoTuneRunning.load() ? '1' : '0';

    putNumber(out + 10, 6, "%06.02f", w->meas.swr.load(), -99.99, 999.99);
    putNumber(out + 16, 6, "%06.2f", w->meas.pwrFwd.load(), -99.99, 999.99);
    putNumber(out + 22, 6, "%06.02f", w->meas.pwrIn.load(), -99.99, 999.99);
    const double temp = std::max(w->meas.tempBoard.load(), w->meas.tempHeatsink.load());
    putNumber(out + 28, 4, "%04.01f", temp, -9.9, 99.9);
    putNumber(out + 32, 4, "%4.1f", CalvTensVadcAmp(w, w->input.auxReply[3].load()), -9.9, 99.9);
    putNumber(out + 36, 4, "%04.01f", w->meas.rawCurrent.load() / 4096.0 * 14.05, -9.9, 99.9);
    char bank[8];
    std::snprintf(bank, sizeof bank, "%02d", std::clamp(w->cfg.bankIdx.load(), 0, 99));
    std::memcpy(out + 40, bank, 2);

    // Byte 42: '0' without alarms, else the last listed code + 1 as a byte value.
    AlarmListCopy alarms = copyAlarmList(w);
    out[42] = alarms.count == 0 ? '0' : static_cast<char>(alarms.codes[alarms.count - 1] + 1);

    putText(out + 43, 6, w->id.swVersion, sizeof w->id.swVersion);
    out[49] = ' ';
    const std::string fw = w->id.fwVersion.get();
    putText(out + 50, 7, fw.c_str(), fw.size() + 1);
    out[57] = ';';
    out[58] = '\0';
}
