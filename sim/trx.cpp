// hfamp-sim trx DIR: the maker's transceiver. On its serial data link (a pseudo-terminal
// at DIR/dev/ZARVSER) it streams parameter and spectrum messages from its model
// (trxmodel.h) and obeys the tune-carrier commands "RX;" and "TU120;TX2;"; on its text
// CAT port (DIR/dev/ZARVCAT0) it answers "DT;" and "FA;". Faults for the station's
// tests: silence and garbage between messages.
#include "control.h"
#include "pty.h"
#include "sims.h"
#include "trxmodel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char* kHelp =
    "usage: hfamp-sim trx DIR [--freq HZ] [--rate MS] [--drive W]\n"
    "       hfamp-sim trx DIR --send 'COMMAND'   (to a running simulator)\n"
    "\n"
    "The maker's transceiver. Its serial data link is a pseudo-terminal linked at\n"
    "DIR/dev/ZARVSER (115200 baud, 8N1, raw). It streams a parameter message (type 1,\n"
    "sub-type '1', 31 bytes: frequency, VFO A/B, mode, transmit, antenna, audio target,\n"
    "volume, squelch, NR/NB, ATT/LP/AN, CW pitch, IF shift) every MS milliseconds\n"
    "(default 200, five a second), the VFOs taking turns, and a spectrum message (type 0,\n"
    "sub-type '0', 1,194 level bytes of dBm + 192, 187.5 Hz a bin, the frequency at bin\n"
    "512: a noise floor near -120 dBm and carriers at fixed places of the band) every\n"
    "MS/2 (default 100, ten a second).\n"
    "It obeys \"RX;\" (transmit off) and \"TU120;TX2;\" (tune carrier: transmit on). While\n"
    "DIR/var/run/amp.sock exists it tells the amplifier simulator the frequency and to\n"
    "apply W watts of drive for the carrier (default 10), and 0 on \"RX;\".\n"
    "Its text CAT port is a pseudo-terminal at DIR/dev/ZARVCAT0 (115200): \"DT;\" answers\n"
    "\"DT001;\", \"FA;\" answers \"FA\" and the frequency in 11 digits, \"FA\" with 11 digits\n"
    "sets it, anything else ending in ';' answers \"?;\".\n"
    "\n"
    "Control: one command per line on standard input, or on the UNIX socket\n"
    "DIR/var/run/trx.sock (hfamp-sim trx DIR --send 'freq 7100000' sends one):\n"
    "  freq HZ          frequency of the selected VFO\n"
    "  vfo a|b          select a VFO\n"
    "  mode N           mode 0..15 of the selected VFO\n"
    "  tx on|off        transmit\n"
    "  ant N            antenna 1..3 (0: none)\n"
    "  silent [on|off]  stop (bare: stop) / resume streaming\n"
    "  garbage N        write N random bytes of 0x0F..0xFF (no message type) now\n"
    "  rate MS          parameter interval (the spectrum goes at half of it), 20..10000\n"
    "  log-params on|off  log each parameter message as it is sent (its VFO and frequency)\n"
    "  status           print the state and the counts of messages and commands\n"
    "  quit             end the simulator\n"
    "Every command received on the ports is logged on standard output.\n";

// Monotonic, so setting the system clock neither stalls the stream nor makes it burst. The
// starting point is arbitrary: these values are good for differences and for ordering log lines,
// not as a time of day.
double nowSec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// One pseudo-terminal side with the bytes still to be written to it, so a message the
// reader has no room for yet is completed later and never cut.
struct Port {
    SimPty pty;
    // Bytes the master has not yet accepted, oldest first.
    std::vector<uint8_t> out;
    // The command collected so far, without its ';'. It outlives a single read, so "TU1" followed
    // later by "20;" still arrives as "TU120".
    std::string in;

