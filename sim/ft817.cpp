// hfamp-sim ft817 DIR: an FT-817 transceiver on its CAT port. Five-byte command frames
// (four parameter bytes, then the opcode) are answered by the radio's model
// (ft817model.h): the frequency and mode read, the EEPROM, RX and TX status and TX
// metering reads, and the one-byte acknowledgement of every set command. Faults for the
// station's tests: silence, replies cut in pieces, frequency replies whose bytes are not
// BCD, and half frames.
#include "control.h"
#include "ft817model.h"
#include "pty.h"
#include "sims.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

namespace {

// Seconds on the monotonic clock, so changes to the wall time cannot upset due times or the
// stale-frame test. Only differences between two values mean anything.
double nowSec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

using namespace ft817model;

// The wire's faults, on top of the radio's own answers.
struct Faults {
    bool silent = false;
    bool nonBcd = false;
    bool half = false;
    int pieces = 1;       // a reply is written in this many pieces ...
    int pieceGapMs = 50;  // ... this far apart
    unsigned long requests = 0;  // frequency reads seen
};

// One piece of a reply waiting to be written. It owns its bytes, and due is on nowSec()'s clock.
struct Pending {
    double due;
    std::vector<uint8_t> bytes;
};

std::string hex(const uint8_t* p, std::size_t n)
{
    std::string s;
    // Exactly room for a space, two hex digits and the terminator.
    char b[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02x" : "%02x", p[i]);
        s += b;
    }
    return s;
}

const char* kHelp =
    "usage: hfamp-sim ft817 DIR [--freq HZ] [--mode NAME]\n"
    "       hfamp-sim ft817 DIR --send 'COMMAND'   (to a running simulator)\n"
    "\n"
    "An FT-817 on its CAT port: a pseudo-terminal linked at DIR/dev/ZARV817 (38400 baud,\n"
    "8N2) that answers five-byte command frames as the radio does:\n"
    "  03 read frequency and mode (BCD, 10 Hz, then the mode byte)\n"
    "  BB read EEPROM (two bytes from the address in P1 P2; the VFO 0x55, bands 0x59,\n"
    "     digital sub-mode 0x65 and antenna/split 0x7A settings are modelled, others 0)\n"
    "  E7 RX status (squelch, S-meter), F7 TX status (all ones while receiving; PTT, high\n"
    "     SWR, split and power meter while transmitting), BD TX metering (power/SWR,\n"
    "     modulation/ALC, a nibble each; all 0 while receiving)\n"
    "  set commands answer one byte 00: 01 frequency, 07 mode, 08/88 PTT on/off and\n"
    "     00/80 lock on/off (F0 when already so), 81 VFO A/B, 02/82 split, 05/85 clarifier,\n"
    "     F5, 09, F9, 0A, 0B, 0C; 8F powers off (nothing answered until 0F powers on).\n"
    "\n"
    "Control: one command per line on standard input, or on the UNIX socket\n"
    "DIR/var/run/ft817.sock (hfamp-sim ft817 DIR --send 'freq 7000000' sends one):\n"
    "  freq HZ          frequency of the current VFO (kept in 10 Hz steps)\n"
    "  mode NAME|CODE   LSB USB CW CWR AM WFM FM DIG PKT, or a byte value\n"
    "  dig NAME         digital sub-mode: RTTY PSK31-L PSK31-U USER-L USER-U\n"
    "  vfo a|b          select a VFO\n"
    "  split on|off     split operation\n"
    "  tx on|off        transmit (as the PTT does)\n"
    "  smeter N         S-meter reading 0..15 (0 also closes the squelch)\n"    "  meter NAME N     a transmit meter 0..15: po (power), swr, alc or mod\n"
    "  power on|off     the radio's power\n"
    "  silent on|off    stop / resume answering\n"
    "  pieces N [MS]    write every reply in N pieces MS milliseconds apart (N 1: whole)\n"
    "  nonbcd on|off    answer the frequency read with a byte that is not BCD\n"
    "  half on|off      answer the frequency read with only the first half of the frame\n"
    "  status           print the state and the number of frequency reads seen\n"
    "  quit             end the simulator\n"
    "Every frame received and every reply written is logged on standard output.\n";

// Joins the radio model to the wire. Port bytes pass through readPort(), frame() and schedule()
// into out, which flushDue() empties; command() changes the same radio and faults directly, so a
// control line takes effect from the next frame on.
class Ft817 {
public:
    State radio;
    Faults faults;
    SimPty pty;
    std::vector<uint8_t> rx;
    double rxLast = 0;
    // Served strictly from the front, so the pieces of two replies never interleave: a later reply
    // waits behind an earlier one's delayed pieces.
    std::vector<Pending> out;

