// The remote page's text, built into the program so that nothing is fetched elsewhere,
// and what it is told of the station when it is served.
#include "remote/remotepage.h"

#include "core/works.h"

#include <cstdio>
#include <mutex>
#include <string_view>

namespace {
#include "remote/remotepage.inc"

// Text as a JavaScript string literal that cannot end the script element it stands in.
std::string jsString(std::string_view s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == '<' || c == '>' || c == '&' || c >= 0x7F) {
            char u[8];
            std::snprintf(u, sizeof u, "\\u%04x", c);
            out += u;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string stationObject(works* w)
{
    std::string js = "const STATION = { opus: ";
    js += w->cfg.opusBitrate.load() != 0 ? "true" : "false";
    js += ", chunkSamples: " + std::to_string(w->remote.audioChunkSamples.load() > 0 ? w->remote.audioChunkSamples.load() : 240);
    js += ", alarms: [";
    {
        std::lock_guard<std::mutex> g(w->alarm.lock);
        for (int c = 0; c < kAlarmCodes; ++c) {
            std::string name = w->alarm.alarmCatalogue[c].line1;
            const std::string two = w->alarm.alarmCatalogue[c].line2;
            if (!two.empty())
                name += " " + two;
            js += (c ? ", " : "") + jsString(name);
        }
    }
    return js + "] };";
}

} // namespace

std::string remotePageHtml(works* w)
{
    std::string page(kRemotePage);
    const std::string_view mark = "/*STATION*/";
    const std::size_t at = page.find(mark);
    if (at != std::string::npos)
        page.replace(at, mark.size(), stationObject(w));
    return page;
}
