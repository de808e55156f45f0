// The Opus coder pair: made only with a bit rate, and every failure switches coding off.
#include "remote/codec.h"
#include "core/settings.h"
#include "core/works.h"
#include "platform/log.h"

#include <gtest/gtest.h>
#include <opus.h>

#include <memory>

namespace {
// Builds a record with a chosen bit rate and sample rate, stored after InitGlobalVar so that they
// are the values in force, and checks which coders createOpusCoders leaves in it.
std::unique_ptr<works> recordWith(int bitrate, int sampleRate)
{
    auto w = std::make_unique<works>();
    InitGlobalVar(w.get());
    w->cfg.opusBitrate.store(bitrate);
    w->remote.audioSampleRate.store(sampleRate);
    return w;
}
} // namespace

TEST(Codec, NoBitRateNoCoders)
{
    auto w = recordWith(0, 48000);
    createOpusCoders(w.get());
    EXPECT_EQ(w->remote.opusEncoder, nullptr);
    EXPECT_EQ(w->remote.opusDecoder, nullptr);
    // Destroying must also cope with a record whose coders were never made.
    destroyOpusCoders(w.get());
}

TEST(Codec, BitRateGivesBothCodersAtThatRate)
{
    auto w = recordWith(32000, 48000);
    createOpusCoders(w.get());
    ASSERT_NE(w->remote.opusEncoder, nullptr);
    ASSERT_NE(w->remote.opusDecoder, nullptr);
    opus_int32 rate = 0;
    // The rate is read back from the encoder itself, since the stored setting would read 32000
    // even if it had never been passed on.
    opus_encoder_ctl(w->remote.opusEncoder, OPUS_GET_BITRATE(&rate));
    EXPECT_EQ(rate, 32000);
    EXPECT_EQ(w->cfg.opusBitrate.load(), 32000);
    destroyOpusCoders(w.get());
    EXPECT_EQ(w->remote.opusEncoder, nullptr);
}

TEST(Codec, EncoderThatCannotBeMadeSwitchesCodingOff)
{
    LogCapture log;
    auto w = recordWith(32000, 44100);  // not an Opus sample rate
    createOpusCoders(w.get());
    EXPECT_EQ(w->remote.opusEncoder, nullptr);
    // A bit rate of 0 is the state in which no coders are made.
    EXPECT_EQ(w->cfg.opusBitrate.load(), 0);
    EXPECT_TRUE(log.contains("failed to create an encoder: "));
    destroyOpusCoders(w.get());
}
