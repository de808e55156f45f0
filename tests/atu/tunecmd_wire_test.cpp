// The tune-word commands of the controller link on the wire: recall from the tuner
// memory (27), bypass (39) and clear (40), each under the tune-word flag.
#include "atu/memory.h"
#include "atu/tuneword.h"
#include "core/works.h"
#include "linear/crc.h"
#include "linear/link.h"
#include "platform/log.h"
#include "support/record.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

struct TuneWire : testing::Test {
    std::unique_ptr<works> rec = std::make_unique<works>();
    works* w = rec.get();
    LinkPipe pipe;
    LogCapture log;

    void SetUp() override { ASSERT_TRUE(pipe.attach(w)); }
    void TearDown() override { pipe.detach(); }
    std::string wire() { return pipe.wire(); }
    static std::string framed(const std::string& text) { return framedCommand(text); }
    std::string send(int code)
    {
        w->link.linearProcessStatus.store(code);
        EXPECT_EQ(sendLinearCmd(w, code), 0);
        EXPECT_EQ(w->link.linearProcessStatus.load(), LIN_WAIT);
        EXPECT_STREQ(w->link.expectPrefix, "MT");
        EXPECT_EQ(w->link.lastCmd, code);
        EXPECT_EQ(w->tuner.tunevalBusy.load(), 0);
        return wire();
    }
};

} // namespace

TEST_F(TuneWire, RecallSendsTheStoredSettingOfTheAntenna)
{
    w->cfg.antennaIdx.store(1);
    w->frequency.store(14000000);
    SaveTuneValsuTabRam(TuneSlot{1, 1, 37, 100}, 3110, 1, w);
    w->tuner.tuneWord.store(TUNE_BIT_BYPASS);
    w->tuner.atuBypass.store(1);
    EXPECT_EQ(send(LIN_MT_RECALL), framed("MT100801C32;"));
    EXPECT_EQ(w->tuner.tuneWord.load(), 0x00801C32u);
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);
    EXPECT_EQ(w->tuner.capIdx.load(), 100);
    EXPECT_EQ(w->tuner.indIdx.load(), 37);

    // Nothing stored near the frequency: the word goes out unchanged.
    w->frequency.store(21100000);
    EXPECT_EQ(send(LIN_MT_RECALL), framed("MT100801C32;"));
}

TEST_F(TuneWire, BypassKeepsTheStepsAndClearStartsFromZero)
{
    w->tuner.tuneWord.store(0x00B8FFFE);  // CL, C 511, L 511
    w->tuner.networkMode.store(TUNE_MODE_CL);
    EXPECT_EQ(send(LIN_MT_BYPASS), framed("MT10039FFFE;"));
    EXPECT_EQ(w->tuner.atuBypass.load(), 1);
    w->tuner.tuneWord.store(0x0014D554);  // LC
    EXPECT_EQ(send(LIN_MT_BYPASS), framed("MT10011D554;"));

    w->tuner.capIdx.store(511);
    w->tuner.indIdx.store(3);
    EXPECT_EQ(send(LIN_MT_CLEAR), framed("MT100800000;"));
    EXPECT_EQ(w->tuner.atuBypass.load(), 0);
    EXPECT_EQ(w->tuner.capIdx.load(), 0);
    EXPECT_EQ(w->tuner.indIdx.load(), 0);
    EXPECT_EQ(w->tuner.networkMode.load(), TUNE_MODE_CL);  // neither command touches it
}

TEST_F(TuneWire, TheCommandWaitsForAWriterHoldingTheFlag)
{
    w->tuner.tuneWord.store(0x00800000);
    WaitSemaforoTuneval(w);
    std::atomic<bool> sent{false};
    std::thread link([&] {
        w->link.linearProcessStatus.store(LIN_MT_BYPASS);
        sendLinearCmd(w, LIN_MT_BYPASS);
        sent.store(true);
    });
    // However long the link thread has run, it cannot have sent while the flag is held.
    EXPECT_FALSE(sent.load());
    EXPECT_EQ(wire(), "");
    SetC(w, 1);  // the holder's change goes out with the command
    StopSemaforoTuneval(w);
    link.join();
    EXPECT_EQ(wire(), framed("MT100018000;"));
}