    void frame(const uint8_t f[5])
    {
        // Logged now, written out after the answer: the radio answers at once, whatever
        // the disk under the log is doing.
        std::printf("%.3f rx %s\n", nowSec(), hex(f, 5).c_str());
        // Counted ahead of the silence test and of the model's power check, so status shows polls
        // that got no answer too.
        if (f[4] == OP_READ_FREQ_MODE)
            ++faults.requests;
        // Leaving before answer() means a silent radio also ignores set commands: its state stays
        // as it was.
        if (faults.silent)
            return;
        std::vector<uint8_t> reply = answer(radio, f);
        // The size test matters because a radio that is switched off returns an empty reply, which
        // has no byte 3 to spoil.
        if (f[4] == OP_READ_FREQ_MODE && reply.size() == 5) {
            // Puts the non-decimal digit A in the low nibble of the last frequency byte. At
            // 7074000 Hz the reply's 00 70 74 00 becomes 00 70 74 0A; the mode byte is untouched.
            if (faults.nonBcd)
                reply[3] = static_cast<uint8_t>((reply[3] & 0xF0) | 0x0A);
            // Two of the five bytes remain. With nonbcd on as well, the spoiled byte is cut off
            // and the cut is all the reader sees.
            if (faults.half)
                reply.resize(2);
        }
        if (!reply.empty())
            schedule(reply);
    }

    // Only queues the reply; flushDue() does the writing. The first piece is due at once and each
    // further one pieceGapMs later.
    void schedule(const std::vector<uint8_t>& reply)
    {
        int n = faults.pieces < 1 ? 1 : faults.pieces;
        // No more pieces than bytes, so none is empty: a one-byte acknowledgement goes out whole
        // whatever the setting.
        if (n > static_cast<int>(reply.size()))
            n = static_cast<int>(reply.size());
        double t = nowSec();
        std::size_t at = 0;
        for (int i = 0; i < n; ++i) {
            // Sharing what is left among the pieces still to come uses up every byte: five bytes
            // in three pieces give 5/3 = 1, 4/2 = 2 and 2/1 = 2.
            std::size_t len = (reply.size() - at) / static_cast<std::size_t>(n - i);
            out.push_back({t, std::vector<uint8_t>(reply.begin() + at, reply.begin() + at + len)});
            at += len;
            t += faults.pieceGapMs / 1000.0;
        }
    }

    // Writes whatever is due and stops at the first piece that is not. The main loop calls it
    // after every poll, timeouts included, and again after reading the port.
    void flushDue()
    {
        double t = nowSec();
        while (!out.empty() && out.front().due <= t) {
            auto& b = out.front().bytes;
            ssize_t n = ::write(pty.master, b.data(), b.size());
            if (n > 0)
                std::printf("%.3f tx %s\n", t, hex(b.data(), static_cast<std::size_t>(n)).c_str());
            // Must come last in the loop body, since b refers into the element removed here.
            out.erase(out.begin());
        }
        // Also pushes out the rx lines that frame() printed, so a redirected log keeps up with the
        // traffic.
        std::fflush(stdout);
    }

