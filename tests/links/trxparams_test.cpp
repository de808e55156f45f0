// Readers of the parameter block and the plot buffer: copies under serMut, and a record
// without the lock or the block leaves the destination alone with the station's message.
#include "core/works.h"
#include "links/trxparams.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>

TEST(TrxParams, ReadersCopyTheBlockAndThePlotUnderTheLock)
{
    auto w = std::make_unique<works>();
    std::mutex m;
    TrxParams block{};
    SpectrumBlock spectrum{};
    w->trx.serMut = &m;
    w->trx.paramBlock = &block;
    w->trx.spectrum = &spectrum;
    block.curFreq = 14070000;
    block.lp = 3;
    block.b0Bits23 = 2;
    spectrum.plot[0] = -120.0f;
    spectrum.plot[kPlotBins - 1] = -40.5f;

    TrxParams copy{};
    getParameters(&copy, w.get());
    EXPECT_EQ(copy.curFreq, 14070000);
    EXPECT_EQ(copy.b0Bits23, 2);
    EXPECT_EQ(getParamLp(w.get()), 3);
    float plot[kPlotBins]{};
    ASSERT_TRUE(getPlotSpectrum(w.get(), plot));
    EXPECT_EQ(plot[0], -120.0f);
    EXPECT_EQ(plot[kPlotBins - 1], -40.5f);
    // Nothing is left locked behind.
    EXPECT_TRUE(m.try_lock());
    m.unlock();
}

TEST(TrxParams, NoLockMeansNothingCopied)
{
    auto w = std::make_unique<works>();
    TrxParams block{};
    block.curFreq = 7100000;
    w->trx.paramBlock = &block;
    LogCapture log;
    TrxParams copy{};
    copy.curFreq = 1;
    getParameters(&copy, w.get());
    EXPECT_EQ(copy.curFreq, 1);
    EXPECT_TRUE(log.contains("serMut mutex cannot be locked"));
    float plot[kPlotBins]{};
    EXPECT_FALSE(getPlotSpectrum(w.get(), plot));
}