    bool busy() const { return !out.empty(); }
    void queue(const std::vector<uint8_t>& b) { out.insert(out.end(), b.begin(), b.end()); }
    void queue(const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
    // Stops at the first write that takes nothing, which on a full non-blocking master is the
    // normal end. A partial write drops just the accepted bytes: if 1,000 of 1,200 go out, the
    // last 200 stay at the front for the next call.
    void flush()
    {
        while (!out.empty()) {
            ssize_t n = ::write(pty.master, out.data(), out.size());
            if (n <= 0)
                return;
            out.erase(out.begin(), out.begin() + n);
        }
    }
};

class Trx {
public:
    trxmodel::State st;
    Port link, cat;
    std::string dir;
    int rateMs = 200;
    double driveW = 10.0;
    bool silent = false;
    bool logParams = false;
    // Due times on the scale of nowSec.
    double nextParams = 0, nextSpectrum = 0;
    // The VFO the next parameter message reports. It is separate from st.vfoB, the selected VFO
    // that the frequency and mode commands change.
    bool nextVfoB = false;
    uint32_t tick = 0;
    unsigned long paramsSent = 0, spectraSent = 0, skipped = 0, commands = 0;
    // A fixed start, so the garbage bytes come in the same sequence in every run.
    uint32_t garbageSeed = 12345;

    void stream(double t)
    {
        if (silent) {
            nextParams = nextSpectrum = t;
            return;
        }
        // A station that does not read leaves the queue full; the set then skips
        // messages rather than piling them up.
        if (t >= nextSpectrum) {
            nextSpectrum = t + rateMs / 2000.0;
            if (link.busy()) {
                ++skipped;
            } else {
                link.queue(trxmodel::spectrumMessage(st, tick++));
                ++spectraSent;
            }
        }
        if (t >= nextParams) {
            nextParams = t + rateMs / 1000.0;
            if (link.out.size() > 4096) {
                ++skipped;
            } else {
                const bool wasBusy = link.busy();
                link.queue(trxmodel::parameterMessage(st, nextVfoB));
                // The time it goes out: at once on an idle link, behind the rest otherwise.
                if (logParams)
                    std::printf("%.3f link tx params vfo %c freq %d%s\n", t, nextVfoB ? 'b' : 'a',
                                nextVfoB ? st.freqB : st.freqA, wasBusy ? " queued" : "");
                nextVfoB = !nextVfoB;
                ++paramsSent;
            }
        }
        link.flush();
    }

    double nextDue() const
    {
        double n = nextParams < nextSpectrum ? nextParams : nextSpectrum;
        return n;
    }

    // Without the socket there is no amplifier simulator to tell, and the transceiver carries on
    // alone. The result of the send is not used either, so a failed one does not disturb the
    // command being handled.
    void tellAmp(const std::string& cmd)
    {
        const std::string sock = simControlPath(dir, "amp");
        if (::access(sock.c_str(), F_OK) != 0)
            return;
        std::printf("amp <- %s\n", cmd.c_str());
        simControlSend("trx", sock, cmd);
    }

    // A command of the data link or of the text CAT port by its two letters: exactly
    // those (no parameters) or those followed by parameters.
    template <class Run>
    struct Code {
        const char* code;
        bool withParameters;
        Run run;
        bool matches(const std::string& c) const
        {
            return withParameters ? c.size() > 2 && c.compare(0, 2, code) == 0 : c == code;
        }
    };

    // The data link's commands ("RX;", and "TU120;TX2;" for the tune carrier).
    using LinkCode = Code<void (Trx::*)(const std::string&)>;
    static const LinkCode kLinkCommands[];

    void receive(const std::string&)
    {
        const bool was = st.tx;
        st.tx = false;
        st.tuneCarrier = false;
        if (was)
            tellAmp("drive 0");
    }

    void tuneCarrier(const std::string&)
    {
        st.tuneCarrier = true;  // the carrier level is the set's own business here
    }

    void transmit(const std::string&)
    {
        st.tx = true;
        char b[64];
        std::snprintf(b, sizeof b, "freq %d", trxmodel::currentFreq(st));
        tellAmp(b);
        std::snprintf(b, sizeof b, "drive %g", driveW);
        tellAmp(b);
    }

    // One ';'-terminated command of the data link.
    void linkCommand(const std::string& c);

