// hfamp-sim amp DIR: the amplifier's microcontroller on its serial port. Commands and
// replies are CRC-8/MAXIM framed text ("4dST;"); the replies come from the controller
// model (ampctl.h). On top of the model the simulator injects the faults of a real line:
// silence, dropped and rejected commands, bad CRC, garbage, overlong frames, a controller
// reset, and the port vanishing for a while.
#include "ampctl.h"
#include "control.h"
#include "pty.h"
#include "sims.h"

#include "linear/crc.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Seconds on the monotonic clock, which does not jump when the wall clock is set, so the due times
// of replies, the end of a vanish and the heating steps of the main loop can be plain differences
// of this value.
double nowSec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// This is a printf format: a literal percent sign must be doubled, and each conversion takes the
// next argument in printHelp(), so a change to the model text has to be made in both places and in
// the same order.
const char* kHelpFmt =
    "usage: hfamp-sim amp DIR [--model 60|120] [--freq HZ] [--drive W] [--speed X] [--log all|cmds|off]\n"
    "       hfamp-sim amp DIR --send 'COMMAND'   (to a running simulator)\n"
    "\n"
    "The amplifier controller on a pseudo-terminal linked at DIR/dev/ttyAMA0. Every frame\n"
    "is the CRC-8/MAXIM of its text as two hex digits (the station sends lower case, the\n"
    "controller answers upper case) followed by the text, two letters .. ';'. Every command\n"
    "of the station is answered: ST (status), FM (measured frequency), VSM, SA, FA, MT,\n"
    "MT1, FS, CPFFFF, AT, MP, AB, AN, TS, FN1, PS, SF, MR0, MR1 (then silent until reset),\n"
    "GM, GS, ER0000..ER0003 (memory pages), CM; anything else gets \"XX?;\", a command with\n"
    "a wrong CRC gets \"XX!;\".\n"
    "\n"
    "Model:\n"
    "  drive -> attenuator (0, 2, 3, 5 dB) -> stage: gain %.0f dB, saturating at 65 W (60 W\n"
    "    model) or 130 W (120 W model); in standby (AB1) the drive passes straight through.\n"
    "  tuner: the L network of the tune word (CL, LC or bypass) in front of the antenna:\n"
    "    L step %.0f nH (+%.0f nH stray, Q %.0f), C step %.0f pF (+%.0f pF stray), steps 0..511.\n"
    "  antennas: 1 a dipole cut for 14.2 MHz (R = 50 (f/f0)^2, X = 200 (f/f0 - f0/f)),\n"
    "    2 a 50 ohm dummy load, 3 a random wire (R = 25 + 8e-6 f, X = 150 sin(f / 2.5 MHz)).\n"
    "  counts: watts = k x counts^2 with k forward %.7g, reflected %.7g,\n"
    "    input %.7g; the reflected sensor also sees %.1f %% of the forward power.\n"
    "  supply 28 V (60 W) / 48 V (120 W), efficiency %.0f %%, bias %.1f A; current counts =\n"
    "    amperes / 14.05 x 4096.\n"
    "  heat: heatsink %.0f J/K, %.2f K/W to air with the fan stopped, %.2f K/W at 100 %%\n"
    "    fan; board sensor halfway to ambient (%.0f C), lagging %.0f s; NTC counts from the\n"
    "    station's table.\n"
    "  faults: bit 0 current > TS 4, bit 1 reflected > TS 3, bit 2 forward > TS 2, bit 5\n"
    "    input > TS 1 (counts), bit 7 after a reset until MR0; status 2 bit 1 SWR > %.1f,\n"
    "    bit 2 SWR > %.1f (above 5 W), bit 3 standby.\n"
    "\n"
    "Control: one command per line on standard input, or on the UNIX socket\n"
    "DIR/var/run/amp.sock (hfamp-sim amp DIR --send 'drive 2' sends one):\n"
    "  drive W            drive power from the transceiver (0: receive)\n"
    "  freq HZ            operating frequency (FM reports it while there is drive)\n"
    "  load R X [ANT]     fixed antenna impedance in ohms; load auto [ANT] restores the model\n"
    "  temp C [board|heatsink]  set both temperatures, or one sensor\n"
    "  sensor board|heatsink open|short|ok   the sensor reads 4095 (open), 0 (shorted), or again\n"
    "  fault HEX          force fault bits 0..6 (0 clears)\n"
    "  speed X            simulated time runs X times faster (heating)\n"
    "  state | swr | best present state; present SWR; best SWR reachable on the L/C grid\n"
    "  silent on|off      stop / resume answering\n"
    "  drop N             leave the next N commands unanswered\n"
    "  reject N [XX]      answer the next N commands (only those starting XX) with \"XX?;\"\n"
    "  badcrc N           the next N replies carry a wrong CRC\n"
    "  garbage N [semi]   write N random bytes now (with semi, some are ';')\n"
    "  long N             write one frame of N characters\n"
    "  delay MS           answer MS milliseconds late\n"
    "  reset              controller reset (settings lost, fault bit 7 until MR0)\n"
    "  vanish MS          the port disappears for MS milliseconds, then comes back\n"
    "  log all|cmds|off   log every frame, all but ST/FM polls (default), nothing\n"
    "  quit\n";

