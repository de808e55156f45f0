// hfamp-sim panel DIR: the front panel the station's GPIO thread sees on the register
// page DIR/dev/gpiomem: six buttons (pressed = low), the auxiliary controller on its two
// wires (the model in sim/auxctl), and the two outputs the station drives. It is also
// the service keyboard: DIR/dev/input/by-id/hfamp-sim-event-kbd, a FIFO of native input
// event records. hfamp-sim press DIR KEY is a client of it.
#include "control.h"
#include "sims.h"
#include "sim/auxctl.h"

#include "input/gpio.h"
#include "input/keyboard.h"

#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

const char* kHelp =
    "usage: hfamp-sim panel DIR [--model 60|120] [--event-time 32|64]\n"
    "       hfamp-sim panel DIR --send 'COMMAND'   (to a running simulator)\n"
    "\n"
    "The front panel on the GPIO register page DIR/dev/gpiomem (the station maps the same\n"
    "file): buttons 1 (leftmost) to 6 on pins 22-27, pressed = low; the auxiliary\n"
    "controller on pins 6 (clock) and 4 (data), answering the polls 0xD0-0xD3 with the\n"
    "version and the 12 V, 15 V and PA supply readings and logging every command it\n"
    "receives; and the station's outputs, pin 13 (firmware-update line) and pin 16.\n"
    "It is also the service keyboard: DIR/dev/input/by-id/hfamp-sim-event-kbd, a FIFO of\n"
    "input event records, plugged while the simulator runs. A kernel hands each reader the\n"
    "records of its own kind: --event-time 32 writes those of a 32-bit ARM station (a\n"
    "32-bit time), as the board's build run by an emulator here reads them; the default\n"
    "is this machine's own.\n"
    "\n"
    "Control: one command per line on standard input, or on the UNIX socket\n"
    "DIR/var/run/panel.sock:\n"
    "  press N           button N (1-6) down for 100 ms, then up\n"
    "  hold N MS         button N down for MS milliseconds, then up\n"
    "  down N [N...]     buttons down until 'up' (several at once: the service combination)\n"
    "  up N [N...]|all   buttons up\n"
    "  key NAME [down|up|repeat]\n"
    "                    a key on the keyboard, pressed and released (F1-F12, PRINT, ESC,\n"
    "                    ENTER, SPACE, A-Z, or a key code number)\n"
    "  aux               the controller's readings\n"
    "  aux version BYTE  firmware version byte (reply to 0xD0)\n"
    "  aux v12|v15|vamp VOLTS\n"
    "                    a supply reading, in volts through the board's divider\n"
    "  aux raw I BYTE    reading I (0-3) as an ADC byte\n"
    "  status            buttons, pins 13 and 16, readings, commands, keyboard\n"
    "  quit              end the simulator (buttons up, keyboard unplugged)\n"
    "\n"
    "  hfamp-sim press DIR KEY [--long] presses one button through a running panel;\n"
    "  hfamp-sim press DIR --script FILE replays 'KEY [long] [wait MS]' lines.\n";

// Both the "press" command and the waiting in pressOnce() use this value, so the client's pause
// always matches the time the button is really down.
constexpr int kShortPressMs = 100;

// Monotonic, so a change of the system clock can neither delay nor hasten a button release or a
// keyboard retry. The times printed in the log lines come from here too and are not times of day.
double nowSec()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct KeyName {
    const char* name;
    int code;
};
// Searched from the top by keyCode(), ignoring case. Two names may share a code, as PRINT and
// SYSRQ do. The digit keys have no entry, because a bare number is taken as a key code.
const KeyName kKeys[] = {
    {"PRINT", KEY_SYSRQ}, {"SYSRQ", KEY_SYSRQ}, {"ESC", KEY_ESC}, {"ENTER", KEY_ENTER}, {"SPACE", KEY_SPACE},
    {"F1", KEY_F1},       {"F2", KEY_F2},       {"F3", KEY_F3},   {"F4", KEY_F4},       {"F5", KEY_F5},
    {"F6", KEY_F6},       {"F7", KEY_F7},       {"F8", KEY_F8},   {"F9", KEY_F9},       {"F10", KEY_F10},
    {"F11", KEY_F11},     {"F12", KEY_F12},     {"Q", KEY_Q},     {"W", KEY_W},         {"E", KEY_E},
    {"R", KEY_R},         {"T", KEY_T},         {"Y", KEY_Y},     {"U", KEY_U},         {"I", KEY_I},
    {"O", KEY_O},         {"P", KEY_P},         {"A", KEY_A},     {"S", KEY_S},         {"D", KEY_D},
    {"F", KEY_F},         {"G", KEY_G},         {"H", KEY_H},     {"J", KEY_J},         {"K", KEY_K},
    {"L", KEY_L},         {"Z", KEY_Z},         {"X", KEY_X},     {"C", KEY_C},         {"V", KEY_V},
    {"B", KEY_B},         {"N", KEY_N},         {"M", KEY_M},
};

