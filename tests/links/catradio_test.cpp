// The FT-817 link's choice of what to send between its frequency polls: set commands
// first and their frames, a status read after a frequency reply only while a program
// reads the radio, and when a set command counts as answered.
#include "links/catradio.h"

#include "core/works.h"
#include "platform/log.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct CatRadio : ::testing::Test {
    std::unique_ptr<works> rec = std::make_unique<works>();
    works* w = rec.get();
    CatPlan plan;
    LogCapture log;

    std::vector<uint8_t> frame(const CatExchange& x) { return {x.frame, x.frame + 5}; }
    // The exchange after a frequency reply came.
    CatExchange afterPoll()
    {
        catFrequencyAnswered(w, plan);
        return catNextExchange(w, plan);
    }
};

using Bytes = std::vector<uint8_t>;
const Bytes kPoll{0x00, 0x00, 0x00, 0x00, 0x03};

TEST_F(CatRadio, EverySetCommandHasTheRadiosFrame)
{
    w->trx.catVfoB.store(0);
    struct Case {
        int kind;
        int32_t value;
        Bytes frame;
    } cases[] = {
        {CAT_SET_FREQ, 7074000, {0x00, 0x70, 0x74, 0x00, 0x01}},
        {CAT_SET_FREQ, 14250009, {0x01, 0x42, 0x50, 0x00, 0x01}},   // the radio keeps 10 Hz steps
        {CAT_SET_FREQ, 430125000, {0x43, 0x01, 0x25, 0x00, 0x01}},
        {CAT_SET_MODE, FT817_MODE_DIG, {0x0A, 0x00, 0x00, 0x00, 0x07}},
        {CAT_SET_VFO, 1, {0x00, 0x00, 0x00, 0x00, 0x81}},
        {CAT_SET_SPLIT, 1, {0x00, 0x00, 0x00, 0x00, 0x02}},
        {CAT_SET_SPLIT, 0, {0x00, 0x00, 0x00, 0x00, 0x82}},
        {CAT_SET_PTT, 1, {0x00, 0x00, 0x00, 0x00, 0x08}},
        {CAT_SET_PTT, 0, {0x00, 0x00, 0x00, 0x00, 0x88}},
    };
    for (const Case& c : cases) {
        uint32_t t = CatSetPost(w, c.kind, c.value);
        CatExchange x = catNextExchange(w, plan);
        EXPECT_EQ(frame(x), c.frame) << c.kind << " " << c.value;
        EXPECT_EQ(x.replyLen, 1u) << "one acknowledgement byte";
        EXPECT_EQ(x.ticket, t);
    }
}

TEST_F(CatRadio, ASetIsAnsweredOnceTheNextFrequencyReplyShowsIt)
{
    uint32_t t = CatSetPost(w, CAT_SET_FREQ, 7074000);
    ASSERT_NE(t, 0u);
    EXPECT_EQ(catSetAnswer(w, t), CAT_SET_PENDING);
    CatExchange x = catNextExchange(w, plan);
    const uint8_t ack = 0x00;
    catExchangeAnswered(w, plan, x, &ack);
    EXPECT_EQ(w->trx.catFrequency.load(), 7074000) << "the radio holds it once it acknowledged";
    EXPECT_EQ(catSetAnswer(w, t), CAT_SET_PENDING);

    // Nothing else goes out before the frequency request that shows the effect.
    CatSetPost(w, CAT_SET_PTT, 1);
    EXPECT_EQ(frame(catNextExchange(w, plan)), kPoll);
    catFrequencyAnswered(w, plan);
    EXPECT_EQ(catSetAnswer(w, t), CAT_SET_DONE);

    // Unacknowledged: answered as such after the next frequency reply.
    x = catNextExchange(w, plan);
    EXPECT_EQ(x.frame[4], FT817_PTT_ON);
    catExchangeFailed(w, plan, x);
    EXPECT_EQ(frame(catNextExchange(w, plan)), kPoll);
    catFrequencyAnswered(w, plan);
    EXPECT_EQ(catSetAnswer(w, x.ticket), CAT_SET_NO_ANSWER);
    EXPECT_NE(log.stderrText().find("CAT: no answer to command 08"), std::string::npos) << log.stderrText();
}