    // A read need not match frame borders. Twelve bytes run two frames and leave two bytes in rx
    // for the next call.
    void readPort()
    {
        uint8_t buf[256];
        ssize_t n = ::read(pty.master, buf, sizeof buf);
        if (n <= 0)
            return;
        double t = nowSec();
        // The radio counts bytes in fives; a frame left unfinished for a while is stale.
        if (!rx.empty() && t - rxLast > 0.2)
            rx.clear();
        // Every successful read restarts the 0.2 s allowance, so it limits the gap between reads,
        // not the length of a frame. Three bytes at 10.00 s are completed by two at 10.15 s, but
        // dropped if those come at 10.30 s.
        rxLast = t;
        for (ssize_t i = 0; i < n; ++i) {
            rx.push_back(buf[i]);
            if (rx.size() == 5) {
                frame(rx.data());
                // Cleared only after frame() returns, because it works on a pointer into rx.
                rx.clear();
            }
        }
    }

    // One control command; the answer goes back to where it came from.
    std::string command(const std::string& line);

private:
    // A control command's words after the first.
    struct Args {
        int count;  // words on the line, the command's own included
        std::string a1, a2;
    };

    // Control commands by their first word; those marked needArgument need a second word,
    // without which the line is not a command of this simulator.
    struct Control {
        const char* word;
        bool needArgument;
        // A member pointer, so one table serves every instance; handlers that ignore the word or
        // the arguments still share this signature.
        std::string (Ft817::*run)(const std::string& w, const Args& a);
    };
    static const Control kControls[];

    // Shared by all the switches: sets the flag it is given and echoes the command. Anything but
    // lower-case on or off leaves the flag unchanged.
    static std::string onOff(const std::string& w, const Args& a, bool& flag)
    {
        if (a.a1 != "on" && a.a1 != "off")
            return "error: say on or off\n";
        flag = a.a1 == "on";
        return w + " " + a.a1 + "\n";
    }

    std::string frequency(const std::string&, const Args& a)
    {
        char* end = nullptr;
        const long hz = std::strtol(a.a1.c_str(), &end, 10);
        // A character left at end rejects input such as 7000kHz, and strtol's clamped overflow
        // value fails the upper limit. That limit is the most eight BCD digits of 10 Hz can carry:
        // 99999999 * 10.
        if (*end || hz < 0 || hz > 999999990)
            return "error: frequency in Hz, 0 to 999999990\n";
        // Integer division drops the last digit, so 7074005 is kept as 7074000. currentFreq()
        // returns a reference to the selected VFO's field, hence the assignment.
        currentFreq(radio) = hz / 10 * 10;
        return "freq " + std::to_string(currentFreq(radio)) + "\n";
    }

    std::string mode(const std::string&, const Args& a)
    {
        uint8_t code = 0;
        // Accepts any byte value as well as the names, unlike the CAT set command, which ignores
        // unknown codes. A code without a name is stored and echoed as "mode ?".
        if (!parseMode(a.a1, code))
            return "error: unknown mode\n";
        currentMode(radio) = code;
        return std::string("mode ") + modeName(code) + "\n";
    }

    std::string digitalMode(const std::string&, const Args& a)
    {
        for (int d = DIG_RTTY; d <= DIG_USER_U; ++d)
            if (strcasecmp(a.a1.c_str(), digModeName(d)) == 0) {
                radio.digMode = d;
                return std::string("dig ") + digModeName(d) + "\n";
            }
        return "error: RTTY PSK31-L PSK31-U USER-L USER-U\n";
    }

    std::string vfo(const std::string&, const Args& a)
    {
        if (a.a1 != "a" && a.a1 != "b")
            return "error: vfo a or b\n";
        radio.vfoB = a.a1 == "b";
        return "vfo " + a.a1 + "\n";
    }