    // The text CAT port's commands; each answers its reply, "" for none.
    using CatCode = Code<std::string (Trx::*)(const std::string&)>;
    static const CatCode kCatCommands[];

    std::string dataType(const std::string&) { return "DT001;"; }

    std::string readFrequency(const std::string&)
    {
        char b[32];
        std::snprintf(b, sizeof b, "FA%011d;", trxmodel::currentFreq(st));
        return b;
    }

    // "FA" with eleven digits sets the frequency of the VFO in use; a set command has no
    // answer.
    std::string setFrequency(const std::string& c)
    {
        if (c.size() != 13 || c.find_first_not_of("0123456789", 2) != std::string::npos)
            return "?;";
        const long hz = std::strtol(c.c_str() + 2, nullptr, 10);
        if (hz > 0x7FFFFFFF)
            return "?;";
        (st.vfoB ? st.freqB : st.freqA) = static_cast<int32_t>(hz);
        return "";
    }

    // One ';'-terminated command of the text CAT port, answered there.
    void catCommand(const std::string& c);

    // Reads what came on a port and hands each ';'-terminated command to `handle`.
    template <class F>
    void readCommands(Port& p, F handle)
    {
        // One read per wake-up; anything beyond 256 bytes stays in the terminal and makes the next
        // poll return at once.
        char buf[256];
        ssize_t n = ::read(p.pty.master, buf, sizeof buf);
        if (n <= 0)
            return;
        for (ssize_t i = 0; i < n; ++i) {
            char ch = buf[i];
            if (ch == ';') {
                // The handler gets the text without its ';', and an empty string when two of them
                // follow each other.
                handle(p.in);
                p.in.clear();
            } else if (p.in.size() < 64) {
                p.in += ch;
            } else {
                // The character that finds 64 already collected is dropped with them, and
                // collecting starts afresh after it. Of 70 characters before a ';', the last 5 are
                // handed on as a command.
                p.in.clear();  // no command is that long: whatever it was is dropped
            }
        }
        std::fflush(stdout);
    }

    std::string command(const std::string& line);

private:
    // A control command's argument: the word after the command, if there is one.
    struct Arg {
        bool given;
        std::string text;
        // The argument as a whole number from lo to hi.
        bool number(long lo, long hi, long& v) const
        {
            char* end = nullptr;
            v = std::strtol(text.c_str(), &end, 10);
            return given && *end == '\0' && v >= lo && v <= hi;
        }
    };

    // Control commands by their first word.
    struct Control {
        const char* word;
        std::string (Trx::*run)(const Arg& a);
    };
    static const Control kControls[];

    std::string frequency(const Arg& a)
    {
        long v = 0;
        if (!a.number(1, 999999999, v))
            return "error: frequency in Hz, 1 to 999999999\n";
        (st.vfoB ? st.freqB : st.freqA) = static_cast<int32_t>(v);
        return "freq " + std::to_string(v) + "\n";
    }

    std::string vfo(const Arg& a)
    {
        if (a.text != "a" && a.text != "b")
            return "error: vfo a or b\n";
        st.vfoB = a.text == "b";
        return "vfo " + a.text + "\n";
    }

    std::string mode(const Arg& a)
    {
        long v = 0;
        if (!a.number(0, 15, v))
            return "error: mode 0 to 15\n";
        (st.vfoB ? st.modeB : st.modeA) = static_cast<int>(v);
        return "mode " + std::to_string(v) + "\n";
    }

    std::string transmit(const Arg& a)
    {
        if (a.text != "on" && a.text != "off")
            return "error: tx on or off\n";
        st.tx = a.text == "on";
        if (!st.tx)
            st.tuneCarrier = false;
        return "tx " + a.text + "\n";
    }

    std::string antenna(const Arg& a)
    {
        long v = 0;
        if (!a.number(0, 3, v))
            return "error: antenna 0 to 3\n";
        st.antenna = static_cast<int>(v);
        return "ant " + std::to_string(v) + "\n";
    }

    std::string silence(const Arg& a)
    {
        if (a.given && a.text != "on" && a.text != "off")
            return "error: silent [on|off]\n";
        silent = !a.given || a.text == "on";
        return std::string("silent ") + (silent ? "on" : "off") + "\n";
    }

