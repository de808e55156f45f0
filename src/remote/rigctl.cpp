// The radio control port's installation file and its server thread (one poll loop for
// every client, lineserver.h), with each client's session.
#include "remote/rigctl.h"

#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "remote/lineserver.h"

#include <atomic>
#include <map>
#include <string>

namespace {

ThreadHandle thrRigctl{"rigctl"};
std::atomic<int> listeningPort{0};
RigctlConfig runConfig;  // written before the thread starts, read only by it

void rigctlThread(works* w)
{
    std::map<unsigned, RigctlSession> sessions;
    LineService svc;
    svc.name = "rigctl";
    svc.maxClients = kRigctlMaxClients;
    svc.lineMax = kRigctlLineMax;
    svc.outMax = kRigctlOutMax;
    svc.answer = [&](const LineClient& c, std::string_view line, std::string& out, bool& quit) {
        return rigctlAnswer(w, runConfig, RigctlPeer{c.loopback}, sessions[c.id], line, out, &quit);
    };
    svc.closed = [&](const LineClient& c) {
        auto it = sessions.find(c.id);
        if (it == sessions.end())
            return;
        rigctlClientGone(w, it->second);
        sessions.erase(it);
    };
    int port = 0;
    int lfd = lineServerListen(svc, runConfig.bind, runConfig.port, &port);
    if (lfd < 0)
        return;
    listeningPort.store(port);
    logErr("rigctl: listening on %s:%d\n", runConfig.bind.c_str(), port);
    // While the port serves, the radio link also reads what the clients may ask for
    // besides the frequency.
    w->trx.catReadAll.fetch_add(1);
    lineServerRun(w, lfd, svc);
    w->trx.catReadAll.fetch_sub(1);
    listeningPort.store(0);
}

} // namespace

RigctlConfig parseRigctlConfig(std::string_view text)
{
    RigctlConfig cfg;
    const PortFileSwitch switches[] = {{"allow-set", &cfg.allowSet, "set commands stay refused"},
                                       {"allow-ptt", &cfg.allowPtt, "the transmitter is not keyed"}};
    cfg.enabled = parsePortFile("rigctl", kRigctlConfigFile, text, cfg.port, cfg.bind, switches);
    return cfg;
}

RigctlConfig readRigctlConfig()
{
    std::string text;
    if (!readPortFile(kRigctlConfigFile, text))
        return RigctlConfig{};
    return parseRigctlConfig(text);
}

void startThreadRigctl(works* w)
{
    startThreadRigctlWith(w, readRigctlConfig());
}

void startThreadRigctlWith(works* w, const RigctlConfig& cfg)
{
    if (!cfg.enabled || threadStarted(thrRigctl))
        return;
    runConfig = cfg;
    if (startThread(thrRigctl, rigctlThread, w) != 0)
        logErr("rigctl: the server thread could not be started\n");
}

void joinThreadRigctl()
{
    joinThread(thrRigctl, nullptr);
}

int rigctlListeningPort()
{
    return listeningPort.load();
}
