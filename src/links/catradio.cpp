// The FT-817 link's set commands and status reads: the queue that other threads post
// to, the frame of every command, and the decoding of every status answer.
#include "links/catradio.h"

#include "core/works.h"
#include "platform/log.h"

#include <mutex>

namespace {

// Set commands and status reads get a short time-out of their own: a radio that leaves
// one unanswered must not hold up the frequency polls for the long time-out of the
// frequency request.
constexpr int kSideTimeoutPolls = 200;

// The radio answers every set command with one byte (00, or F0 for a PTT already so).
constexpr std::size_t kAckLen = 1;

uint8_t bcd(int v)
{
    return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

// The status reads, in the order the link makes them, one after each frequency reply.
struct StatusRead {
    uint8_t p1, p2, op;
    std::size_t replyLen;
    void (*decode)(works*, const uint8_t*);
};

void decodeRxStatus(works* w, const uint8_t* r)
{
    // Bits 0-3: the S-meter; it means something only while the radio receives.
    if (w->trx.catTx.load() != 1)
        w->trx.catSMeter.store(r[0] & 0x0F);
}

void decodeTxStatus(works* w, const uint8_t* r)
{
    // Bit 7 is clear while the radio transmits (a receiving radio answers all ones).
    w->trx.catTx.store((r[0] & 0x80) == 0 ? 1 : 0);
}

// EEPROM reads answer the byte at the address and the one after it.
void decodeVfo(works* w, const uint8_t* r)
{
    w->trx.catVfoB.store(r[0] & 0x01);
}

void decodeSplit(works* w, const uint8_t* r)
{
    w->trx.catSplit.store((r[0] & 0x80) != 0 ? 1 : 0);
}

void decodeDigMode(works* w, const uint8_t* r)
{
    w->trx.catDigMode.store((r[0] >> 5) & 0x07);
}

constexpr int kReadVfo = 2;
const StatusRead kStatusReads[] = {
    {0x00, 0x00, FT817_READ_RX_STATUS, 1, decodeRxStatus},
    {0x00, 0x00, FT817_READ_TX_STATUS, 1, decodeTxStatus},
    {0x00, 0x55, FT817_READ_EEPROM, 2, decodeVfo},       // VFO A or B
    {0x00, 0x7A, FT817_READ_EEPROM, 2, decodeSplit},     // antennas and split
    {0x00, 0x65, FT817_READ_EEPROM, 2, decodeDigMode},   // digital sub-mode
};
constexpr int kStatusReadCount = sizeof kStatusReads / sizeof kStatusReads[0];

CatExchange statusRead(int i)
{
    const StatusRead& r = kStatusReads[i];
    CatExchange x{{r.p1, r.p2, 0, 0, r.op}, r.replyLen, kSideTimeoutPolls, 0, 0, 0, i};
    return x;
}

// The frame of a set request; false when it needs none (the VFO is already the one asked).
bool setFrame(works* w, const CatSetRequest& rq, CatExchange& x)
{
    x = CatExchange{{0, 0, 0, 0, 0}, kAckLen, kSideTimeoutPolls, rq.ticket, rq.kind, rq.value, -1};
    switch (rq.kind) {
    case CAT_SET_FREQ: {
        // Eight BCD digits of 10 Hz, most significant first.
        long d = rq.value / 10;
        x.frame[3] = bcd(static_cast<int>(d % 100));
        x.frame[2] = bcd(static_cast<int>(d / 100 % 100));
        x.frame[1] = bcd(static_cast<int>(d / 10000 % 100));
        x.frame[0] = bcd(static_cast<int>(d / 1000000 % 100));
        x.frame[4] = FT817_SET_FREQ;
        return true;
    }
    case CAT_SET_MODE:
        x.frame[0] = static_cast<uint8_t>(rq.value);
        x.frame[4] = FT817_SET_MODE;
        return true;
    case CAT_SET_VFO:
        // The radio only toggles between its VFOs.
        if (w->trx.catVfoB.load() == (rq.value ? 1 : 0))
            return false;
        x.frame[4] = FT817_VFO_TOGGLE;
        return true;
    case CAT_SET_SPLIT:
        x.frame[4] = rq.value ? FT817_SPLIT_ON : FT817_SPLIT_OFF;
        return true;
    case CAT_SET_PTT:
        x.frame[4] = rq.value ? FT817_PTT_ON : FT817_PTT_OFF;
        return true;
    default:
        return false;
    }
}

void answer(works* w, uint32_t ticket, int result)
{
    CatSetQueue& q = w->trx.catSet;
    std::lock_guard<std::mutex> g(q.lock);
    q.answers[ticket % kCatSetResults] = {ticket, result};
}

// Takes the oldest request off the queue.
bool take(works* w, CatSetRequest& rq)
{
    CatSetQueue& q = w->trx.catSet;
    std::lock_guard<std::mutex> g(q.lock);
    if (q.count == 0)
        return false;
    rq = q.pending[0];
    for (int i = 1; i < q.count; ++i)
        q.pending[i - 1] = q.pending[i];
    --q.count;
    return true;
}

bool frontIsVfoOfUnknownRadio(works* w)
{
    CatSetQueue& q = w->trx.catSet;
    std::lock_guard<std::mutex> g(q.lock);
    return q.count > 0 && q.pending[0].kind == CAT_SET_VFO && w->trx.catVfoB.load() < 0;
}

// What the radio now holds after an acknowledged set command.
void applySet(works* w, const CatExchange& x)
{
    switch (x.kind) {
    case CAT_SET_FREQ: {
        const int32_t hz = x.value / 10 * 10;
        if (w->trx.catFrequency.exchange(hz) != hz && !w->meas.transmitting())
            w->loopWake.wake();
        break;
    }
    case CAT_SET_MODE:
        w->trx.catMode.store(x.value);
        break;
    case CAT_SET_VFO:
        w->trx.catVfoB.store(x.value ? 1 : 0);
        break;
    case CAT_SET_SPLIT:
        w->trx.catSplit.store(x.value ? 1 : 0);
        break;
    case CAT_SET_PTT:
        w->trx.catTx.store(x.value ? 1 : 0);
        break;
    default:
        break;
    }
}

} // namespace

uint32_t CatSetPost(works* w, int kind, int32_t value)
{
    CatSetQueue& q = w->trx.catSet;
    std::lock_guard<std::mutex> g(q.lock);
    if (q.count >= kCatSetQueueLen)
        return 0;
    uint32_t ticket = q.nextTicket++;
    if (q.nextTicket == 0)
        q.nextTicket = 1;  // 0 means "not posted"
    q.pending[q.count++] = {ticket, kind, value};
    q.answers[ticket % kCatSetResults] = {ticket, CAT_SET_PENDING};
    return ticket;
}

int catSetAnswer(works* w, uint32_t ticket)
{
    CatSetQueue& q = w->trx.catSet;
    std::lock_guard<std::mutex> g(q.lock);
    const CatSetQueue::Answer& a = q.answers[ticket % kCatSetResults];
    return ticket != 0 && a.ticket == ticket ? a.result : CAT_SET_UNKNOWN;
}

void catSetDropAll(works* w, int result)
{
    CatSetRequest rq;
    while (take(w, rq))
        answer(w, rq.ticket, result);
}

CatExchange catFrequencyRead()
{
    // The frequency request keeps the link's own long time-out (catserial.h).
    return CatExchange{{0x00, 0x00, 0x00, 0x00, FT817_READ_FREQ_MODE}, 5, 0, 0, 0, 0, -1};
}

CatExchange catPttOffFrame()
{
    return CatExchange{{0x00, 0x00, 0x00, 0x00, FT817_PTT_OFF}, kAckLen, kSideTimeoutPolls, 0, CAT_SET_PTT, 0, -1};
}

CatExchange catNextExchange(works* w, CatPlan& plan)
{
    // A set command waiting for the frequency reply that shows its effect comes first.
    if (plan.settling == 0) {
        if (frontIsVfoOfUnknownRadio(w))
            return statusRead(kReadVfo);
        CatSetRequest rq;
        while (take(w, rq)) {
            CatExchange x;
            if (setFrame(w, rq, x))
                return x;
            answer(w, rq.ticket, CAT_SET_DONE);
        }
    }
    if (plan.readDue && plan.settling == 0 && w->trx.catReadAll.load() > 0) {
        plan.readDue = false;
        int i = plan.nextRead;
        plan.nextRead = (plan.nextRead + 1) % kStatusReadCount;
        return statusRead(i);
    }
    plan.readDue = false;
    return catFrequencyRead();
}

void catExchangeAnswered(works* w, CatPlan& plan, const CatExchange& x, const uint8_t* reply)
{
    w->trx.catSilent.store(0);
    w->trx.catNoAnswer.store(0);
    if (x.read >= 0) {
        kStatusReads[x.read].decode(w, reply);
        return;
    }
    if (x.ticket != 0) {
        applySet(w, x);
        plan.settling = x.ticket;
        plan.settlingResult = CAT_SET_DONE;
    }
}

void catExchangeFailed(works* w, CatPlan& plan, const CatExchange& x)
{
    logErr("CAT: no answer to command %02x\n", x.frame[4]);
    if (x.ticket != 0) {
        // The radio may have taken it all the same: the next frequency reply shows.
        plan.settling = x.ticket;
        plan.settlingResult = CAT_SET_NO_ANSWER;
    } else if (x.read == kReadVfo && frontIsVfoOfUnknownRadio(w)) {
        CatSetRequest rq;
        if (take(w, rq))
            answer(w, rq.ticket, CAT_SET_NO_ANSWER);
    }
}

void catFrequencyAnswered(works* w, CatPlan& plan)
{
    w->trx.catSilent.store(0);
    w->trx.catNoAnswer.store(0);
    plan.readDue = true;
    if (plan.settling != 0) {
        answer(w, plan.settling, plan.settlingResult);
        plan.settling = 0;
    }
}