    std::string garbage(const Arg& a)
    {
        long v = 0;
        if (!a.number(1, 100000, v))
            return "error: garbage 1 to 100000 bytes\n";
        std::vector<uint8_t> g;
        for (long i = 0; i < v; ++i) {
            garbageSeed = garbageSeed * 1103515245U + 12345U;
            g.push_back(static_cast<uint8_t>(0x0F + (garbageSeed >> 16) % (0x100 - 0x0F)));
        }
        link.queue(g);
        link.flush();
        return "garbage " + std::to_string(v) + "\n";
    }

    std::string paramLog(const Arg& a)
    {
        if (a.text != "on" && a.text != "off")
            return "error: log-params on or off\n";
        logParams = a.text == "on";
        return "log-params " + a.text + "\n";
    }

    std::string rate(const Arg& a)
    {
        long v = 0;
        if (!a.number(20, 10000, v))
            return "error: rate 20 to 10000 ms\n";
        rateMs = static_cast<int>(v);
        return "rate " + std::to_string(v) + "\n";
    }

    std::string status(const Arg&)
    {
        char b[200];
        std::snprintf(b, sizeof b, " rate %d silent %s params %lu spectra %lu skipped %lu commands %lu\n", rateMs,
                      silent ? "on" : "off", paramsSent, spectraSent, skipped, commands);
        return trxmodel::describe(st) + b;
    }

    std::string quit(const Arg&)
    {
        simStopRequested = 1;
        return "bye\n";
    }
};

const Trx::LinkCode Trx::kLinkCommands[] = {
    {"RX", false, &Trx::receive},
    {"TU", true, &Trx::tuneCarrier},
    {"TX", true, &Trx::transmit},
};

const Trx::CatCode Trx::kCatCommands[] = {
    {"DT", false, &Trx::dataType},
    {"FA", false, &Trx::readFrequency},
    {"FA", true, &Trx::setFrequency},
};

// One ';'-terminated command of the data link.
void Trx::linkCommand(const std::string& c)
{
    ++commands;
    std::printf("%.3f link rx %s;\n", nowSec(), c.c_str());
    for (const LinkCode& k : kLinkCommands)
        if (k.matches(c)) {
            (this->*k.run)(c);
            return;
        }
    std::printf("link: not a command of this set: %s;\n", c.c_str());
}

// One ';'-terminated command of the text CAT port, answered there.
void Trx::catCommand(const std::string& c)
{
    std::printf("%.3f cat rx %s;\n", nowSec(), c.c_str());
    std::string reply = "?;";
    for (const CatCode& k : kCatCommands)
        if (k.matches(c)) {
            reply = (this->*k.run)(c);
            break;
        }
    if (!reply.empty()) {
        cat.queue(reply);
        std::printf("%.3f cat tx %s\n", nowSec(), reply.c_str());
    }
    cat.flush();
}

const Trx::Control Trx::kControls[] = {
    {"freq", &Trx::frequency}, {"vfo", &Trx::vfo},         {"mode", &Trx::mode},     {"tx", &Trx::transmit},
    {"ant", &Trx::antenna},    {"silent", &Trx::silence},  {"garbage", &Trx::garbage}, {"rate", &Trx::rate},
    {"log-params", &Trx::paramLog},
    {"status", &Trx::status},  {"quit", &Trx::quit},
};

std::string Trx::command(const std::string& line)
{
    char word[32] = {0}, a1[64] = {0};
    const int k = std::sscanf(line.c_str(), "%31s %63s", word, a1);
    if (k < 1)
        return "";
    const Arg arg{k >= 2, a1};
    for (const Control& c : kControls)
        if (std::strcmp(word, c.word) == 0)
            return (this->*c.run)(arg);
    return "error: unknown command (see hfamp-sim trx --help)\n";
}

bool openPort(Port& p, const std::string& path)
{
    if (!simPtyOpen(p.pty, path))
        return false;
    // Port::flush writes until the master refuses, so a blocking master would hold up the whole
    // loop whenever the station stops reading. The flags already set are kept.
    int fl = ::fcntl(p.pty.master, F_GETFL);
    ::fcntl(p.pty.master, F_SETFL, fl | O_NONBLOCK);
    return true;
}

} // namespace