// Tries the names first, then a number in C notation, so "0x1c" and "28" both give KEY_ENTER. "1"
// gives code 1, which is KEY_ESC and not the digit key. Returns -1 for anything else, including 0,
// trailing characters and values from KEY_MAX up.
int keyCode(const std::string& name)
{
    for (const KeyName& k : kKeys)
        if (strcasecmp(name.c_str(), k.name) == 0)
            return k.code;
    char* end = nullptr;
    const long v = std::strtol(name.c_str(), &end, 0);
    return !name.empty() && !*end && v > 0 && v < KEY_MAX ? static_cast<int>(v) : -1;
}

// Accepts exactly one character, so "12" and "1 " fail. On failure k keeps its old value, so
// callers must look at the result first.
bool parseButton(const std::string& s, int& k)
{
    if (s.size() != 1 || s[0] < '1' || s[0] > '6')
        return false;
    k = s[0] - '0';
    return true;
}

// k must be 1 to 6, as parseButton() gives it. The pins are consecutive, so with button 1 on pin
// 22 button 3 is bit 24.
uint32_t buttonBit(int k)
{
    return 1u << (GPIO_PIN_BUTTON1 + k - 1);
}

// Two threads work here. The model thread only watches the register page and drives the
// controller; the main loop does everything else: commands, timed releases, the keyboard and
// printing. They share aux under auxLock and out under outLock, while down, releases and the kbd
// members belong to the main loop and have no lock. When a controller command is logged, outLock
// is taken with auxLock already held, so code holding outLock must not go on to take auxLock.
class Panel {
public:
    std::string dir;
    // Read by the model thread on every step, so it must stay mapped from startModel() until that
    // thread has been joined.
    GpioPage page;
    std::mutex auxLock;
    auxsim::Controller aux;
    std::atomic<bool> stopModel{false};
    std::thread model;
    // Lines for standard output that the model thread leaves for the main loop, so the
    // model never waits on a slow terminal in the middle of an exchange.
    std::mutex outLock;
    std::vector<std::string> out;

    // Has to agree with the levels on the page, so change it only through setButtons(). It starts
    // at 0 because simPanel() sets all button lines high before any command can run.
    uint32_t down = 0;  // buttons held, as their pin bits
    // A timed button release: once nowSec() reaches due, the buttons in mask go up. A later "down"
    // or "up" can take bits out of mask.
    struct Release {
        double due;
        uint32_t mask;
    };
    std::vector<Release> releases;

    std::string kbdPath;
    // The write end of the FIFO, or -1 while no reader is known. It goes back to -1 when a write
    // fails, which lets tryKeyboard() start looking again.
    int kbdWriter = -1;
    // The nowSec() time before which tryKeyboard() does not try again; 0 makes the first try
    // immediate.
    double kbdNextTry = 0;
    bool events32 = false;  // records with a 32-bit time, for a 32-bit reader

    explicit Panel(bool model120) : aux(model120) {}

