// The installation's share of the simulated root: its folders, a network configuration
// and the stand-ins for every command the station runs (the display's share, pictures
// and fonts, is laid by display_root.cpp). A stand-in logs its
// command line to DIR/var/log/commands.log and answers the way the station expects; it
// never does anything real. Two knobs for tests: a file DIR/var/fail-NAME makes the
// stand-in NAME fail (fail-mount-rw and fail-mount-ro single out one remount), and a
// file DIR/var/NAME.out replaces the answer of a stand-in that prints one.
#include "standins.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// The text as one single-quoted word of the shell.
std::string shellQuote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// Writes a file whole through a temporary beside it, so a stand-in being run while the
// root is laid out again never sees half a script.
bool writeAtomically(const fs::path& at, const std::string& text, mode_t mode)
{
    const fs::path tmp = at.string() + ".new";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out.flush()) {
            std::fprintf(stderr, "hfamp-sim root: cannot write %s\n", tmp.c_str());
            return false;
        }
    }
    ::chmod(tmp.c_str(), mode);
    std::error_code ec;
    fs::rename(tmp, at, ec);
    if (ec) {
        std::fprintf(stderr, "hfamp-sim root: cannot write %s: %s\n", at.c_str(), ec.message().c_str());
        return false;
    }
    return true;
}

// Shared by every stand-in (sourced, not run).
std::string commonPart(const fs::path& root, const std::string& sim)
{
    return "# Common part of the stand-ins of this simulated root (sourced by each of them).\n"
           "ROOT=" + shellQuote(root.string()) + "\n"
           "SIM=" + shellQuote(sim) + "\n"
           "# The command line as the station wrote it: the root is taken off every path.\n"
           "standin_log() {\n"
           "  line=\"$*\"; out=\n"
           "  while :; do\n"
           "    case \"$line\" in\n"
           "      *\"$ROOT\"*) out=\"$out${line%%\"$ROOT\"*}\"; line=\"${line#*\"$ROOT\"}\" ;;\n"
           "      *) break ;;\n"
           "    esac\n"
           "  done\n"
           "  printf '%s\\n' \"$out$line\" >>\"$ROOT/var/log/commands.log\"\n"
           "}\n"
           "standin_fail() {\n"
           "  if [ -e \"$ROOT/var/fail-$1\" ]; then\n"
           "    echo \"$1 (simulated root): failing, as $ROOT/var/fail-$1 asks\" >&2\n"
           "    exit 1\n"
           "  fi\n"
           "}\n"
           "standin_answer() {\n"
           "  if [ -f \"$ROOT/var/$1.out\" ]; then cat \"$ROOT/var/$1.out\"; else printf '%s' \"$2\"; fi\n"
           "}\n";
}

struct StandIn {
    const char* path;   // under the root
    const char* name;   // as logged, and the name of its knobs
    const char* what;   // one comment line
    const char* body;   // shell text after logging and the failure knob
};

// Commands the station runs by name (found first in DIR/bin) or by absolute path.
const StandIn kStandIns[] = {
    {"bin/mount", "mount", "remounts /opt/set (or /) read-write and read-only; nothing is mounted",
     "# A slow flash card: var/mount.delay-ms makes every remount take that long.\n"
     "if [ -f \"$ROOT/var/mount.delay-ms\" ]; then\n"
     "  ms=$(tr -cd 0-9 <\"$ROOT/var/mount.delay-ms\"); ms=${ms:-0}\n"
     "  sleep \"$((ms / 1000)).$(printf %03d $((ms % 1000)))\"\n"
     "fi\n"
     "case \" $* \" in\n"
     "  *\",rw \"*) standin_fail mount-rw ;;\n"
     "  *\" -r \"*) standin_fail mount-ro ;;\n"
     "esac\n"
     "exit 0\n"},
    {"bin/sudo", "sudo", "runs only the root's own stand-ins, never a real command",
     "[ $# -gt 0 ] || exit 0\n"
     "name=${1##*/}; shift\n"
     "case \"$name\" in\n"
     "  mount|ifup|ifdown|reboot|lsusb|my_temp|my_zarv|fbgrab|stty|tput) exec \"$ROOT/bin/$name\" \"$@\" ;;\n"
     "esac\n"
     "echo \"sudo (simulated root): $name is not a stand-in, not run\" >&2\n"
     "exit 1\n"},
    {"bin/ifup", "ifup", "brings the interfaces up; nothing changes on the host", "exit 0\n"},
    {"bin/ifdown", "ifdown", "takes the interfaces down; nothing changes on the host", "exit 0\n"},
    {"bin/reboot", "reboot", "would restart the board; the host keeps running",
     "echo \"reboot (simulated root): not rebooting\" >&2\n"
     "exit 0\n"},
    {"bin/lsusb", "lsusb", "the board's USB devices, the station's sound device among them",
     "standin_answer lsusb 'Bus 001 Device 005: ID 3a7c:0001 HXR VEK transceiver\n"
     "Bus 001 Device 004: ID 0d8c:01af C-Media Electronics, Inc. USB Audio Device\n"
     "Bus 001 Device 003: ID 0424:ec00 Microchip Technology, Inc. (formerly SMSC) SMSC9512/9514 Fast Ethernet Adapter\n"
     "Bus 001 Device 002: ID 0424:9514 Microchip Technology, Inc. (formerly SMSC) SMC9514 Hub\n"
     "Bus 001 Device 001: ID 1d6b:0002 Linux Foundation 2.0 root hub\n"
     "'\n"},
    {"bin/my_temp", "my_temp", "CPU temperature, then the GPU temperature as temp=NN.N'C",
     "standin_answer my_temp \"47.2\ntemp=46.7'C\n\"\n"},
    {"bin/my_zarv", "my_zarv",
     "versions offered for update (none newer), then the connection: the root's own address",
     "if [ -f \"$ROOT/var/my_zarv.out\" ]; then cat \"$ROOT/var/my_zarv.out\"; exit 0; fi\n"
     "addr=$(sed -n 's/^address[ \t]*\\([0-9.]*\\).*/\\1/p' \"$ROOT/etc/network/interfaces\" 2>/dev/null | tail -n 1)\n"
     "echo '01.000 001.002'\n"
     "if [ -n \"$addr\" ]; then echo \"LAN $addr\"; else echo 'No Conn'; fi\n"},
    {"bin/fbgrab", "fbgrab", "a screenshot of the virtual display into the file named last",
     "for out in \"$@\"; do :; done\n"
     "if [ -n \"${out:-}\" ] && \"$SIM\" screen --help >/dev/null 2>&1; then\n"
     "  exec \"$SIM\" screen \"$ROOT\" \"$out\"\n"
     "fi\n"
     "exit 0\n"},
    {"bin/rm", "rm", "removes files inside this root only, never a folder or anything outside it",
     "st=0\n"
     "for a in \"$@\"; do\n"
     "  case \"$a\" in -*) continue ;; esac\n"
     "  case \"/$a/\" in\n"
     "    */../*) ;;\n"
     "    \"/$ROOT\"/*) /bin/rm -f -- \"$a\" || st=1; continue ;;\n"
     "  esac\n"
     "  echo \"rm (simulated root): $a is outside the root, left alone\" >&2\n"
     "  st=1\n"
     "done\n"
     "exit $st\n"},
    {"bin/stty", "stty", "terminal settings; the host terminal is left alone", "exit 0\n"},
    {"bin/tput", "tput", "terminal control; the host terminal is left alone", "exit 0\n"},
    {"bin/echo", "echo", "prints its arguments, like echo",
     "exec /bin/echo \"$@\"\n"},
    {"opt/sshshell", "/opt/sshshell", "the service shell connection; there is nothing to connect to",
     "echo \"sshshell (simulated root): no service connection\" >&2\n"
     "exit 0\n"},
    {"opt/VekOnx/getpack.sh", "/opt/VekOnx/getpack.sh", "the user-interface update; nothing is fetched",
     "exit 0\n"},
};