// The numbers come from the model's own constants, scaled to the units of the text: henries by 1e9
// to nH, farads by 1e12 to pF, shares by 100 to percent.
void printHelp(FILE* f)
{
    using namespace ampsim;
    std::fprintf(f, kHelpFmt, kGainDb, ampmodel::kLStepH * 1e9, ampmodel::kLStrayH * 1e9, ampmodel::kCoilQ,
                 ampmodel::kCStepF * 1e12, ampmodel::kCStrayF * 1e12, kKFwd, kKRefl, kKIn, kLeak * 100,
                 kEfficiency * 100, kIdleAmps, kHeatCapJK, kRthStillKW, kRthFanKW, kAmbientC, kBoardTauS,
                 kSwrFault, kSwrWarn);
}

// One write to the port, held in AmpSim::out until nowSec() reaches due.
struct Pending {
    double due;
    std::string bytes;
};

// The CRC covers the whole text including the ';' and stands in front of it as two upper-case
// digits. With badCrc it is XORed with a nonzero constant, so it is certain to differ from the
// right value while the frame keeps its shape.
std::string framed(const std::string& text, bool badCrc)
{
    char crc[3];
    uint8_t c = Sys_Crc8Calculation(text.data(), static_cast<int>(text.size()));
    if (badCrc)
        c = static_cast<uint8_t>(c ^ 0x5A);
    std::snprintf(crc, sizeof crc, "%02X", c);
    return crc + text;
}

// Makes bytes readable for the log: a line feed becomes \x0a. The loop variable is unsigned
// because a byte such as 0x80 in a signed char would be negative and print as ffffff80.
std::string printable(const std::string& s)
{
    std::string o;
    char b[8];
    for (unsigned char c : s) {
        if (c >= 32 && c < 127)
            o += static_cast<char>(c);
        else {
            std::snprintf(b, sizeof b, "\\x%02x", c);
            o += b;
        }
    }
    return o;
}

// Ties the controller model to the port. Bytes run from readPort() through rx to frame(), which
// picks the answer, then through queue() into out, which flushDue() writes. Control lines enter by
// command() and change the fault settings that frame() consults. All of it runs in the one loop of
// simAmp(), so nothing is locked.
class AmpSim {
public:
    ampsim::Controller ctl;
    SimPty pty;
    std::string linkPath;
    // The frame being collected up to its ';'; it may take several reads to complete.
    std::string rx;
    std::vector<Pending> out;
    bool silent = false;
    // Three countdowns that frame() lowers by one each time it applies the fault, and the delay
    // that queue() adds to a reply.
    int drop = 0, reject = 0, badCrc = 0, delayMs = 0;
    // The two letters a command must start with to be rejected; empty matches any command.
    std::string rejectPrefix;
    double speed = 1.0;
    int logLevel = 1;  // 0 off, 1 commands, 2 all
    // The nowSec() value at which the port comes back; 0 means that no return is pending.
    double vanishedUntil = 0;
    // The seed is fixed, so the same sequence of garbage commands gives the same bytes in each
    // run.
    std::mt19937 rng{12345};

    bool quiet(const std::string& text) const
    {
        return logLevel == 0 || (logLevel == 1 && (text == "ST;" || text == "FM;"));
    }

