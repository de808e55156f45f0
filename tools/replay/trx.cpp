// The maker's transceiver on the data link: the stream walked as the link walks it (bytes
// above the highest type skipped, the header's length digits, the payload), parameter
// messages decoded into the parameter block and spectra into the plot by the link's own
// functions. A parameter line names the block's fields that changed; a spectrum line the
// strongest bin and a sum of all levels, so a change in either decoding shows.
#include "log.h"
#include "snapshot.h"

#include "core/works.h"
#include "links/dataframe.h"
#include "links/datalink.h"
#include "links/state.h"
#include "links/trxparams.h"

#include <cmath>
#include <memory>
#include <mutex>

namespace {

// The block's fields in their order, by name.
struct Field {
    const char* name;
    int32_t TrxParams::*at;
};
constexpr Field kFields[] = {
    {"tx", &TrxParams::b0Bit6},       {"selB", &TrxParams::selB},         {"msgB", &TrxParams::msgB},
    {"curFreq", &TrxParams::curFreq}, {"rxFreq", &TrxParams::rxFreq},     {"freqA", &TrxParams::freqA},
    {"freqB", &TrxParams::freqB},     {"freqAlt", &TrxParams::freqAlt},   {"prevFreq", &TrxParams::prevFreq},
    {"lastFreq", &TrxParams::lastFreq}, {"curMode", &TrxParams::curMode}, {"rxMode", &TrxParams::rxMode},
    {"modeA", &TrxParams::modeA},     {"modeB", &TrxParams::modeB},       {"audioTarget", &TrxParams::audioTarget},
    {"remoteAudio", &TrxParams::remoteAudio}, {"squelch", &TrxParams::squelch}, {"nr", &TrxParams::nr},
    {"nb", &TrxParams::nb},           {"att", &TrxParams::att},           {"lp", &TrxParams::lp},
    {"an", &TrxParams::an},           {"volume", &TrxParams::volume},     {"volumeAux", &TrxParams::volumeAux},
    {"volumeSide", &TrxParams::volumeSide}, {"modeShift", &TrxParams::modeShift},
    {"freqShift", &TrxParams::freqShift}, {"altSlot", &TrxParams::altSlot},
};

} // namespace

std::vector<std::string> replayTrx(const ReplayLog& log)
{
    std::vector<std::string> out;
    auto w = std::make_unique<works>();
    std::mutex serMut;
    TrxParams block{};
    SpectrumBlock spectrum{};
    w->trx.serMut = &serMut;
    w->trx.paramBlock = &block;
    w->trx.spectrum = &spectrum;

    Snapshot snap;
    for (const Field& f : kFields)
        snap.add(f.name, [at = f.at](works* x) {
            TrxParams copy{};
            getParameters(&copy, x);
            return std::to_string(copy.*at);
        });
    snap.changes(w.get());  // the empty block is the baseline

    std::string stream;
    for (const ReplayLine& l : log.lines) {
        if (l.dir == '<')
            stream += l.bytes;
        else if (l.dir == '>')
            out.push_back("> " + escapeBytes(l.bytes));
    }
    const auto* d = reinterpret_cast<const uint8_t*>(stream.data());
    size_t at = 0, skipped = 0;
    auto flushSkipped = [&] {
        if (skipped)
            out.push_back("  (" + std::to_string(skipped) + " bytes that start no message skipped)");
        skipped = 0;
    };
    while (at < stream.size()) {
        const uint8_t type = d[at++];
        if (type > kDataMsgMaxType) {
            ++skipped;
            continue;
        }
        if (stream.size() - at < 5) {
            flushSkipped();
            out.push_back("< type " + std::to_string(type) + ": header cut short at the end");
            break;
        }
        flushSkipped();
        const uint8_t sub = d[at];
        bool tooLong = false;
        const int len = dataHeaderLength(d + at + 1, &tooLong);
        at += 5;
        std::string line = "< type " + std::to_string(type) + " sub " + escapeBytes(std::string(1, static_cast<char>(sub))) +
                           " length " + std::to_string(len) + (tooLong ? " (cut)" : "");
        const bool read = (type == DATA_MSG_PARAMS && sub == '1') || (type == DATA_MSG_SPECTRUM && sub == '0');
        if (!read) {
            out.push_back(line + ": not read, its bytes searched for headers");
            continue;
        }
        if (stream.size() - at < static_cast<size_t>(len)) {
            out.push_back(line + ": payload cut short at the end");
            break;
        }
        const uint8_t* payload = d + at;
        at += static_cast<size_t>(len);
        if (type == DATA_MSG_PARAMS) {
            storeParameters(w.get(), len, payload);
            const std::string ch = snap.changes(w.get());
            out.push_back(line + " params" + (ch.empty() ? "" : ": " + ch));
        } else {
            storeFFT(w.get(), len, payload);
            float plot[kPlotBins];
            getPlotSpectrum(w.get(), plot);
            size_t peak = 0;
            double sum = 0;
            for (size_t k = 0; k < kPlotBins; ++k) {
                sum += plot[k];
                if (plot[k] > plot[peak])
                    peak = k;
            }
            out.push_back(line + " spectrum: peak " + fmt("%.0f", plot[peak]) + " dB at bin " + std::to_string(peak) +
                          ", sum " + fmt("%.0f", sum) + ", remote start " +
                          std::to_string(spectrumRotationStart(block)));
        }
    }
    flushSkipped();
    return out;
}
