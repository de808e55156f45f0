"""The whole station in a fresh simulated root for the Python tests: the root laid out by
hfamp-sim, the settings the test changes (a free remote port above all), the pass-phrase
file, the simulators, and the station itself; everything stopped and removed at the end."""

import json
import os
import random
import re
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.request

PASS = "shack-2026"


def wait_for(pred, seconds, step=0.1):
    end = time.time() + seconds
    while time.time() < end:
        v = pred()
        if v:
            return v
        time.sleep(step)
    return None


def http_get(url):
    """The body at `url`, whatever proxy the environment names."""
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(url, timeout=5) as r:
        return r.read()


def devtools_pages(devtools_port, prefix, seconds=20):
    """The browser's open pages whose address starts with `prefix` (None when none opened
    within `seconds`), from its DevTools listing."""
    listing = "http://127.0.0.1:%s/json/list" % devtools_port
    return wait_for(lambda: [t for t in json.loads(http_get(listing))
                             if t.get("type") == "page" and t.get("url", "").startswith(prefix)], seconds)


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

    def start_browser(self, browser, profile, url, extra_flags=()):
        """Headless chromium showing `url`, its profile in `profile`, its DevTools on a port of
        its own choosing (log chromium.log). Returns that port, or None (said on standard
        output) when the browser did not start."""
        flags = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 *extra_flags,
                 "--user-data-dir=" + profile, "--remote-debugging-port=0", "--window-size=900,900"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")
        self.start([browser] + flags + [url], "chromium.log")
        devtools = wait_for(lambda: re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/",
                                              self.log("chromium.log")), 30)
        if not devtools:
            print("skipped: chromium did not start: " + self.log("chromium.log")[-400:])
            return None
        return devtools.group(1)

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
