// The transceiver simulator's model: its parameter message carries the set's state as
// the data link's table reads it (both VFOs in turn, mode, transmit, antenna, audio
// target, volume), and its spectrum is a band: a noise floor, carriers at fixed places,
// our own carrier at the centre while transmitting.
#include "links/dataframe.h"
#include "sim/trxmodel.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TrxParams decodeBoth(const trxmodel::State& s)
{
    TrxParams b{};
    for (bool vfoB : {false, true}) {
        std::vector<uint8_t> m = trxmodel::parameterMessage(s, vfoB);
        bool tooLong = true;
        int len = dataHeaderLength(m.data() + 2, &tooLong);
        EXPECT_EQ(m[0], DATA_MSG_PARAMS);
        EXPECT_EQ(m[1], '1');
        EXPECT_FALSE(tooLong);
        EXPECT_EQ(len, trxmodel::kParamLen);
        EXPECT_EQ(m.size(), 6u + static_cast<std::size_t>(len));
        decodeParameterPayload(b, m.data() + 6, len);
    }
    return b;
}

TEST(TrxModel, ParameterMessagesCarryTheSetsState)
{
    trxmodel::State s;
    s.freqA = 14070000;
    s.freqB = 21074500;
    s.vfoB = true;
    s.modeA = 1;
    s.modeB = 6;
    s.tx = true;
    s.antenna = 2;
    s.audioTarget = 1;
    s.volumeAux = 33;
    s.squelch = 0;
    s.shift = -250;
    TrxParams b = decodeBoth(s);
    EXPECT_EQ(b.freqA, 14070000);
    EXPECT_EQ(b.freqB, 21074500);
    EXPECT_EQ(b.curFreq, 21074500);
    EXPECT_EQ(b.selB, 1);
    EXPECT_EQ(b.curMode, 6);
    EXPECT_EQ(b.modeA, 1);
    EXPECT_EQ(b.b0Bit6, 1);
    EXPECT_EQ(b.an, 2);
    EXPECT_EQ(b.audioTarget, 1);
    EXPECT_EQ(b.volumeAux, 33);
    EXPECT_EQ(b.remoteAudio, 1);
    EXPECT_EQ(b.squelch, -1);  // open: off, with no level before
    EXPECT_EQ(b.modeShift, 600);
    EXPECT_EQ(b.freqShift, -250);
    EXPECT_EQ(b.altSlot, 0);

    s.vfoB = false;
    s.tx = false;
    b = decodeBoth(s);
    EXPECT_EQ(b.curFreq, 14070000);
    EXPECT_EQ(b.curMode, 1);
    EXPECT_EQ(b.b0Bit6, 0);
}

TEST(TrxModel, SpectrumIsABandAroundTheFrequency)
{
    trxmodel::State s;
    std::vector<uint8_t> m = trxmodel::spectrumMessage(s, 0);
    bool tooLong = true;
    ASSERT_EQ(dataHeaderLength(m.data() + 2, &tooLong), kSpectrumMsgLen);
    ASSERT_EQ(m.size(), 6u + kSpectrumMsgLen);
    EXPECT_EQ(m[0], DATA_MSG_SPECTRUM);
    EXPECT_EQ(m[1], '0');
    const uint8_t* bins = m.data() + 6;
    int floor = 0, strong = 0;
    for (int k = 0; k < trxmodel::kBins; ++k) {
        int dbm = bins[k] - trxmodel::kLevelOffset;
        floor += dbm <= -115;
        strong += dbm >= -100;
    }
    EXPECT_GT(floor, 900);  // mostly noise floor ...
    EXPECT_GT(strong, 0);   // ... with carriers above it
    EXPECT_LE(bins[trxmodel::kCentreBin] - trxmodel::kLevelOffset, -60);

    // A carrier stays at its frequency: tuning 3 kHz up moves it 16 bins down.
    std::vector<trxmodel::Carrier> cs = trxmodel::carriersAround(s.freqA);
    ASSERT_FALSE(cs.empty());
    const trxmodel::Carrier c = cs.front();
    int bin = trxmodel::kCentreBin + static_cast<int>(std::lround((c.hz - s.freqA) / trxmodel::kBinHz));
    EXPECT_GE(bins[bin] - trxmodel::kLevelOffset, c.dbm - 1);
    s.freqA += 3000;
    std::vector<uint8_t> moved = trxmodel::spectrumMessage(s, 1);
    ASSERT_GE(bin - 16, 0);
    EXPECT_GE(moved[6 + bin - 16] - trxmodel::kLevelOffset, c.dbm - 1);

    s.tx = true;
    std::vector<uint8_t> tx = trxmodel::spectrumMessage(s, 2);
    EXPECT_EQ(tx[6 + trxmodel::kCentreBin] - trxmodel::kLevelOffset, -20);
}

} // namespace