TEST_F(CatRadio, StatusReadsFollowFrequencyRepliesOnlyWhileAProgramReadsTheRadio)
{
    EXPECT_EQ(frame(afterPoll()), kPoll) << "nobody asks: the link only polls";
    w->trx.catReadAll.store(1);
    // One read after each poll, in turn: receive and transmit status, the VFO, split and
    // digital sub-mode bytes of the radio's memory.
    const Bytes reads[] = {{0, 0, 0, 0, 0xE7}, {0, 0, 0, 0, 0xF7}, {0, 0x55, 0, 0, 0xBB},
                           {0, 0x7A, 0, 0, 0xBB}, {0, 0x65, 0, 0, 0xBB}, {0, 0, 0, 0, 0xE7}};
    for (const Bytes& r : reads) {
        EXPECT_EQ(frame(afterPoll()), r);
        EXPECT_EQ(frame(catNextExchange(w, plan)), kPoll) << "never two reads in a row";
    }
}

TEST_F(CatRadio, StatusAnswersDecode)
{
    w->trx.catReadAll.store(1);
    struct Case {
        Bytes answer;
        std::atomic<int>* field;
        int value;
    } cases[] = {
        {{0x49}, &w->trx.catSMeter, 9},       // RX status: tone bit, S9
        {{0xFF}, &w->trx.catTx, 0},           // TX status of a receiving radio
        {{0x01, 0x00}, &w->trx.catVfoB, 1},   // VFO B
        {{0x80, 0x00}, &w->trx.catSplit, 1},  // split on
        {{0x60, 0x00}, &w->trx.catDigMode, 3},  // USER-L
    };
    for (const Case& c : cases) {
        CatExchange x = afterPoll();
        catExchangeAnswered(w, plan, x, c.answer.data());
        EXPECT_EQ(c.field->load(), c.value) << std::hex << int(x.frame[4]) << " " << int(x.frame[1]);
        catNextExchange(w, plan);
    }
    // Transmitting: bit 7 clear; the S-meter is not taken from a transmitting radio.
    CatExchange rx = afterPoll();
    catNextExchange(w, plan);
    CatExchange tx = afterPoll();
    const uint8_t keyed = 0x28;
    catExchangeAnswered(w, plan, tx, &keyed);
    EXPECT_EQ(w->trx.catTx.load(), 1);
    const uint8_t s3 = 0x43;
    catExchangeAnswered(w, plan, rx, &s3);
    EXPECT_EQ(w->trx.catSMeter.load(), 9);
}

TEST_F(CatRadio, AVfoAlreadySelectedIsAnsweredWithoutAFrameAndAnUnknownOneIsReadFirst)
{
    w->trx.catVfoB.store(1);
    uint32_t same = CatSetPost(w, CAT_SET_VFO, 1);
    EXPECT_EQ(frame(catNextExchange(w, plan)), kPoll);
    EXPECT_EQ(catSetAnswer(w, same), CAT_SET_DONE);

    w->trx.catVfoB.store(-1);
    uint32_t t = CatSetPost(w, CAT_SET_VFO, 1);
    CatExchange x = catNextExchange(w, plan);
    EXPECT_EQ(frame(x), (Bytes{0, 0x55, 0, 0, 0xBB}));
    const Bytes onA{0x00, 0x00};
    catExchangeAnswered(w, plan, x, onA.data());
    EXPECT_EQ(frame(catNextExchange(w, plan)), (Bytes{0, 0, 0, 0, 0x81}));

    // A radio that does not say which VFO it is on: the request fails, the link goes on.
    w->trx.catVfoB.store(-1);
    plan = CatPlan{};
    t = CatSetPost(w, CAT_SET_VFO, 0);
    x = catNextExchange(w, plan);
    catExchangeFailed(w, plan, x);
    EXPECT_EQ(catSetAnswer(w, t), CAT_SET_NO_ANSWER);
    EXPECT_EQ(frame(catNextExchange(w, plan)), kPoll);
}

TEST_F(CatRadio, TheQueueIsBoundedAndEmptiedWhenTheLinkEnds)
{
    std::vector<uint32_t> tickets;
    for (int i = 0; i < kCatSetQueueLen; ++i)
        tickets.push_back(CatSetPost(w, CAT_SET_SPLIT, 1));
    EXPECT_EQ(CatSetPost(w, CAT_SET_SPLIT, 0), 0u) << "full";
    catSetDropAll(w, CAT_SET_NO_ANSWER);
    for (uint32_t t : tickets)
        EXPECT_EQ(catSetAnswer(w, t), CAT_SET_NO_ANSWER);
    EXPECT_EQ(catSetAnswer(w, 0), CAT_SET_UNKNOWN);
    EXPECT_EQ(catSetAnswer(w, 999), CAT_SET_UNKNOWN);
}

} // namespace
