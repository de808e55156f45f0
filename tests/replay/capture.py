#!/usr/bin/env python3
"""Captures a replay log: the station and one simulated peer in a scratch root, a scenario
of simulator commands, and the peer simulator's frame log turned into a replay log.

  tests/replay/capture.py BUILD PEER SCENARIO OUT.log

PEER is amp or ft817; SCENARIO one of the names in SCENARIOS below. The log's header
records the scenario and this command, so a log can be made again the same way; its
.chk comes from `BUILD/hfamp-replay --regen OUT.log` (read it before committing it).
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# name: (what it shows, files to lay out under the root, [(seconds after start, sim, command)],
#        end of the capture in seconds after the station's first frame). Every capture starts
#        at the station's first frame, so the replay follows the same exchange from start-up.
BANK_817 = "!817\n40m 7000000 7300000 1 1 0 0 0.0\n20m 14000000 14350000 1 2 0 1 0.0\n15m 21000000 21450000 1 3 0 2 0.0\n"

SCENARIOS = {
    "startup": ("the controller's start-up exchange, then the status and frequency polls",
                {}, [], 3),
    "band-change": ("an FT-817 on 14.074 MHz tuned to 7.074 MHz: the frequency, antenna and thresholds follow",
                    {"opt/set/antenna_b1.txt": BANK_817},
                    [(2.5, "ft817", "freq 7074000")], 4),
    "over-temperature": ("the heatsink heated past both set points, then cooled",
                         {}, [(2.5, "amp", "temp 90 heatsink"), (8.5, "amp", "temp 40 heatsink")], 14),
    "silence": ("the controller stops answering for four seconds",
                {}, [(2.5, "amp", "silent on"), (6.5, "amp", "silent off")], 7.5),
    "garbage": ("300 random bytes with semicolons on the line, then the normal cycle",
                {}, [(2.5, "amp", "garbage 300 semi")], 4),
    "bad-crc": ("three replies with a wrong CRC",
                {}, [(2.5, "amp", "badcrc 3")], 3.5),
    "reset": ("a controller reset: fault bit 7 until the start-up commands are sent again",
              {}, [(2.5, "amp", "reset")], 5),
    "rejected": ("three commands rejected with '?'",
                 {}, [(2.5, "amp", "reject 3")], 3.5),
    "ft817-band-change": ("the radio on 14.074 MHz tuned to 7.074 MHz, then to 21.074 MHz",
                          {"opt/set/antenna_b1.txt": BANK_817},
                          [(2.5, "ft817", "freq 7074000"), (3.0, "ft817", "freq 21074000")], 3.5),
    "ft817-modes": ("the radio stepped through its modes, then transmitting",
                    {"opt/set/antenna_b1.txt": BANK_817},
                    [(2.4, "ft817", "mode LSB"), (2.6, "ft817", "mode CW"), (2.8, "ft817", "mode FM"),
                     (3.0, "ft817", "mode AM"), (3.2, "ft817", "dig USER-U"), (3.4, "ft817", "tx on"),
                     (3.8, "ft817", "tx off")], 4.2),
    "ft817-faults": ("replies that are not BCD, half frames, replies in pieces, then silence",
                     {"opt/set/antenna_b1.txt": BANK_817},
                     [(2.4, "ft817", "nonbcd on"), (2.6, "ft817", "nonbcd off"), (2.6, "ft817", "half on"),
                      (2.8, "ft817", "half off"), (2.8, "ft817", "pieces 3 40"), (3.2, "ft817", "pieces 1 0"),
                      (3.2, "ft817", "silent on"), (6.0, "ft817", "silent off")], 6.5),
    "tune-sweep": ("a complete tune with the sweep search (a calibration row holds the frequency): TUNE, TUNE C "
                   "under a 4 W carrier into 100 ohms",
                   {"opt/set/antenna_b1.txt": BANK_817, "opt/set/setup.txt": "AutoTuneMode: 1\nAutoTuneTipo: 0\n",
                    "opt/set/config.txt": "14000000 1 100 1000 100 1000 100 1000 0 10 10 100 1000\n"
                                          "14350000 1 100 1000 100 1000 100 1000 0 10 10 100 1000\n"},
                   [(2.0, "amp", "load 100 0"), (2.1, "amp", "drive 4"), (2.3, "press", "4"), (2.8, "press", "3")], 9),
    "tune-coarse": ("a complete tune, table-guided kind without a calibration table: the coarse-to-fine search",
                    {"opt/set/antenna_b1.txt": BANK_817, "opt/set/setup.txt": "AutoTuneMode: 1\nAutoTuneTipo: 1\n"},
                    [(2.0, "amp", "load 100 0"), (2.1, "amp", "drive 4"), (2.3, "press", "4"), (2.8, "press", "3")], 9),
    "tune-fine": ("a fine tune: TUNE, TUNE F under a 4 W carrier into 60+j20 ohms",
                  {"opt/set/antenna_b1.txt": BANK_817, "opt/set/setup.txt": "AutoTuneMode: 1\n"},
                  [(2.0, "amp", "load 60 20"), (2.1, "amp", "drive 4"), (2.3, "press", "4"), (2.8, "press", "2")], 9),
    "drive-high-swr": ("drive into a mismatched antenna: powers, SWR and the high-SWR alarm",
                       {}, [(2.5, "amp", "load 150 80"), (2.6, "amp", "drive 5"), (3.6, "amp", "drive 0")], 4.5),
}


# The data link's scenarios: the capture script itself reads the transceiver's port, as
# the station's data link would, while the steps turn the set.
TRX_SCENARIOS = {
    "trx-stream": ("parameters and spectra, the set tuned to 7.074 MHz, VFO B, mode 6, transmitting",
                   [(0.5, "trx", "freq 7074000"), (0.8, "trx", "vfo b"), (1.1, "trx", "mode 6"),
                    (1.4, "trx", "tx on"), (1.7, "trx", "tx off")], 2.0),
    "trx-garbage": ("500 bytes of noise on the link between messages",
                    [(0.5, "trx", "garbage 500")], 1.0),
}


def capture_trx(build, name, out):
    import select
    what, steps, t1 = TRX_SCENARIOS[name]
    sim = os.path.join(build, "hfamp-sim")
    root = tempfile.mkdtemp(prefix="hfamp-capture-")
    chunks = []
    try:
        subprocess.run([sim, "root", root], check=True, stdout=subprocess.DEVNULL)
        log = open(os.path.join(root, "sim-trx.log"), "w")
        p = subprocess.Popen([sim, "trx", root], stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.PIPE)
        dev = os.path.join(root, "dev/ZARVSER")
        deadline = time.monotonic() + 10
        while not os.path.exists(dev) and time.monotonic() < deadline:
            time.sleep(0.01)
        fd = os.open(dev, os.O_RDWR | os.O_NOCTTY)
        subprocess.run(["stty", "-F", dev, "raw", "-echo"], check=False)
        start = time.monotonic()
        pending = list(steps)
        while time.monotonic() - start < t1:
            while pending and time.monotonic() - start >= pending[0][0]:
                _, s, cmd = pending.pop(0)
                subprocess.run([sim, s, root, "--send", cmd], stdout=subprocess.DEVNULL)
            r, _, _ = select.select([fd], [], [], 0.02)
            if r:
                chunks.append((time.monotonic(), os.read(fd, 4096)))
        os.close(fd)
        p.terminate()
        p.wait(timeout=5)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    body, last = [], None
    for t, b in chunks:
        if last is not None and t - last >= 0.2:
            body.append(f"@ {round((t - last) * 1000)}")
        last = t
        body.append("<h " + " ".join(f"{c:02x}" for c in b))
    with open(out, "w") as f:
        f.write("# peer: trx\n")
        f.write(f"# scenario: {name}: {what}\n")
        f.write(f"# source: hfamp-sim trx, its data link port read by the capture script for {t1:g} s\n")
        for at, s, cmd in steps:
            f.write(f"# at {at:g} s: hfamp-sim {s} ROOT --send '{cmd}'\n")
        f.write(f"# made with: tests/replay/capture.py BUILD trx {name} {os.path.relpath(out)}\n")
        f.write("\n".join(body) + "\n")
    print(f"{out}: {len(body)} lines")
    return 0


def main():
    if len(sys.argv) == 5 and sys.argv[2] == "trx" and sys.argv[3] in TRX_SCENARIOS:
        return capture_trx(os.path.abspath(sys.argv[1]), sys.argv[3], sys.argv[4])
    if len(sys.argv) != 5 or sys.argv[3] not in SCENARIOS:
        print(__doc__)
        print("scenarios:", ", ".join(SCENARIOS))
        return 2
    build, peer, name, out = sys.argv[1:]
    build = os.path.abspath(build)
    what, files, steps, t1 = SCENARIOS[name]
    t0 = 0
    sim = os.path.join(build, "hfamp-sim")
    root = tempfile.mkdtemp(prefix="hfamp-capture-")
    try:
        subprocess.run([sim, "root", root], check=True, stdout=subprocess.DEVNULL)
        # The station's own long waits (the start-up countdown) shortened, as in the
        # whole-station tests; the peers' pace is untouched.
        with open(os.path.join(root, "var/time-scale"), "w") as f:
            f.write("0.05\n")
        for rel, text in files.items():
            with open(os.path.join(root, rel), "w") as f:
                f.write(text)
        logs = {}
        procs = []
        for s in sorted({"amp", "ft817", peer} | {st[1].replace("press", "panel") for st in steps}):
            logs[s] = open(os.path.join(root, f"sim-{s}.log"), "w+")
            procs.append(subprocess.Popen([sim, s, root] + (["--log", "all"] if s == "amp" else []),
                                          stdout=logs[s], stderr=subprocess.STDOUT, stdin=subprocess.PIPE))
        time.sleep(0.5)
        env = dict(os.environ, HFAMP_ROOT=root)
        station = subprocess.Popen([os.path.join(build, "hfamp")], cwd=os.path.join(root, "opt/VekOnx"), env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        # Steps count from the station's first frame to the peer.
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            with open(os.path.join(root, f"sim-{peer}.log")) as f:
                if " rx " in f.read():
                    break
            time.sleep(0.01)
        start = time.monotonic()
        for at, s, cmd in steps:
            time.sleep(max(0, start + at - time.monotonic()))
            if s == "press":
                subprocess.run([sim, "press", root, cmd], stdout=subprocess.DEVNULL)
            else:
                subprocess.run([sim, s, root, "--send", cmd], stdout=subprocess.DEVNULL)
        time.sleep(max(0, start + t1 - time.monotonic()) + 1.5)
        station.send_signal(signal.SIGTERM)
        station.wait(timeout=20)
        for p in procs:
            p.terminate()
            p.wait(timeout=5)
        logs[peer].seek(0)
        lines = logs[peer].read().splitlines()
    finally:
        shutil.rmtree(root, ignore_errors=True)

    # The simulator's clock starts before the station: the window counts from its first
    # frame from the station.
    rows = []
    for l in lines:
        m = re.match(r"^(\d+\.\d+) (rx|tx) (.*)$", l)
        if m:
            rows.append((float(m.group(1)), m.group(2), m.group(3)))
    if not rows:
        print("no frames captured", file=sys.stderr)
        return 1
    first = next(t for t, d, _ in rows if d == "rx")
    # The operator's tune key: the replay starts the search where the capture saw its first
    # command ("MP1;"), after the key press.
    tune = next((("tune fine" if cmd == "2" else "tune complete") for at, s, cmd in steps
                 if s == "press" and cmd in ("2", "3")), None)
    body, last = [], None
    for t, d, text in rows:
        if t - first < t0 or t - first > t1:
            continue
        if last is not None and t - last >= 0.2:
            body.append(f"@ {round((t - last) * 1000)}")
        last = t
        text = re.sub(r"\\(?!x[0-9a-f]{2})", r"\\\\", text)
        if tune and d == "rx" and text[2:] == "MP1;":
            # The key queued it before the status reply that made the link take it.
            at = max(i for i, b in enumerate(body) if b.startswith("< "))
            body.insert(at, "= " + tune)
            tune = None
        if peer == "ft817":
            body.append((">h " if d == "rx" else "<h ") + text)
        else:
            body.append(("> " if d == "rx" else "< ") + text)
    with open(out, "w") as f:
        f.write(f"# peer: {peer}\n")
        f.write(f"# scenario: {name}: {what}\n")
        f.write(f"# source: hfamp-sim {peer} (--log all) beside the station in a scratch root, "
                f"from the station's first frame to {t1:g} s after it\n")
        for at, s, cmd in steps:
            f.write(f"# at {at:g} s: hfamp-sim press ROOT {cmd}\n" if s == "press" else
                    f"# at {at:g} s: hfamp-sim {s} ROOT --send '{cmd}'\n")
        for rel, text in files.items():
            f.write(f"# file {rel}: " + text.replace("\n", "|") + "\n")
        f.write(f"# made with: tests/replay/capture.py BUILD {peer} {name} {os.path.relpath(out)}\n")
        f.write("\n".join(body) + "\n")
    print(f"{out}: {len(body)} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
