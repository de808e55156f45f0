// A client of the amplifier control port: each line the client sent is answered by the
// port's own command table from the record, whose values the log sets with "=" lines
// (the powers, SWR, frequency, standby and alarms a session reads). The dump shows every
// answer in full, so a change in a form Hamlib's clients parse shows.
#include "log.h"

#include "alarms/alarms.h"
#include "core/settings.h"
#include "core/works.h"
#include "remote/ampctl.h"

#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

// "= NAME VALUE": the record values a session reads.
std::string setValue(works* w, const std::string& text)
{
    std::istringstream in(text);
    std::string name;
    double v = 0;
    if (!(in >> name >> v))
        return "not understood";
    if (name == "fwd")
        w->meas.pwrFwd.store(v);
    else if (name == "refl")
        w->meas.pwrRefl.store(v);
    else if (name == "in")
        w->meas.pwrIn.store(v);
    else if (name == "peak")
        w->meas.pwrFwdPeak.store(v);
    else if (name == "swr")
        w->meas.swr.store(v);
    else if (name == "freq")
        w->frequency.store(static_cast<int32_t>(v));
    else if (name == "standby")
        w->meas.standby.store(static_cast<int>(v));
    else if (name == "alarm")
        AddErrore(w, static_cast<int>(v));
    else if (name == "clear")
        DeleteErrore(w, static_cast<int>(v));
    else
        return "no such value";
    return "";
}

} // namespace

std::vector<std::string> replayAmpctl(const ReplayLog& log)
{
    std::vector<std::string> out;
    static Kovasetup setup{};
    auto w = std::make_unique<works>();
    w->setup = &setup;
    initSetup(w.get());
    initAlarmCatalogue(w.get());
    w->alarm.alarmsMuted.store(0);
    AmpctlConfig cfg;
    cfg.enabled = true;
    AmpctlPeer peer;
    for (const ReplayLine& l : log.lines) {
        if (l.dir == '=') {
            std::string err;
            if (l.bytes.rfind("allow-set ", 0) == 0)
                cfg.allowSet = l.bytes.substr(10) == "yes";
            else
                err = setValue(w.get(), l.bytes);
            out.push_back("= " + l.bytes + (err.empty() ? "" : "  (" + err + ")"));
            continue;
        }
        if (l.dir != '<')
            continue;  // the log's own answers are for the reader; the dump has the station's
        std::string rest = l.bytes;
        size_t nl;
        while ((nl = rest.find('\n')) != std::string::npos) {
            std::string cmd = rest.substr(0, nl);
            rest.erase(0, nl + 1);
            if (!cmd.empty() && cmd.back() == '\r')
                cmd.pop_back();
            bool quit = false;
            const std::string answer = ampctlAnswer(w.get(), cfg, peer, cmd, &quit);
            out.push_back("< " + escapeBytes(cmd));
            std::istringstream a(answer);
            std::string line;
            while (std::getline(a, line))
                out.push_back("> " + escapeBytes(line));
            if (quit)
                out.push_back("  (the port closes the connection)");
        }
    }
    return out;
}