    // The tests run in a fixed order: CRC, silence, drop, reject, then the model. A dropped or
    // rejected command never reaches ctl.handle(), so a dropped MT1 leaves the tune word as it
    // was. A command with a wrong CRC uses up neither the drop nor the reject count.
    void frame(const std::string& f)
    {
        // Two CRC digits and at least the ';' must be there, which the substr(2) below relies on.
        if (f.size() < 3) {
            std::printf("%.3f rx short frame '%s'\n", nowSec(), printable(f).c_str());
            return;
        }
        const std::string text = f.substr(2);
        const bool loud = !quiet(text);
        if (loud)
            std::printf("%.3f rx %s\n", nowSec(), printable(f).c_str());
        char crc[3];
        // Commands carry lower-case digits, unlike the replies of framed(). The comparison is by
        // character, so a correct CRC written in upper-case letters counts as wrong.
        std::snprintf(crc, sizeof crc, "%02x", Sys_Crc8Calculation(text.data(), static_cast<int>(text.size())));
        std::string reply;
        if (f.compare(0, 2, crc) != 0) {
            std::printf("%.3f bad crc %s (want %s)\n", nowSec(), printable(f).c_str(), crc);
            reply = text.substr(0, 2) + "!;";
        } else if (silent) {
            return;
        } else if (drop > 0) {
            --drop;
            std::printf("%.3f dropped %s\n", nowSec(), printable(text).c_str());
            return;
        } else if (reject > 0 && (rejectPrefix.empty() || text.compare(0, 2, rejectPrefix) == 0)) {
            --reject;
            reply = text.substr(0, 2) + "?;";
        } else {
            // An empty answer means that the model itself keeps silent, as it does after MR1, so
            // nothing is queued.
            reply = ctl.handle(text);
            if (reply.empty())
                return;
        }
        bool bad = false;
        // Counted after all the silent returns, so "badcrc 2" spoils two replies, not the replies
        // to the next two commands if some of those go unanswered.
        if (badCrc > 0) {
            --badCrc;
            bad = true;
        }
        // A spoiled reply is logged at any log level, even when its command was not.
        queue(framed(reply, bad), loud || bad);
    }

    void queue(const std::string& bytes, bool loud)
    {
        // The due time is fixed here, so a later delay command does not move replies that already
        // wait.
        out.push_back({nowSec() + delayMs / 1000.0, bytes});
        logNext.push_back(loud);
    }
    // Must grow, shrink and be cleared together with out, entry by entry; otherwise flushDue()
    // would take the flag of another write, or the front of an empty vector.
    std::vector<bool> logNext;  // beside `out`: log that write

    // Stops at the first entry that is not yet due, so the order of queueing is kept: garbage
    // queued behind a reply delayed by 500 ms waits for that reply. An entry gets one write
    // attempt and is removed also when the port is closed. The log shows just the bytes the port
    // took.
    void flushDue()
    {
        const double t = nowSec();
        while (!out.empty() && out.front().due <= t) {
            const std::string& b = out.front().bytes;
            if (pty.master >= 0) {
                ssize_t n = ::write(pty.master, b.data(), b.size());
                if (n > 0 && logNext.front())
                    std::printf("%.3f tx %s\n", t, printable(b.substr(0, static_cast<size_t>(n))).c_str());
            }
            out.erase(out.begin());
            logNext.erase(logNext.begin());
        }
    }

    void readPort()
    {
        char buf[512];
        ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n <= 0)
            return;
        // One read may hold several frames or a part of one. More than 512 characters without a
        // ';' are thrown away, which bounds rx; whatever follows is collected as a new frame.
        for (ssize_t i = 0; i < n; ++i) {
            rx.push_back(buf[i]);
            if (buf[i] == ';') {
                frame(rx);
                rx.clear();
            } else if (rx.size() > 512) {
                std::printf("%.3f rx overlong, dropped\n", nowSec());
                rx.clear();
            }
        }
    }

    // The half-received frame and the waiting replies go with the port, so that neither is joined
    // to the traffic after its return. The main loop calls reappear() once the time is over.
    void vanish(int ms)
    {
        simPtyClose(pty);
        rx.clear();
        out.clear();
        logNext.clear();
        vanishedUntil = nowSec() + ms / 1000.0;
    }

    void reappear()
    {
        // Cleared before the open, so one vanish leads to one attempt to reopen.
        vanishedUntil = 0;
        if (!simPtyOpen(pty, linkPath))
            return;
        // The reopened port has a new descriptor, so the non-blocking mode set in simAmp() must be
        // set again.
        int fl = ::fcntl(pty.master, F_GETFL);
        ::fcntl(pty.master, F_SETFL, fl | O_NONBLOCK);
        std::printf("%.3f port back: %s -> %s\n", nowSec(), linkPath.c_str(), pty.slaveName.c_str());
    }

    std::string command(const std::string& line);

