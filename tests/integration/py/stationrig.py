"""The whole station in a fresh simulated root for the Python tests: the root laid out by
hfamp-sim, the settings the test changes (a free remote port above all), the pass-phrase
file, the simulators, and the station itself; everything stopped and removed at the end."""

import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time

PASS = "shack-2026"


def wait_for(pred, seconds, step=0.1):
    end = time.time() + seconds
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return None


def free_port():
    """A port nothing listens on now, below the kernel's ephemeral range so that a port
    the kernel hands out to another test meanwhile cannot take it."""
    for _ in range(200):
        port = random.randint(20000, 31999)
        s = socket.socket()
        try:
            s.bind(("0.0.0.0", port))
            return port
        except OSError:
            continue
        finally:
            s.close()
    raise RuntimeError("no free port")


class Station:
    def __init__(self, build, settings=None, sims=("amp", "panel", "ft817"), bank=None, tls=None):
        self.build = os.path.abspath(build)
        self.sim = os.path.join(self.build, "hfamp-sim")
        self.root = tempfile.mkdtemp(prefix="hfamp-py-")
        self.logs = os.path.join(self.root, "var", "log")
        self.procs = []
        self.port = free_port()
        subprocess.run([self.sim, "root", self.root], check=True, stdout=subprocess.DEVNULL)
        lines = {"TcpPort": str(self.port), "WebSocket": "1"}
        lines.update(settings or {})
        with open(os.path.join(self.root, "opt/set/setup.txt"), "w") as f:
            for k, v in lines.items():
                f.write("%s: %s\n" % (k, v))
        os.makedirs(os.path.join(self.root, "etc/hfamp"), exist_ok=True)
        pass_file = os.path.join(self.root, "etc/hfamp/remote-pass")
        with open(pass_file, "w") as f:
            f.write(PASS + "\n")
        os.chmod(pass_file, 0o600)
        if bank:
            with open(os.path.join(self.root, "opt/set/antenna_b1.txt"), "w") as f:
                f.write(bank)
        if tls:
            tls(self.root)
        for name in sims:
            self.start([self.sim, name, self.root], "sim-" + name + ".log")
        if not wait_for(lambda: all(os.path.exists(os.path.join(self.root, "var/run", n + ".sock")) for n in sims), 10):
            raise RuntimeError("the simulators did not start")
        env = dict(os.environ, HFAMP_ROOT=self.root)
        self.station = self.start([os.path.join(self.build, "hfamp")], "station.log",
                                  cwd=os.path.join(self.root, "opt/VekOnx"), env=env)

    def start(self, args, log, **kw):
        p = subprocess.Popen(args, stdout=open(os.path.join(self.logs, log), "w"), stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, **kw)
        self.procs.append(p)
        return p

    def log(self, name):
        try:
            return open(os.path.join(self.logs, name), errors="replace").read()
        except FileNotFoundError:
            return ""

    def listening(self, seconds=60):
        def up():
            s = socket.socket()
            s.settimeout(0.5)
            try:
                s.connect(("127.0.0.1", self.port))
                return True
            except OSError:
                return False
            finally:
                s.close()
        return wait_for(up, seconds, 0.2)

    def amp_says(self, text, seconds):
        return wait_for(lambda: text in self.log("sim-amp.log"), seconds, 0.1)

    def control(self, sim, line):
        """One control line to a running simulator."""
        return subprocess.run([self.sim, sim, self.root, "--send", line], capture_output=True, text=True).stdout

    def tail(self, name, n=25):
        return "\n".join(self.log(name).splitlines()[-n:])

    def close(self):
        for p in reversed(self.procs):
            p.terminate()
        for p in self.procs:
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(self.root, ignore_errors=True)
