// The band-following pass and the application of the bank row.
#include "station/bandfollow.h"

#include "atu/memory.h"
#include "core/queue.h"
#include "core/works.h"
#include "station/calibration.h"
#include "station/filters.h"

void GestioneAntennaAutomatica(works* w)
{
    StationGroup& st = w->station;
    st.bankRowIdx.store(kBankRowNone);
    int32_t f = w->frequency.load();
    BankRow row{};
    int idx = -1;
    {
        std::lock_guard<std::mutex> g(st.bankLock);
        int n = st.bankRowCount.load();
        if (n > kBankRows)
            n = kBankRows;
        for (int i = 0; i < n; ++i)
            if (st.bankRows[i].start <= f && f <= st.bankRows[i].stop) {
                row = st.bankRows[i];
                idx = i;
                break;
            }
    }
    if (idx < 0)
        return;
    st.bankRowIdx.store(idx);

    // Antenna 0 keeps the current one; a number beyond the three ports is ignored too.
    if (row.antenna != 0 && row.antenna <= 3 && w->cfg.antennaIdx.load() != row.antenna - 1) {
        w->cfg.antennaIdx.store(row.antenna - 1);
        IncPNTIn_CMDLinear(LIN_SA, w);
    }

    if (row.atuBypass == 1)
        IncPNTIn_CMDLinear(LIN_MT_BYPASS, w);
    else
        GestioneLoadTuneVal(w, 1);

    // While the heat protection holds the amplifier in standby, the row's choice is what
    // the amplifier goes back to once it has cooled, not a command now.
    const bool heatHold = w->thermal.standbyHold.load() != 0;
    if (heatHold)
        w->thermal.inLineBeforeHold.store(row.ampEnable != 0);
    if (row.ampEnable != 0) {
        if (w->meas.standby.load() == 1 && !heatHold)
            IncPNTIn_CMDLinear(LIN_AB0, w);
        // Attenuator steps are 0..3; anything else in a bank file leaves the step alone.
        if (row.attenuator <= 3) {
            st.attIdx2.store(row.attenuator);
            if (w->cfg.attIdx.load() != row.attenuator) {
                w->cfg.attIdx.store(row.attenuator);
                IncPNTIn_CMDLinear(LIN_AT, w);
            }
        }
    } else if (w->meas.standby.load() == 0) {
        IncPNTIn_CMDLinear(LIN_AB1, w);
    }
}

int bandFollowPass(works* w)
{
    if (w->meas.ampStatus2.load() & 1)
        return 0;
    StationGroup& st = w->station;
    int32_t f = w->frequency.load();
    if (f == st.lastFrequency.load() && st.bankRowIdx.load() != -1)
        return 0;
    // No source has reported a frequency: nothing to follow, and no "FA" of 0 Hz.
    if (f <= 0)
        return 0;
    if (st.modeWorkIdx.load() != 0)
        IncPNTIn_CMDLinear(LIN_FA, w);
    SetFilterFromfreq(w);
    SearchCambioSoglie_TS(w);
    GestioneAntennaAutomatica(w);
    st.lastFrequency.store(f);
    w->tuner.fineTune.store(0);
    return 1;
}
