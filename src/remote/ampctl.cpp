// The amplifier control port's installation file and its server thread (one poll loop
// for every client, lineserver.h).
#include "remote/ampctl.h"

#include "core/threads.h"
#include "core/works.h"
#include "platform/log.h"
#include "remote/lineserver.h"

#include <atomic>
#include <string>

namespace {

ThreadHandle thrAmpctl{"ampctl"};
// Port the running server is bound to; 0 before it listens, after it ends and when listening
// failed. The server thread writes it and other threads may read it, hence atomic.
std::atomic<int> listeningPort{0};
AmpctlConfig runConfig;  // written before the thread starts, read only by it

void ampctlThread(works* w)
{
    LineService svc;
    svc.name = "ampctl";
    svc.maxClients = kAmpctlMaxClients;
    svc.lineMax = kAmpctlLineMax;
    svc.outMax = kAmpctlOutMax;
    // Called with each client line for as long as the server runs, so w must live until the thread
    // is joined. The loopback flag goes along because ampctlAnswer weighs it for set commands.
    svc.answer = [w](const LineClient& c, std::string_view line, std::string& out, bool& quit) {
        out = ampctlAnswer(w, runConfig, AmpctlPeer{c.loopback}, line, &quit);
        return true;
    };
    int port = 0;
    int lfd = lineServerListen(svc, runConfig.bind, runConfig.port, &port);
    if (lfd < 0)
        return;
    // The port really bound and not runConfig.port: with port 0 in the file the system picks one.
    listeningPort.store(port);
    logErr("ampctl: listening on %s:%d\n", runConfig.bind.c_str(), port);
    lineServerRun(w, lfd, svc);
    listeningPort.store(0);
}

} // namespace

AmpctlConfig parseAmpctlConfig(std::string_view text)
{
    AmpctlConfig cfg;
    const PortFileSwitch switches[] = {{"allow-set", &cfg.allowSet, "set commands stay refused"}};
    cfg.enabled = parsePortFile("ampctl", kAmpctlConfigFile, text, cfg.port, cfg.bind, switches);
    return cfg;
}

AmpctlConfig readAmpctlConfig()
{
    std::string text;
    if (!readPortFile(kAmpctlConfigFile, text))
        return AmpctlConfig{};
    return parseAmpctlConfig(text);
}

void startThreadAmpctl(works* w)
{
    startThreadAmpctlWith(w, readAmpctlConfig());
}

void startThreadAmpctlWith(works* w, const AmpctlConfig& cfg)
{
    // A second start returns before runConfig is touched, since a running server reads it without
    // a lock.
    if (!cfg.enabled || threadStarted(thrAmpctl))
        return;
    runConfig = cfg;
    if (startThread(thrAmpctl, ampctlThread, w) != 0)
        logErr("ampctl: the server thread could not be started\n");
}

void joinThreadAmpctl()
{
    joinThread(thrAmpctl, nullptr);
}

int ampctlListeningPort()
{
    return listeningPort.load();
}
