// Readers' side of the parameter block and the plot buffer: one copy under serMut each.
#include "links/trxparams.h"

#include "core/works.h"
#include "links/serlock.h"
#include "platform/clock.h"

#include <chrono>
#include <cstdint>
#include <cstring>

// Each reader takes serMut for a single copy and falls back when the lock or the block is missing:
// an untouched destination, 0 or false. The age of the plot goes another way, as an atomic time
// stamp that needs no lock.
void getParameters(TrxParams* destination, works* w)
{
    SerMutGuard g(w);
    if (!g.locked() || !w->trx.paramBlock)
        return;
    std::memcpy(destination, w->trx.paramBlock, sizeof(TrxParams));
}

int32_t getParamLp(works* w)
{
    SerMutGuard g(w);
    if (!g.locked() || !w->trx.paramBlock)
        return 0;
    return w->trx.paramBlock->lp;
}

bool getPlotSpectrum(works* w, float (&out)[kPlotBins])
{
    SerMutGuard g(w);
    if (!g.locked() || !w->trx.spectrum)
        return false;
    std::memcpy(out, w->trx.spectrum->plot, sizeof out);
    return true;
}

namespace {
int64_t clockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clk::now().time_since_epoch()).count();
}
} // namespace

void markSpectrumStored(works* w)
{
    w->trx.spectrumAtMs.store(clockMs());
}

long long spectrumAgeMs(const works* w)
{
    const int64_t at = w->trx.spectrumAtMs.load();
    if (at == INT64_MIN)
        return -1;
    const int64_t age = clockMs() - at;
    // A clock source that was swapped can leave the stamp ahead of now; 0 keeps that apart from
    // -1, which means no spectrum.
    return age > 0 ? age : 0;
}