// Absolute command paths the station uses that are the same stand-ins.
const char* const kAliases[][2] = {
    {"usr/bin/fbgrab", "../../bin/fbgrab"},
    {"usr/bin/tput", "../../bin/tput"},
};

const char* const kInterfaces =
    "# Network configuration of the station (simulated root).\n"
    "auto lo\n"
    "iface lo inet loopback\n"
    "\n"
    "auto eth0\n"
    "iface eth0 inet static\n"
    "address 192.168.1.50\n"
    "netmask 255.255.255.0\n"
    "gateway 192.168.1.1\n"
    "nameserver 192.168.1.1\n";

// A link at `at` to `target` (replacing an older link). A real file or folder standing
// there is left alone.
void linkTo(const fs::path& target, const fs::path& at)
{
    std::error_code ec;
    auto st = fs::symlink_status(at, ec);
    if (fs::exists(st) && !fs::is_symlink(st))
        return;
    if (fs::is_symlink(st)) {
        if (fs::read_symlink(at, ec) == target)
            return;
        fs::remove(at, ec);
    }
    fs::create_symlink(target, at, ec);
    if (ec)
        std::fprintf(stderr, "hfamp-sim root: cannot link %s: %s\n", at.c_str(), ec.message().c_str());
}

std::string thisProgram()
{
    std::error_code ec;
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("hfamp-sim") : exe.string();
}

} // namespace

int simRootStandins(const fs::path& dirArg)
{
    std::error_code ec;
    fs::create_directories(dirArg, ec);
    fs::path root = fs::canonical(dirArg, ec);
    if (ec) {
        std::fprintf(stderr, "hfamp-sim root: cannot use %s: %s\n", dirArg.c_str(), ec.message().c_str());
        return 1;
    }
    for (const char* sub : {"opt/set", "opt/VekOnx", "bin", "usr/bin", "dev/input/by-id", "var/log",
                            "etc/network", "tmp"}) {
        fs::create_directories(root / sub, ec);
        if (ec) {
            std::fprintf(stderr, "hfamp-sim root: cannot create %s: %s\n", (root / sub).c_str(),
                         ec.message().c_str());
            return 1;
        }
    }
    bool ok = true;
    // The station rewrites the network configuration; a root laid out again keeps it.
    if (!fs::exists(root / "etc/network/interfaces", ec))
        ok &= writeAtomically(root / "etc/network/interfaces", kInterfaces, 0644);
    std::ofstream(root / "var/log/commands.log", std::ios::app);

    ok &= writeAtomically(root / "bin/.standin", commonPart(root, thisProgram()), 0644);
    const std::string common = shellQuote((root / "bin/.standin").string());
    for (const StandIn& s : kStandIns) {
        std::string text = "#!/bin/sh\n"
                           "# Simulated root: stand-in for " + std::string(s.name) + ", " + s.what + ".\n"
                           ". " + common + "\n"
                           "standin_log " + shellQuote(s.name) + " \"$@\"\n"
                           "standin_fail " + shellQuote(fs::path(s.name).filename().string()) + "\n" +
                           s.body;
        ok &= writeAtomically(root / s.path, text, 0755);
    }
    for (const auto& a : kAliases)
        linkTo(a[1], root / a[0]);
    return ok ? 0 : 1;
}
