// The FT-817's CAT stream: each five-byte request the station sent marks what the next
// reply answers (as the CAT link does before it reads), and each five-byte reply goes
// through the link's decoder; the line says what the station took from it.
#include "log.h"
#include "snapshot.h"

#include "core/works.h"
#include "links/catserial.h"

#include <memory>

std::vector<std::string> replayFt817(const ReplayLog& log)
{
    std::vector<std::string> out;
    auto w = std::make_unique<works>();
    Snapshot snap;
    snap.add("freq", [](works* x) { return std::to_string(x->trx.catFrequency.load()); });
    out.push_back("start " + snap.changes(w.get()));
    std::string reply;
    for (const ReplayLine& l : log.lines) {
        if (l.dir == '@') {
            out.push_back("@ " + std::to_string(l.ms));
            continue;
        }
        if (l.dir == '>') {
            // The opcode is the fifth byte; 0x03 reads the frequency and mode.
            const bool readFreq = l.bytes.size() == kCatReplyLen && static_cast<uint8_t>(l.bytes[4]) == 0x03;
            w->trx.lastCommandSent.store(readFreq ? 3 : 0);
            reply.clear();
            std::string line = "> " + hexBytes(l.bytes) + (readFreq ? " read frequency" : "");
            const std::string ch = snap.changes(w.get());
            out.push_back(ch.empty() ? line : line + "  " + ch);
            continue;
        }
        for (char c : l.bytes) {
            reply += c;
            if (reply.size() < kCatReplyLen)
                continue;
            DecodeCatSerialCmd(w.get(), reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int>(kCatReplyLen));
            std::string line = "< " + hexBytes(reply);
            const std::string ch = snap.changes(w.get());
            out.push_back(ch.empty() ? line : line + "  " + ch);
            reply.clear();
        }
        if (!reply.empty())
            out.push_back("< " + hexBytes(reply) + "  (part of a reply)");
    }
    return out;
}