private:
    // Control commands of the wire (faults on the port) by their first word; the model's
    // own come first (Controller::control).
    struct WireControl {
        // The word is also passed to the handler, because junk() serves two words and the replies
        // repeat it.
        const char* word;
        std::string (AmpSim::*run)(std::istringstream& in, const std::string& word);
    };
    static const WireControl kWireControls[];

    // The flag changes only on a valid word; the reply echoes the command.
    static std::string onOff(std::istringstream& in, const std::string& w, bool& flag)
    {
        std::string a;
        in >> a;
        if (a != "on" && a != "off")
            return "error: say on or off\n";
        flag = a == "on";
        return w + " " + a + "\n";
    }

    static std::string count(std::istringstream& in, const std::string& w, int& n, int max)
    {
        // A missing number leaves v at -1, which the range check refuses, and n keeps its old
        // value.
        long v = -1;
        in >> v;
        if (v < 0 || v > max)
            return "error: " + w + " N, 0 to " + std::to_string(max) + "\n";
        n = static_cast<int>(v);
        return w + " " + std::to_string(n) + "\n";
    }

    std::string silence(std::istringstream& in, const std::string& w) { return onOff(in, w, silent); }
    std::string dropNext(std::istringstream& in, const std::string& w) { return count(in, w, drop, 1000); }
    std::string badCrcNext(std::istringstream& in, const std::string& w) { return count(in, w, badCrc, 1000); }
    std::string delayAnswers(std::istringstream& in, const std::string& w) { return count(in, w, delayMs, 10000); }

    std::string rejectNext(std::istringstream& in, const std::string& w)
    {
        std::string res = count(in, w, reject, 1000);
        // Cleared on each call, so "reject 3" after "reject 3 ST" applies to any command again. A
        // second word that is not two characters long is ignored.
        rejectPrefix.clear();
        std::string a;
        if (in >> a && a.size() == 2)
            rejectPrefix = a;
        return res;
    }

    // "garbage N [semi]": N random bytes (';' only with semi); "long N": a status frame
    // N bytes long.
    std::string junk(std::istringstream& in, const std::string& w)
    {
        int n = 0;
        std::string res = count(in, w, n, 100000);
        // count() reports failure only by its text, so the prefix is what tells an error from the
        // echoed command.
        if (res.rfind("error", 0) == 0)
            return res;
        std::string bytes;
        if (w == "long") {
            // For N = 100 the text is ST, 97 x and the ';', and framed() puts the two CRC digits
            // in front. Small N is caught first because a negative count turned into size_t would
            // be huge.
            bytes = framed("ST" + std::string(static_cast<size_t>(n > 3 ? n - 3 : 0), 'x') + ";", false);
        } else {
            std::string a;
            const bool semi = (in >> a) && a == "semi";
            for (int i = 0; i < n; ++i) {
                // Without semi a drawn ';' is replaced, so the noise cannot end a frame at the
                // receiver.
                char c = static_cast<char>(rng() & 0xFF);
                if (!semi && c == ';')
                    c = ':';
                bytes += c;
            }
        }
        // Due at once, whatever delay is set, but still behind the entries already in the queue.
        out.push_back({nowSec(), bytes});
        // A capture of every frame wants the noise too.
        logNext.push_back(logLevel == 2);
        return res;
    }

    std::string timeSpeed(std::istringstream& in, const std::string&)
    {
        double v = 0;
        if (!(in >> v) || v <= 0 || v > 1000)
            return "error: speed X, above 0 up to 1000\n";
        // The factor scales the time given to Controller::advance(); reply delays and vanish times
        // stay in real time.
        speed = v;
        return "speed " + std::to_string(v) + "\n";
    }

    std::string vanishFor(std::istringstream& in, const std::string& w)
    {
        int ms = 0;
        std::string res = count(in, w, ms, 600000);
        if (res.rfind("error", 0) == 0)
            return res;
        vanish(ms);
        return res;
    }

    std::string logWhat(std::istringstream& in, const std::string&)
    {
        std::string a;
        in >> a;
        if (a == "all")
            logLevel = 2;
        else if (a == "cmds")
            logLevel = 1;
        else if (a == "off")
            logLevel = 0;
        else
            return "error: log all|cmds|off\n";
        return "log " + a + "\n";
    }

    std::string quit(std::istringstream&, const std::string&)
    {
        // The main loop tests this flag before its next round, so the answer to quit is still
        // returned first.
        simStopRequested = 1;
        return "bye\n";
    }
};

const AmpSim::WireControl AmpSim::kWireControls[] = {
    {"silent", &AmpSim::silence},   {"drop", &AmpSim::dropNext},      {"badcrc", &AmpSim::badCrcNext},
    {"delay", &AmpSim::delayAnswers}, {"reject", &AmpSim::rejectNext}, {"garbage", &AmpSim::junk},
    {"long", &AmpSim::junk},        {"speed", &AmpSim::timeSpeed},    {"vanish", &AmpSim::vanishFor},
    {"log", &AmpSim::logWhat},      {"quit", &AmpSim::quit},
};