    void startModel()
    {
        // Set before the thread exists, so the model never sees a half-assigned callback. It only
        // formats and queues the line; flushOut() prints it from the main loop.
        aux.onCommand = [this](uint8_t cmd, uint8_t reply) {
            char b[96];
            std::snprintf(b, sizeof b, "%.3f aux rx 0x%02x %s, reply 0x%02x\n", nowSec(), cmd,
                          auxsim::commandName(cmd).c_str(), reply);
            std::lock_guard<std::mutex> g(outLock);
            out.push_back(b);
        };
        model = std::thread([this] {
            // The station holds every line for 200 microseconds: look several times in each,
            // and do not wait behind busy processes for the processor (a step missed
            // costs the whole command). Without the right to a real-time priority the
            // model still runs, only less surely on a loaded machine.
            prctl(PR_SET_TIMERSLACK, 1UL);
            sched_param sp{};
            sp.sched_priority = 10;
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
            // 40 microseconds: at best five looks in each 200 microsecond line state, fewer once
            // the time for waking and observing is added. A longer step leaves less margin for a
            // late wake-up.
            const timespec step{0, 40000};
            while (!stopModel.load()) {
                {
                    // Held for a single look and dropped before the sleep, so "aux" and "status"
                    // can get in between two steps.
                    std::lock_guard<std::mutex> g(auxLock);
                    aux.observe(page);
                }
                nanosleep(&step, nullptr);
            }
        });
    }
    // The order matters. The model thread is joined first because it reads the page, the buttons
    // are let go while the page is still mapped, and the page is closed last. Lines the model
    // queued before it ended are still in out, so call flushOut() once more afterwards.
    void stop()
    {
        stopModel.store(true);
        if (model.joinable())
            model.join();
        // down is passed by value, so every held button is released and down becomes 0. Without
        // this the page file would go on showing them as pressed.
        setButtons(down, false);
        if (kbdWriter >= 0)
            ::close(kbdWriter);
        kbdWriter = -1;
        ::unlink(kbdPath.c_str());
        gpioClosePage(page);
    }
    void flushOut()
    {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> g(outLock);
            // Takes the whole queue in one swap and prints after unlocking. If the printing were
            // done under the lock, a slow terminal would hold up the model thread in onCommand.
            lines.swap(out);
        }
        for (const std::string& l : lines)
            std::fputs(l.c_str(), stdout);
        if (!lines.empty())
            std::fflush(stdout);
    }

    void setButtons(uint32_t mask, bool pressed)
    {
        if (pressed)
            down |= mask;
        else
            down &= ~mask;
        // The level is the inverse of the state, since a pressed button pulls its line low. Only
        // the pins in mask are touched, so other held buttons stay down.
        auxsim::setLevels(page, mask, !pressed);
    }
    void dueReleases()
    {
        const double t = nowSec();
        // The predicate does the release itself and then returns true to drop the entry. All
        // entries are compared with the one time t taken above, so releases due together happen in
        // the same pass.
        std::erase_if(releases, [&](const Release& r) {
            if (r.due > t)
                return false;
            setButtons(r.mask, false);
            std::printf("%.3f buttons up %s\n", t, buttonList(r.mask).c_str());
            return true;
        });
        std::fflush(stdout);
    }
    // The poll timeout until the earliest release: -1 when none is pending, 0 when one is overdue.
    // Otherwise it is rounded up, so 12.4 ms gives 13; rounding down would wake the loop just
    // before the due time and make it spin.
    int msToNextRelease() const
    {
        double next = 1e18;
        for (const Release& r : releases)
            next = std::min(next, r.due);
        if (next > 1e17)
            return -1;
        const double wait = next - nowSec();
        return wait <= 0 ? 0 : static_cast<int>(wait * 1000) + 1;
    }
    static std::string buttonList(uint32_t mask)
    {
        std::string s;
        for (int k = 1; k <= kPanelButtons; ++k)
            if (mask & buttonBit(k))
                s += (s.empty() ? "" : " ") + std::to_string(k);
        // "-" stands for no buttons, so the field in the status line is never blank. Buttons 1 and
        // 3 give "1 3".
        return s.empty() ? "-" : s;
    }

    // The keyboard FIFO: made when missing, then written only while the station reads
    // it. A key pressed while no one listens is lost, as on a real keyboard.
    bool makeKeyboard()
    {
        kbdPath = dir + "/dev/input/by-id/hfamp-sim-event-kbd";
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(kbdPath).parent_path(), ec);
        struct stat st {};
        // mkfifo() reports EEXIST for any kind of file, so something that is not a FIFO has to go
        // first or it would be accepted as the keyboard below. lstat() looks at a symbolic link
        // itself, so the link is removed and not its target.
        if (lstat(kbdPath.c_str(), &st) == 0 && !S_ISFIFO(st.st_mode))
            ::unlink(kbdPath.c_str());
        // An existing FIFO is kept, so a reader that already has it open stays connected to the
        // same one.
        if (mkfifo(kbdPath.c_str(), 0644) != 0 && errno != EEXIST) {
            std::fprintf(stderr, "panel: cannot make the keyboard %s: %s\n", kbdPath.c_str(), std::strerror(errno));
            return false;
        }
        return true;
    }
    // Opens the writer if needed and tells whether there is one. O_NONBLOCK makes the open fail at
    // once when nobody reads, where a plain open would stop the main loop until a reader came. It
    // also keeps later writes from blocking.
    bool keyboardConnected()
    {
        if (kbdWriter < 0) {
            // Succeeds only once a reader has the FIFO open.
            kbdWriter = ::open(kbdPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (kbdWriter >= 0) {
                std::printf("%.3f keyboard: the station opened it\n", nowSec());
                std::fflush(stdout);
            }
        }
        return kbdWriter >= 0;
    }
    // Called on every turn of the main loop, but tries the open at most once in 0.2 s.
    // keyCommand() calls keyboardConnected() directly and so does not wait for this interval.
    void tryKeyboard()
    {
        if (kbdWriter < 0 && nowSec() >= kbdNextTry) {
            kbdNextTry = nowSec() + 0.2;
            keyboardConnected();
        }
    }
    // Gathers all records into one buffer and one write. A press and release is four records, 64
    // bytes in the 32-bit form, far below PIPE_BUF, so the pipe takes them whole or not at all and
    // the reader never gets part of a record. Needs an open kbdWriter.
    bool writeEvents(const std::vector<input_event>& evs)
    {
        std::vector<unsigned char> bytes;
        for (const input_event& e : evs) {
            // The native form is copied as it lies in memory, so its size and time fields are
            // those of the machine the simulator was built for.
            if (!events32) {
                const auto* b = reinterpret_cast<const unsigned char*>(&e);
                bytes.insert(bytes.end(), b, b + sizeof e);
                continue;
            }
            // seconds, microseconds, type, code, value: 4 + 4 + 2 + 2 + 4 bytes
            const int32_t sec = static_cast<int32_t>(e.time.tv_sec), usec = static_cast<int32_t>(e.time.tv_usec);
            // Appends field by field, so no padding gets in and each record is exactly 16 bytes.
            const auto put = [&](const void* v, std::size_t n) {
                bytes.insert(bytes.end(), static_cast<const unsigned char*>(v), static_cast<const unsigned char*>(v) + n);
            };
            put(&sec, 4);
            put(&usec, 4);
            put(&e.type, 2);
            put(&e.code, 2);
            put(&e.value, 4);
        }
        const ssize_t len = static_cast<ssize_t>(bytes.size());
        // Anything but the full count, including a full pipe on this non-blocking descriptor,
        // drops the connection. The events are not kept for another try.
        if (::write(kbdWriter, bytes.data(), bytes.size()) == len)
            return true;
        ::close(kbdWriter);  // the reader went away
        kbdWriter = -1;
        return false;
    }
    // Stamped with the time of day, as the kernel does by default for input events, and not with
    // the monotonic time of nowSec().
    static input_event event(int type, int code, int value)
    {
        input_event e{};
        timeval tv{};
        gettimeofday(&tv, nullptr);
        e.time = tv;
        e.type = static_cast<uint16_t>(type);
        e.code = static_cast<uint16_t>(code);
        e.value = value;
        return e;
    }

    // Builds the one-line report. The lock is held while it is formatted, so the readings,
    // counters and power state all belong to the same moment and not to different steps of the
    // model.
    std::string status()
    {
        auto level = [&](int pin) -> std::string {
            // A pin not set up as an output is shown as "-", which keeps a line the station has
            // not claimed apart from one it drives low.
            if (gpioFunction(page, pin) != GPIO_FSEL_OUTPUT)
                return "-";
            return (gpioRead(page, GPSET0) >> pin) & 1u ? "high" : "low";
        };
        std::lock_guard<std::mutex> g(auxLock);
        char b[320];
        std::snprintf(b, sizeof b,
                      "buttons %s pin13 %s pin16 %s version 0x%02x v12 %.1fV v15 %.1fV vamp %.1fV commands %lu "
                      "last 0x%02x cut %lu power %s keyboard %s\n",
                      buttonList(down).c_str(), level(GPIO_PIN_FW_UPDATE).c_str(), level(GPIO_PIN_ALIVE).c_str(),
                      aux.reading[0], auxsim::voltsForAdc(aux.reading[1], aux.model120),
                      auxsim::voltsForAdc(aux.reading[2], aux.model120),
                      auxsim::voltsForAdc(aux.reading[3], aux.model120), aux.commands, aux.lastCommand, aux.cutShort,
                      aux.poweredOff ? "off" : "on", kbdWriter >= 0 ? "open" : "waiting");
        return b;
    }

    // Changes one reading, or none for a plain "aux", then reports all four. The lock covers both,
    // so the model answers a poll with either the old or the new byte and the reply shows what was
    // just set. A rejected argument returns before anything is changed.
    std::string auxCommand(const std::vector<std::string>& a)
    {
        std::lock_guard<std::mutex> g(auxLock);
        // Accepts C notation, so "0x80" and "128" are the same byte. v is written only on success.
        auto byteOf = [](const std::string& s, int& v) {
            char* end = nullptr;
            const long x = std::strtol(s.c_str(), &end, 0);
            if (s.empty() || *end || x < 0 || x > 255)
                return false;
            v = static_cast<int>(x);
            return true;
        };
        if (a.size() == 3 && a[1] == "version") {
            int v;
            if (!byteOf(a[2], v))
                return "error: a byte, 0 to 255\n";
            aux.reading[0] = static_cast<uint8_t>(v);
        } else if (a.size() == 3 && (a[1] == "v12" || a[1] == "v15" || a[1] == "vamp")) {
            char* end = nullptr;
            const double volts = std::strtod(a[2].c_str(), &end);
            if (a[2].empty() || *end || volts < 0 || volts > 100)
                return "error: volts, 0 to 100\n";
            // Slots 1, 2 and 3 hold the 12 V, 15 V and PA supply as ADC bytes. The conversion uses
            // the same model120 flag as status() does when it turns them back into volts, so the
            // two must stay paired.
            aux.reading[a[1] == "v12" ? 1 : a[1] == "v15" ? 2 : 3] = auxsim::adcForVolts(volts, aux.model120);
        } else if (a.size() == 4 && a[1] == "raw") {
            int i, v;
            if (a[2].size() != 1 || a[2][0] < '0' || a[2][0] > '3' || !byteOf(a[3], v))
                return "error: aux raw 0-3 BYTE\n";
            // Stored without conversion: "aux raw 2 0x80" puts 128 in the 15 V slot. Index 0 is
            // the version byte.
            aux.reading[a[2][0] - '0'] = static_cast<uint8_t>(v);
            (void)i;
        } else if (a.size() != 1) {
            return "error: aux [version BYTE | v12|v15|vamp VOLTS | raw I BYTE]\n";
        }
        char b[128];
        std::snprintf(b, sizeof b, "aux version 0x%02x v12 %u v15 %u vamp %u\n", aux.reading[0], aux.reading[1],
                      aux.reading[2], aux.reading[3]);
        return b;
    }

    std::string keyCommand(const std::vector<std::string>& a)
    {
        if (a.size() < 2 || a.size() > 3)
            return "error: key NAME [down|up|repeat]\n";
        const int code = keyCode(a[1]);
        if (code < 0)
            return "error: unknown key " + a[1] + "\n";
        const std::string how = a.size() == 3 ? a[2] : "";
        std::vector<input_event> evs;
        // Values follow the kernel's key events: 1 pressed, 0 released, 2 auto-repeat. Each is
        // closed by its own SYN_REPORT, which marks the end of one input packet, so a press and
        // its release arrive as two separate changes.
        auto add = [&](int value) {
            evs.push_back(event(EV_KEY, code, value));
            evs.push_back(event(EV_SYN, SYN_REPORT, 0));
        };
        if (how.empty()) {
            add(1);
            add(0);
        } else if (how == "down") {
            // Nothing times a key pressed this way, unlike a button: it stays down for the reader
            // until an "up" is sent.
            add(1);
        } else if (how == "up") {
            add(0);
        } else if (how == "repeat") {
            add(2);
        } else {
            return "error: key NAME [down|up|repeat]\n";
        }
        // Connects on demand, so a key sent just after the station opened the FIFO need not wait
        // for the next tryKeyboard(). The events are lost if either step fails.
        if (!keyboardConnected() || !writeEvents(evs))
            return "error: the station has no keyboard open\n";
        return "key " + a[1] + (how.empty() ? "" : " " + how) + "\n";
    }

    std::string command(const std::string& line);

private:
    // "press N" and "hold N MS": button N down, released after a short press or MS.
    std::string pressCommand(const std::vector<std::string>& a)
    {
        const std::string& w = a[0];
        const bool hold = w == "hold";
        int k = 0;
        // The word count is tested first, so a[1], and a[2] for "hold", are known to exist from
        // here on.
        if (a.size() != (hold ? 3u : 2u) || !parseButton(a[1], k))
            return hold ? "error: hold N MS (N 1-6)\n" : "error: press N (N 1-6)\n";
        int ms = kShortPressMs;
        if (hold) {
            char* end = nullptr;
            const long v = std::strtol(a[2].c_str(), &end, 10);
            if (*end || v < 1 || v > 600000)
                return "error: hold time 1 to 600000 ms\n";
            ms = static_cast<int>(v);
        }
        setButtons(buttonBit(k), true);
        // The command returns at once and dueReleases() lifts the button later. Sleeping here
        // would stall the main loop and every other command for the length of the press.
        releases.push_back({nowSec() + ms / 1000.0, buttonBit(k)});
        return w + " " + a[1] + (hold ? " " + a[2] : "") + "\n";
    }

    // "down N [N...]" and "up N [N...]" (or "up all"): buttons held until let go.
    std::string buttonsCommand(const std::vector<std::string>& a)
    {
        const std::string& w = a[0];
        uint32_t mask = 0;
        int k = 0;
        // The whole list is read into mask before a line is moved, so "down 1 2 9" fails without
        // pressing 1 and 2.
        for (std::size_t i = 1; i < a.size(); ++i) {
            if (w == "up" && a[i] == "all") {
                mask |= kButtonPinMask;
                continue;
            }
            if (!parseButton(a[i], k))
                return "error: " + w + " N [N...] (N 1-6" + (w == "up" ? ", or all" : "") + ")\n";
            mask |= buttonBit(k);
        }
        if (!mask)
            return "error: which buttons?\n";
        setButtons(mask, w == "down");
        // Cancels timed releases of the buttons named here. After "hold 2 5000" and "down 2" the
        // entry's mask becomes 0 and it is erased, so button 2 stays down until "up" and not just
        // for the rest of the 5 seconds.
        std::erase_if(releases, [&](Release& r) { return (r.mask &= ~mask) == 0; });
        return "buttons down " + buttonList(down) + "\n";
    }

    std::string statusCommand(const std::vector<std::string>&) { return status(); }

    std::string quitCommand(const std::vector<std::string>&)
    {
        // Only sets the flag. The main loop sees it at the top of its next turn and does the
        // closing down there, after this command has returned its reply.
        simStopRequested = 1;
        return "bye\n";
    }

    // Control commands by their first word.
    struct Control {
        const char* word;
        // A member pointer, called on the Panel that received the line. words still contains the
        // command word at index 0, which pressCommand() and buttonsCommand() use to tell their two
        // commands apart.
        std::string (Panel::*run)(const std::vector<std::string>& words);
    };
    static const Control kControls[];
};

