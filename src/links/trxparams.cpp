// Readers' side of the parameter block and the plot buffer: one copy under serMut each.
#include "links/trxparams.h"

#include "core/works.h"
#include "links/serlock.h"

#include <cstring>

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