    std::string split(const std::string& w, const Args& a) { return onOff(w, a, radio.split); }
    std::string transmit(const std::string& w, const Args& a) { return onOff(w, a, radio.ptt); }
    // Changes the power flag alone; the CAT power-off command also releases the PTT.
    std::string power(const std::string& w, const Args& a) { return onOff(w, a, radio.powerOn); }
    std::string silence(const std::string& w, const Args& a) { return onOff(w, a, faults.silent); }
    std::string nonBcd(const std::string& w, const Args& a) { return onOff(w, a, faults.nonBcd); }
    std::string half(const std::string& w, const Args& a) { return onOff(w, a, faults.half); }

    std::string sMeter(const std::string&, const Args& a)
    {
        const int n = std::atoi(a.a1.c_str());
        if (n < 0 || n > 15)
            return "error: S-meter 0 to 15\n";
        radio.sMeter = n;
        // The RX status byte follows from both fields: smeter 0 reads C0 (squelch closed), smeter
        // 9 reads 49.
        radio.squelchOpen = n > 0;
        return "smeter " + std::to_string(n) + "\n";
    }

    std::string meter(const std::string&, const Args& a)
    {
        // An unknown name leaves a null pointer, which the test below catches before the store. A
        // swr value of 8 or more also raises the high-SWR bit in the TX status.
        int* m = a.a1 == "po" ? &radio.poMeter : a.a1 == "swr" ? &radio.swr : a.a1 == "alc" ? &radio.alc
                 : a.a1 == "mod" ? &radio.mod : nullptr;
        char* end = nullptr;
        const long n = std::strtol(a.a2.c_str(), &end, 10);
        // The word count is what rejects "meter po": with no number given, strtol would yield 0
        // and pass the other tests.
        if (!m || a.count < 3 || *end || n < 0 || n > 15)
            return "error: meter po|swr|alc|mod 0 to 15\n";
        *m = static_cast<int>(n);
        return "meter " + a.a1 + " " + std::to_string(n) + "\n";
    }

    std::string pieces(const std::string&, const Args& a)
    {
        const int n = std::atoi(a.a1.c_str());
        // Five is the length of the longest reply, the frequency read.
        if (n < 1 || n > 5)
            return "error: 1 to 5 pieces\n";
        faults.pieces = n;
        // Without a second number the earlier gap stays in force. Replies already queued keep the
        // times they were given.
        if (a.count >= 3)
            faults.pieceGapMs = std::atoi(a.a2.c_str()) < 0 ? 0 : std::atoi(a.a2.c_str());
        return "pieces " + std::to_string(n) + " " + std::to_string(faults.pieceGapMs) + "\n";
    }

    std::string status(const std::string&, const Args&)
    {
        char b[200];
        std::snprintf(b, sizeof b, " silent %s nonbcd %s half %s pieces %d %d requests %lu\n",
                      faults.silent ? "on" : "off", faults.nonBcd ? "on" : "off", faults.half ? "on" : "off",
                      faults.pieces, faults.pieceGapMs, faults.requests);
        // describe() ends without a newline, so the text added here starts with a space and ends
        // the line.
        return describe(radio) + b;
    }

    std::string quit(const std::string&, const Args&)
    {
        // Only raises the flag; the main loop sees it at the top of its next pass and then closes
        // the port and the socket.
        simStopRequested = 1;
        return "bye\n";
    }
};

// Words are matched exactly, case included. A new command needs a handler, a row here and a line
// in kHelp.
const Ft817::Control Ft817::kControls[] = {
    {"freq", true, &Ft817::frequency},  {"mode", true, &Ft817::mode},     {"dig", true, &Ft817::digitalMode},
    {"vfo", true, &Ft817::vfo},         {"split", true, &Ft817::split},   {"tx", true, &Ft817::transmit},
    {"power", true, &Ft817::power},     {"smeter", true, &Ft817::sMeter}, {"meter", true, &Ft817::meter},
    {"silent", true, &Ft817::silence},
    {"nonbcd", true, &Ft817::nonBcd},   {"half", true, &Ft817::half},     {"pieces", true, &Ft817::pieces},
    {"status", false, &Ft817::status},  {"quit", false, &Ft817::quit},
};

std::string Ft817::command(const std::string& line)
{
    char word[32] = {0}, a1[64] = {0}, a2[64] = {0};
    // Each width is one less than its buffer, leaving room for the terminator. k counts at most
    // three words and anything after them is ignored; a blank line gives less than 1 and gets an
    // empty answer.
    const int k = std::sscanf(line.c_str(), "%31s %63s %63s", word, a1, a2);
    if (k < 1)
        return "";
    const std::string w = word;
    const Args args{k, a1, a2};
    // A row that lacks its needed argument is passed over, so a bare "freq" ends in the
    // unknown-command error and no handler runs without its word.
    for (const Control& c : kControls)
        if (w == c.word && (k >= 2 || !c.needArgument))
            return (this->*c.run)(w, args);
    return "error: unknown command (see hfamp-sim ft817 --help)\n";
}

} // namespace

