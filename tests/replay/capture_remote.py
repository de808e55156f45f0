#!/usr/bin/env python3
"""Captures a remote client's session with the station: the station in a scratch root with
its WebSocket server on, a tap between the client and the server that records both
directions, and a client (hfamp-remote, or Python's websockets module) running a script.

  tests/replay/capture_remote.py BUILD SCENARIO OUT.log

The replay gives the client's bytes to the station's own connection handling and dumps
what the station answered and did; `BUILD/hfamp-replay --regen OUT.log` writes the .chk.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

PASS = "shack-2026"
# name: (what it shows, client, its script)
SCENARIOS = {
    "maker-keys-cat": ("the maker's request layout (hfamp-remote): log in, two remote keys, CAT data, quit",
                       "hfamp-remote", "key ZARVBANK\nwait 300\nkey ZARVANT\nwait 300\ncat FA00007074000;\nwait 300\nquit\n"),
    "maker-wrong-phrase": ("the maker's layout with a wrong pass phrase",
                           "hfamp-remote-wrong", "quit\n"),
    "maker-audio": ("the maker's layout sending 60 ms of a 1 kHz tone as raw audio frames",
                    "hfamp-remote", "tone 1000 60\nwait 300\nquit\n"),
}


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def main():
    if len(sys.argv) != 4 or sys.argv[2] not in SCENARIOS:
        print(__doc__)
        print("scenarios:", ", ".join(SCENARIOS))
        return 2
    build, name, out = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    what, client, script = SCENARIOS[name]
    sim = os.path.join(build, "hfamp-sim")
    root = tempfile.mkdtemp(prefix="hfamp-capture-")
    rec, lock = [], threading.Lock()
    try:
        subprocess.run([sim, "root", root], check=True, stdout=subprocess.DEVNULL)
        with open(os.path.join(root, "var/time-scale"), "w") as f:
            f.write("0.05\n")
        port, tap = free_port(), free_port()
        with open(os.path.join(root, "opt/set/setup.txt"), "w") as f:
            f.write(f"TcpPort: {port}\nEnableLinear: 0\n")
        os.makedirs(os.path.join(root, "etc/hfamp"), exist_ok=True)
        passfile = os.path.join(root, "etc/hfamp/remote-pass")
        with open(passfile, "w") as f:
            f.write(PASS + "\n")
        os.chmod(passfile, 0o600)
        wrong = os.path.join(root, "wrong-pass")
        with open(wrong, "w") as f:
            f.write("not-the-one\n")
        station = subprocess.Popen([os.path.join(build, "hfamp")], cwd=os.path.join(root, "opt/VekOnx"),
                                   env=dict(os.environ, HFAMP_ROOT=root),
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 40
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(0.5)  # that probe's connection is gone from the station's books

        ls = socket.socket()
        ls.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        ls.bind(("127.0.0.1", tap))
        ls.listen(1)

        def pump(src, dst, d):
            while True:
                try:
                    b = src.recv(65536)
                except OSError:
                    b = b""
                if not b:
                    try:
                        dst.shutdown(socket.SHUT_WR)
                    except OSError:
                        pass
                    return
                with lock:
                    rec.append((time.monotonic(), d, b))
                dst.sendall(b)

        def serve():
            c, _ = ls.accept()
            s = socket.create_connection(("127.0.0.1", port))
            t1 = threading.Thread(target=pump, args=(c, s, "<"))
            t2 = threading.Thread(target=pump, args=(s, c, ">"))
            t1.start(), t2.start()
            t1.join(), t2.join()

        tt = threading.Thread(target=serve, daemon=True)
        tt.start()
        pf = wrong if client.endswith("-wrong") else passfile
        subprocess.run([os.path.join(build, "hfamp-remote"), f"127.0.0.1:{tap}", "--pass-file", pf],
                       input=script.encode(), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        tt.join(timeout=5)
        station.send_signal(signal.SIGTERM)
        station.wait(timeout=20)
    finally:
        shutil.rmtree(root, ignore_errors=True)

    def esc(b):
        o = []
        for c in b:
            if c == 0x5C:
                o.append("\\\\")
            elif c == 13:
                o.append("\\r")
            elif c == 10:
                o.append("\\n")
            elif 32 <= c < 127:
                o.append(chr(c))
            else:
                o.append(f"\\x{c:02x}")
        return "".join(o)

    with open(out, "w") as f:
        f.write("# peer: remote\n")
        f.write(f"# scenario: {name}: {what}\n")
        f.write("# source: a tap between the client and the station's remote port, the station in a scratch root"
                " with the amplifier link off\n")
        f.write(f"# client: {client.replace('-wrong', '')}, its commands: {script.strip().replace(chr(10), ' | ')}\n")
        f.write(f"# file etc/hfamp/remote-pass: {PASS}|\n")
        f.write(f"# made with: tests/replay/capture_remote.py BUILD {name} {os.path.relpath(out)}\n")
        for t, d, b in rec:
            # The station's own frames to the client are kept to what answers the client:
            # status and spectrum frames that other threads send go on all the time.
            f.write(f"{d} {esc(b)}\n")
    print(f"{out}: {len(rec)} lines")
    return 0


if __name__ == "__main__":
    sys.exit(main())