const Panel::Control Panel::kControls[] = {
    {"press", &Panel::pressCommand},   {"hold", &Panel::pressCommand}, {"down", &Panel::buttonsCommand},
    {"up", &Panel::buttonsCommand},    {"key", &Panel::keyCommand},    {"aux", &Panel::auxCommand},
    {"status", &Panel::statusCommand}, {"quit", &Panel::quitCommand},
};

// Splits the line at white space and runs the first entry whose word matches exactly, case
// included. A blank line gives an empty reply and no error.
std::string Panel::command(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> a;
    for (std::string t; in >> t;)
        a.push_back(t);
    if (a.empty())
        return "";
    for (const Control& c : kControls)
        if (a[0] == c.word)
            return (this->*c.run)(a);
    return "error: unknown command (see hfamp-sim panel --help)\n";
}

// The station's long-press time from the root's settings ("BTN_longpress_Time:" in
// tenths of a second), or its default.
double longPressSeconds(const std::string& dir)
{
    // A missing file needs no check: the read loop ends at once and the default is returned.
    std::ifstream in(dir + "/opt/set/setup.txt");
    const std::string key = "BTN_longpress_Time:";
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, key.size(), key) == 0) {
            const long tenths = std::strtol(line.c_str() + key.size(), nullptr, 10);
            // "BTN_longpress_Time: 12" gives 1.2 s. A value of 0, below 0 or from 1000 up is
            // passed over and the search goes on, so the first usable line counts.
            if (tenths > 0 && tenths < 1000)
                return tenths / 10.0;
        }
    return 0.5;
}