// Returns 2 for bad usage, 1 when the pseudo-terminal cannot be opened, and 0 after a normal stop
// or a request for help; with --send, the result is that of the sending call.
int simFt817(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    std::string dir = argv[1];
    Ft817 sim;
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        // Returns before any directory or terminal is created, so sending does not disturb the
        // running simulator's port.
        if (a == "--send" && i + 1 < argc)
            return simControlSend("ft817", simControlPath(dir, "ft817"), argv[i + 1]);
        if ((a == "--freq" || a == "--mode") && i + 1 < argc) {
            // Start-up options go through command() and so meet the same range checks as control
            // lines. An option lacking its value falls through to the unknown-option message.
            if (!simOptionAsCommand([&](const std::string& c) { return sim.command(c); }, a, argv[++i]))
                return 2;
            continue;
        }
        std::fprintf(stderr, "ft817: unknown option %s\n%s", a.c_str(), kHelp);
        return 2;
    }

    std::error_code ec;
    std::filesystem::create_directories(dir + "/dev", ec);
    std::filesystem::create_directories(dir + "/var/run", ec);
    if (!simPtyOpen(sim.pty, dir + "/dev/ZARV817"))
        return 1;
    // Non-blocking, so that a full or empty terminal cannot stall the loop, which also has to
    // serve the control side.
    int fl = ::fcntl(sim.pty.master, F_GETFL);
    ::fcntl(sim.pty.master, F_SETFL, fl | O_NONBLOCK);
    const std::string ctlPath = simControlPath(dir, "ft817");
    SimControl control;
    control.open("ft817", ctlPath);
    simCatchStop();

    std::printf("ft817: %s -> %s, %s; control on stdin or %s\n", sim.pty.linkPath.c_str(),
                sim.pty.slaveName.c_str(), describe(sim.radio).c_str(), ctlPath.c_str());
    std::fflush(stdout);

    while (!simStopRequested) {
        std::vector<pollfd> fds;
        // The port must stay first: fds[0] is tested below, and control.serve() is told that its
        // own entries start at 1.
        fds.push_back({sim.pty.master, POLLIN, 0});
        control.addPollFds(fds);
        // With nothing queued, the loop still wakes five times a second to look at the stop flag.
        int timeout = 200;
        if (!sim.out.empty()) {
            double wait = sim.out.front().due - nowSec();
            // Rounded up so that poll does not wake just short of the due time and spin: 0.0495 s
            // becomes 49 + 1 = 50 ms.
            timeout = wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
        }
        int r = ::poll(fds.data(), fds.size(), timeout);
        // An interrupting signal is no failure; the pass carries on to the continue below and the
        // stop flag is tested again.
        if (r < 0 && errno != EINTR)
            break;
        // Comes before the r <= 0 test because a timeout is the very wake-up that a delayed piece
        // waits for.
        sim.flushDue();
        if (r <= 0)
            continue;
        if (fds[0].revents & POLLIN) {
            sim.readPort();
            sim.flushDue();  // the answers first, then the log
        }
        control.serve(fds, 1, [&](const std::string& line) { return sim.command(line); });
    }
    control.close();
    simPtyClose(sim.pty);
    return 0;
}