std::string AmpSim::command(const std::string& line)
{
    std::istringstream in(line);
    std::string w;
    in >> w;
    if (w.empty())
        return "";
    // The model's words come first and an empty result means that the word is not one of them. A
    // wire control with the same name as a model control would therefore never run.
    std::string r = ctl.control(line);
    if (!r.empty())
        return r;
    for (const WireControl& c : kWireControls)
        if (w == c.word)
            return (this->*c.run)(in, w);
    return "error: unknown command (see hfamp-sim amp --help)\n";
}

} // namespace

// Options are applied to the simulator before the port exists, so the station finds the model
// already set up when the link appears. Returns 2 for wrong usage, 1 when the port cannot be
// opened and 0 after a normal stop.
int simAmp(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        printHelp(argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string dir = argv[1];
    AmpSim sim;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Returns at once, before any directory or port is created, so sending does not disturb
        // the running simulator's link.
        if (a == "--send" && i + 1 < argc)
            return simControlSend("amp", simControlPath(dir, "amp"), argv[i + 1]);
        if (a == "--model" && i + 1 < argc) {
            // Any value other than 120 selects the 60 W model.
            sim.ctl.model = std::atoi(argv[++i]) == 120 ? 120 : 60;
            continue;
        }
        if ((a == "--freq" || a == "--drive" || a == "--speed" || a == "--log") && i + 1 < argc) {
            // These options run through the same command() as control lines, so they share its
            // range checks.
            if (!simOptionAsCommand([&](const std::string& c) { return sim.command(c); }, a, argv[++i]))
                return 2;
            continue;
        }
        std::fprintf(stderr, "amp: unknown option %s\n", a.c_str());
        printHelp(stderr);
        return 2;
    }

    std::error_code ec;
    std::filesystem::create_directories(dir + "/dev", ec);
    std::filesystem::create_directories(dir + "/var/run", ec);
    sim.linkPath = dir + "/dev/ttyAMA0";
    if (!simPtyOpen(sim.pty, sim.linkPath))
        return 1;
    // Without this a full port buffer would block the write in flushDue(), and with it the heating
    // and the control commands.
    int fl = ::fcntl(sim.pty.master, F_GETFL);
    ::fcntl(sim.pty.master, F_SETFL, fl | O_NONBLOCK);
    const std::string ctlPath = simControlPath(dir, "amp");
    SimControl control;
    control.open("amp", ctlPath);
    simCatchStop();

    std::printf("amp: %s -> %s, %d W model, %.0f Hz; control on stdin or %s\n", sim.linkPath.c_str(),
                sim.pty.slaveName.c_str(), sim.ctl.model, sim.ctl.freqHz, ctlPath.c_str());
    // Standard output may be a buffered pipe, and a script waiting for this line should see it
    // now.
    std::fflush(stdout);

    double last = nowSec();
    while (!simStopRequested) {
        // Rebuilt each round because vanish and reappear change the port's descriptor. The port is
        // entry 0 and the control descriptors follow it.
        std::vector<pollfd> fds;
        fds.push_back({sim.pty.master, POLLIN, 0});
        control.addPollFds(fds);
        int timeout = 100;
        if (!sim.out.empty()) {
            const double wait = sim.out.front().due - nowSec();
            // Rounded up so that poll does not wake before the reply is due: a wait of 2.5 ms
            // becomes 2 + 1 = 3 ms. With an empty queue the loop still turns every 100 ms for the
            // heating and the return of the port.
            timeout = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        }
        const int r = ::poll(fds.data(), fds.size(), timeout);
        if (r < 0 && errno != EINTR)
            break;
        const double t = nowSec();
        // At speed 60 a round of 100 ms gives the model 6 seconds. This comes before any new
        // command is served, so the past interval is computed with the settings that held during
        // it.
        sim.ctl.advance((t - last) * sim.speed);
        last = t;
        if (sim.vanishedUntil > 0 && t >= sim.vanishedUntil)
            sim.reappear();
        sim.flushDue();
        // After a timeout or an interrupting signal there are no events to look at.
        if (r <= 0)
            continue;
        // The descriptor is negative while poll was told to skip the entry; its events then say
        // nothing about a port that reappear() has just opened.
        if (fds[0].fd >= 0 && (fds[0].revents & POLLIN))
            sim.readPort();
        control.serve(fds, 1, [&](const std::string& line) { return sim.command(line); });
    }
    control.close();
    simPtyClose(sim.pty);
    return 0;
}
