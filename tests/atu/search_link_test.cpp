// The search rides on the status replies: each one decoded while a search runs takes one
// search step, and the link sends the tune word next.
#include "tunefixture.h"

#include "linear/decode.h"
#include "linear/link.h"

TEST_F(TuneBench, EveryStatusReplyTakesOneStepAndSendsTheWord)
{
    linPausesOff.store(true);
    w->link.powerMultiplier.store(1.0);
    w->frequency.store(14070000);
    begin(TUNE_SWEEP_START);
    // Raw forward 3000 (46.4 W), reflected 1000: an SWR sample well above 1.
    const std::string st = "ST000000300010000000204820480000;";
    for (int i = 0; i < 4; ++i) {
        w->link.linearProcessStatus.store(LIN_DECODE);
        handleLinearReply(w.get(), st.c_str(), static_cast<int>(st.size()) + 2);
        EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_MT_SEND);
    }
    EXPECT_EQ(w->tuner.autoTuneState.load(), TUNE_SWEEP_L_UP);  // idle, set-up and carrier steps done, one sample
    EXPECT_EQ(cnttune.load(), 1);
    EXPECT_GT(tuneLatestSwr(), 1.5f);
    EXPECT_EQ(w->tuner.indIdx.load(), 4);
    linPausesOff.store(false);
}