int simTrx(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    Trx sim;
    sim.dir = argv[1];
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Acts as a client of a running simulator and returns before any folder, port or socket of
        // its own is made.
        if (a == "--send" && i + 1 < argc)
            return simControlSend("trx", simControlPath(sim.dir, "trx"), argv[i + 1]);
        if ((a == "--freq" || a == "--rate") && i + 1 < argc) {
            // Passing the value through command gives the options the same limits as the control
            // lines.
            if (!simOptionAsCommand([&](const std::string& c) { return sim.command(c); }, a, argv[++i]))
                return 2;
            continue;
        }
        if (a == "--drive" && i + 1 < argc) {
            char* end = nullptr;
            sim.driveW = std::strtod(argv[++i], &end);
            if (*end || sim.driveW < 0 || sim.driveW > 100) {
                std::fputs("trx: drive 0 to 100 W\n", stderr);
                return 2;
            }
            continue;
        }
        std::fprintf(stderr, "trx: unknown option %s\n%s", a.c_str(), kHelp);
        return 2;
    }

    std::error_code ec;
    std::filesystem::create_directories(sim.dir + "/dev", ec);
    std::filesystem::create_directories(sim.dir + "/var/run", ec);
    if (!openPort(sim.link, sim.dir + "/dev/ZARVSER") || !openPort(sim.cat, sim.dir + "/dev/ZARVCAT0"))
        return 1;
    const std::string ctlPath = simControlPath(sim.dir, "trx");
    SimControl control;
    control.open("trx", ctlPath);
    simCatchStop();

    std::printf("trx: %s -> %s, CAT %s -> %s, %s; control on stdin or %s\n", sim.link.pty.linkPath.c_str(),
                sim.link.pty.slaveName.c_str(), sim.cat.pty.linkPath.c_str(), sim.cat.pty.slaveName.c_str(),
                trxmodel::describe(sim.st).c_str(), ctlPath.c_str());
    std::fflush(stdout);

    sim.nextParams = sim.nextSpectrum = nowSec();
    while (!simStopRequested) {
        std::vector<pollfd> fds;
        // POLLOUT is asked for only while bytes wait; a terminal with room is always writable and
        // would wake poll without pause. The link stays at index 0 and CAT at 1, and the control's
        // entries start at 2, the number given to serve.
        fds.push_back({sim.link.pty.master, static_cast<short>(POLLIN | (sim.link.busy() ? POLLOUT : 0)), 0});
        fds.push_back({sim.cat.pty.master, static_cast<short>(POLLIN | (sim.cat.busy() ? POLLOUT : 0)), 0});
        control.addPollFds(fds);
        double wait = sim.nextDue() - nowSec();
        // Rounded up, since cutting a wait of 0.4 ms to 0 would spin until the message is due.
        int timeout = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        // While silent the due times never lie ahead, so the computed timeout would be 0 and the
        // loop would run flat out.
        if (sim.silent)
            timeout = 200;
        int r = ::poll(fds.data(), fds.size(), timeout);
        // An interrupting signal is no error: the pass goes on and the loop condition then sees a
        // stop request.
        if (r < 0 && errno != EINTR)
            break;
        if (r > 0) {
            if (fds[0].revents & POLLIN)
                sim.readCommands(sim.link, [&](const std::string& c) { sim.linkCommand(c); });
            if (fds[1].revents & POLLIN)
                sim.readCommands(sim.cat, [&](const std::string& c) { sim.catCommand(c); });
            sim.cat.flush();
            control.serve(fds, 2, [&](const std::string& line) { return sim.command(line); });
        }
        // Runs on timeouts too, and after the commands, so a change just made already shows in the
        // messages sent in this pass.
        sim.stream(nowSec());
        std::fflush(stdout);
    }
    control.close();
    simPtyClose(sim.link.pty);
    simPtyClose(sim.cat.pty);
    return 0;
}