// One button through the running panel: the press, then long enough for the station to
// see the release before the next one.
int pressOnce(const std::string& dir, int key, bool longPress, int waitMs)
{
    // The extra 300 ms puts the hold clearly past the threshold: the default 0.5 s gives 800 ms.
    // The largest accepted setting, 99.9 s, gives 100200 ms, still within the limit of "hold".
    const int holdMs = longPress ? static_cast<int>(longPressSeconds(dir) * 1000) + 300 : kShortPressMs;
    const std::string cmd = longPress ? "hold " + std::to_string(key) + " " + std::to_string(holdMs)
                                      : "press " + std::to_string(key);
    if (simControlSend("press", simControlPath(dir, "panel"), cmd) != 0)
        return 1;
    // The panel does not wait for the release before it replies, so the hold time is slept here as
    // well. A default long press takes 800 + 100 ms plus waitMs; without this the next press of a
    // script would overlap it.
    std::this_thread::sleep_for(std::chrono::milliseconds(holdMs + 100 + waitMs));
    return 0;
}

const char* kPressHelp =
    "usage: hfamp-sim press DIR KEY [--long]\n"
    "       hfamp-sim press DIR --script FILE\n"
    "\n"
    "Presses front-panel button KEY (1 leftmost to 6) through the panel simulator running\n"
    "in DIR (hfamp-sim panel DIR): a short press, or with --long one held past the\n"
    "station's long-press time (BTN_longpress_Time: in DIR/opt/set/setup.txt). Returns\n"
    "once the station has had time to see the release.\n"
    "A script has one press a line, 'KEY [long] [wait MS]' (MS: a further pause after it);\n"
    "blank lines and lines starting with '#' are skipped.\n";

} // namespace

