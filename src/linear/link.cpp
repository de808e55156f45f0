// The link to the amplifier controller: command choice, retries, framing, the port and
// the thread that owns it.
#include "linear/link.h"

#include "core/works.h"
#include "platform/log.h"

std::atomic<int> linearProcessStatus{LIN_ST};
std::atomic<int> counterrortimeout{};

void AttivaDisattivaProtezione(works* w, int on)
{
    if (on) {
        IncPNTIn_CMDLinear(LIN_MP1, w);
        IncPNTIn_CMDLinear(LIN_AT_PROT, w);
        logErr("PROTEZIONE ON -------------\n");
    } else {
        IncPNTIn_CMDLinear(LIN_MP0, w);
        logErr("PROTEZIONE OFF -------------\n");
    }
}

void InitMicroCmd(works* w)
{
    logErr("Init CRT ... \n");
    for (int code : {LIN_VSM, LIN_ER0, LIN_ER1, LIN_ER2, LIN_ER3, LIN_MP0})
        IncPNTIn_CMDLinear(code, w);
    w->link.tsBand.store(-1);
    w->thermal.fanPercent.store(100);
    w->thermal.fanPercentSent.store(100);
    for (int code : {LIN_FN, LIN_AN, LIN_SA, LIN_FS, LIN_MT_SEND, LIN_PS, LIN_GM, LIN_GS_QUERY,
                     LIN_CP, LIN_MR0, LIN_CM})
        IncPNTIn_CMDLinear(code, w);
}