// Sets up in a fixed order: map the page, set the idle levels, make the keyboard, start the model,
// open the control channel. The loop then runs until a stop is requested. Returns 2 for wrong
// usage and 1 when the page or the keyboard cannot be made.
int simPanel(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        std::fputs(kHelp, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    const std::string dir = argv[1];
    bool model120 = false, events32 = false;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        // Acts as a client and returns before the page, FIFO or socket is touched, so it cannot
        // disturb the running simulator in the same DIR.
        if (a == "--send" && i + 1 < argc)
            return simControlSend("panel", simControlPath(dir, "panel"), argv[i + 1]);
        if (a == "--model" && i + 1 < argc && (!std::strcmp(argv[i + 1], "60") || !std::strcmp(argv[i + 1], "120"))) {
            model120 = !std::strcmp(argv[++i], "120");
            continue;
        }
        if (a == "--event-time" && i + 1 < argc && (!std::strcmp(argv[i + 1], "32") || !std::strcmp(argv[i + 1], "64"))) {
            events32 = !std::strcmp(argv[++i], "32");
            continue;
        }
        std::fprintf(stderr, "panel: unknown option %s\n%s", a.c_str(), kHelp);
        return 2;
    }

    Panel p(model120);
    p.dir = dir;
    p.events32 = events32;
    std::error_code ec;
    std::filesystem::create_directories(dir + "/var/run", ec);
    const std::string pagePath = dir + "/dev/gpiomem";
    if (gpioOpenPageFile(pagePath, p.page) != GpioOpen::Ok) {
        std::fprintf(stderr, "panel: cannot map the register page %s\n", pagePath.c_str());
        return 1;
    }
    // Nothing pressed, and the data line free (pulled up) until the controller answers.
    auxsim::setLevels(p.page, kButtonPinMask | (1u << GPIO_PIN_AUX_DATA), true);
    if (!p.makeKeyboard()) {
        // The model thread has not been started yet, so closing the page is all there is to undo
        // and stop() is not needed.
        gpioClosePage(p.page);
        return 1;
    }
    p.startModel();
    const std::string ctlPath = simControlPath(dir, "panel");
    SimControl control;
    control.open("panel", ctlPath);
    simCatchStop();
    std::printf("panel: page %s, keyboard %s, %s W board; control on stdin or %s\n", pagePath.c_str(),
                p.kbdPath.c_str(), model120 ? "120" : "60", ctlPath.c_str());
    std::fflush(stdout);

    while (!simStopRequested) {
        std::vector<pollfd> fds;
        control.addPollFds(fds);
        // The longest wait, which limits how late queued model lines are printed and a new
        // keyboard reader is noticed. A release due sooner shortens it: with 12 ms left, poll
        // waits 12 ms.
        int timeout = 50;
        if (const int next = p.msToNextRelease(); next >= 0 && next < timeout)
            timeout = next;
        const int r = ::poll(fds.data(), fds.size(), timeout);
        // A signal interrupts poll with EINTR. That is no error: the turn is finished and the loop
        // condition then sees a stop request.
        if (r < 0 && errno != EINTR)
            break;
        // Due releases come before new commands, so a press whose time is up has ended when the
        // next command for that button is read.
        p.dueReleases();
        p.tryKeyboard();
        p.flushOut();
        if (r > 0)
            control.serve(fds, 0, [&](const std::string& line) { return p.command(line); });
    }
    // Closed before stop(), so no command can arrive while the model and the page are being taken
    // down.
    control.close();
    p.stop();
    p.flushOut();
    return 0;
}

int simPress(int argc, char** argv)
{
    if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
        std::fputs(kPressHelp, stdout);
        return 0;
    }
    if (argc < 3) {
        std::fputs(kPressHelp, stderr);
        return 2;
    }
    const std::string dir = argv[1];
    const std::string what = argv[2];
    if (what == "--script") {
        if (argc != 4) {
            std::fputs(kPressHelp, stderr);
            return 2;
        }
        std::ifstream in(argv[3]);
        if (!in) {
            std::fprintf(stderr, "press: cannot read %s\n", argv[3]);
            return 1;
        }
        // The whole script is checked before the first press.
        struct Line {
            int key;
            bool longPress;
            int waitMs;
        };
        std::vector<Line> lines;
        // Counts blank and comment lines too, so the number in an error message is the line's
        // place in the file.
        int n = 0;
        for (std::string text; std::getline(in, text);) {
            ++n;
            std::istringstream words(text);
            std::vector<std::string> t;
            for (std::string s; words >> s;)
                t.push_back(s);
            if (t.empty() || t[0][0] == '#')
                continue;
            Line l{0, false, 0};
            bool ok = parseButton(t[0], l.key);
            // The words after the key may come in either order: "3 long wait 500" and "3 wait 500
            // long" both give key 3, a long press and a 500 ms pause. The loop ends at the first
            // word it cannot use.
            for (std::size_t i = 1; ok && i < t.size(); ++i) {
                if (t[i] == "long") {
                    l.longPress = true;
                } else if (t[i] == "wait" && i + 1 < t.size()) {
                    char* end = nullptr;
                    const long ms = std::strtol(t[++i].c_str(), &end, 10);
                    ok = !*end && ms >= 0 && ms <= 600000;
                    // Stored even when out of range, which does no harm because ok is then false
                    // and the line is rejected before use.
                    l.waitMs = static_cast<int>(ms);
                } else {
                    ok = false;
                }
            }
            if (!ok) {
                std::fprintf(stderr, "press: %s line %d: want 'KEY [long] [wait MS]' with KEY 1-6: %s\n", argv[3], n,
                             text.c_str());
                return 2;
            }
            lines.push_back(l);
        }
        // Stops at the first press that cannot be sent and returns its code, leaving the remaining
        // lines unpressed.
        for (const Line& l : lines)
            if (int rc = pressOnce(dir, l.key, l.longPress, l.waitMs); rc != 0)
                return rc;
        return 0;
    }
    int key = 0;
    // True only with exactly four arguments, the last being --long. The next test uses it to turn
    // away any other fourth argument.
    const bool longPress = argc == 4 && !std::strcmp(argv[3], "--long");
    if (!parseButton(what, key) || (argc == 4 && !longPress) || argc > 4) {
        std::fprintf(stderr, "press: want KEY 1-6 and at most --long\n%s", kPressHelp);
        return 2;
    }
    return pressOnce(dir, key, longPress, 0);
}
