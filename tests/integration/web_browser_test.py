#!/usr/bin/env python3
"""The virtual front panel in a real browser: Debian's chromium, headless, driven over its
DevTools protocol. The page shows the live 800 x 480 display, the band box follows a
frequency set in the side panel, and the VIEW button pressed with the mouse changes the
meter page on the next pictures.

usage: web_browser_test.py BUILD_DIR
Exit status 0 passed, 1 failed, 77 skipped (no browser)."""

import base64
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "py"))
from stationrig import http_get, wait_for  # noqa: E402

SKIP = 77
BANK = "!817\n40m 7000000 7300000 1 3 0 0 0.0\n20m 14000000 14350000 1 2 0 1 0.0\n"
# Regions of the display, as (x0, y0, x1, y1): the band box of the status strip, and the
# right meter's caption and value.
BAND_BOX = (266, 280, 400, 302)
RIGHT_METER = (420, 140, 780, 200)


# Called on a failure to show what the simulators and the station said last.
diagnose = None


def fail(msg):
    print("FAILED: " + msg, flush=True)
    if diagnose:
        try:
            diagnose()
        except Exception as e:  # the failure itself is the news; its context is a bonus
            print("(no diagnosis: %s)" % e)
    sys.exit(1)


class DevTools:
    """A minimal WebSocket client of one page's DevTools endpoint."""

    def __init__(self, ws_url):
        m = re.match(r"ws://([^:/]+):(\d+)(/.*)", ws_url)
        self.sock = socket.create_connection((m.group(1), int(m.group(2))), timeout=10)
        key = base64.b64encode(os.urandom(16)).decode()
        req = (f"GET {m.group(3)} HTTP/1.1\r\nHost: {m.group(1)}:{m.group(2)}\r\nUpgrade: websocket\r\n"
               f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n")
        self.sock.sendall(req.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            head += self.sock.recv(1)
        if b" 101 " not in head.split(b"\r\n")[0]:
            raise RuntimeError("DevTools handshake refused: " + head.decode(errors="replace"))
        self.next_id = 0

    def _recv_exact(self, n):
        b = b""
        while len(b) < n:
            chunk = self.sock.recv(n - len(b))
            if not chunk:
                raise RuntimeError("DevTools connection closed")
            b += chunk
        return b

    def _recv_message(self):
        data = b""
        while True:
            b0, b1 = self._recv_exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._recv_exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._recv_exact(8))[0]
            data += self._recv_exact(n)
            if b0 & 0x80:
                return data

    def call(self, method, **params):
        self.next_id += 1
        msg = json.dumps({"id": self.next_id, "method": method, "params": params}).encode()
        mask = os.urandom(4)
        head = bytes([0x81])
        if len(msg) < 126:
            head += bytes([0x80 | len(msg)])
        else:
            head += bytes([0x80 | 126]) + struct.pack(">H", len(msg))
        self.sock.sendall(head + mask + bytes(c ^ mask[i % 4] for i, c in enumerate(msg)))
        while True:
            reply = json.loads(self._recv_message())
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise RuntimeError(f"{method}: {reply['error']}")
                return reply.get("result", {})

    def js(self, expr):
        r = self.call("Runtime.evaluate", expression=expr, returnByValue=True, awaitPromise=True)
        if "exceptionDetails" in r:
            raise RuntimeError("script failed: " + json.dumps(r["exceptionDetails"])[:400])
        return r["result"].get("value")

    def mouse(self, kind, x, y):
        self.call("Input.dispatchMouseEvent", type=kind, x=x, y=y, button="left", clickCount=1)

    def click_element(self, selector, hold_ms=120):
        """A real mouse press and release on the element's centre."""
        box = self.js(f"(() => {{ const r = document.querySelector('{selector}').getBoundingClientRect();"
                      " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        self.mouse("mouseMoved", *box)
        self.mouse("mousePressed", *box)
        time.sleep(hold_ms / 1000)
        self.mouse("mouseReleased", *box)


# The display's pixels in one region, as the page shows them, reduced to a short text.
REGION_JS = """(() => {
  const img = document.getElementById('screen');
  const c = document.createElement('canvas'); c.width = 800; c.height = 480;
  const g = c.getContext('2d'); g.drawImage(img, 0, 0);
  const d = g.getImageData(%d, %d, %d, %d).data;
  let h = 0; for (let i = 0; i < d.length; i++) h = (h * 31 + d[i]) >>> 0;
  return h.toString(16);
})()"""

SCREEN_JS = """(() => {
  const img = document.getElementById('screen');
  // Until the page has loaded there is no picture yet.
  if (!img || img.naturalWidth !== 800 || img.naturalHeight !== 480) return null;
  const c = document.createElement('canvas'); c.width = 800; c.height = 480;
  const g = c.getContext('2d'); g.drawImage(img, 0, 0);
  const d = g.getImageData(0, 0, 800, 480).data;
  let lit = 0; for (let i = 0; i < d.length; i += 4) if (d[i] + d[i + 1] + d[i + 2] > 60) lit++;
  return [img.naturalWidth, img.naturalHeight, lit];
})()"""


BLUE_JS = """(() => {
  const img = document.getElementById('screen');
  const c = document.createElement('canvas'); c.width = 800; c.height = 480;
  const g = c.getContext('2d'); g.drawImage(img, 0, 0);
  const [x0, y0, x1, y1] = [%d, %d, %d, %d];
  const d = g.getImageData(x0, y0, x1 - x0, y1 - y0).data;
  let n = 0; for (let i = 0; i < d.length; i += 4) if (d[i] < 120 && d[i + 2] > 200) n++;
  return n;
})()"""


def region(dt, r):
    return dt.js(REGION_JS % (r[0], r[1], r[2] - r[0], r[3] - r[1]))


def main():
    build = os.path.abspath(sys.argv[1])
    browser = os.environ.get("HFAMP_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("skipped: no chromium on PATH (Debian package chromium; make test installs it when it can)")
        return SKIP
    sim = os.path.join(build, "hfamp-sim")
    root = tempfile.mkdtemp(prefix="hfamp-web-")
    procs = []
    logs = os.path.join(root, "var", "log")

    def start(args, log, **kw):
        p = subprocess.Popen(args, stdout=open(os.path.join(logs, log), "w"), stderr=subprocess.STDOUT,
                             stdin=subprocess.DEVNULL, **kw)
        procs.append(p)
        return p

    try:
        subprocess.run([sim, "root", root], check=True, stdout=subprocess.DEVNULL)
        # The station's own waits (the start-up countdown above all) at a tenth of their length.
        with open(os.path.join(root, "var/time-scale"), "w") as f:
            f.write("0.1\n")
        with open(os.path.join(root, "opt/set/antenna_b1.txt"), "w") as f:
            f.write(BANK)
        for name in ("amp", "panel", "ft817"):
            start([sim, name, root], "sim-" + name + ".log")
        if not wait_for(lambda: all(os.path.exists(os.path.join(root, "var/run", n + ".sock"))
                                    for n in ("amp", "panel", "ft817")), 10):
            fail("the simulators did not start")
        env = dict(os.environ, HFAMP_ROOT=root)
        start([os.path.join(build, "hfamp")], "station.log", cwd=os.path.join(root, "opt/VekOnx"), env=env)
        start([sim, "web", root, "--port", "0"], "web.log")
        web = wait_for(lambda: re.search(r"http://127\.0\.0\.1:(\d+)/", open(os.path.join(logs, "web.log")).read()), 10)
        if not web:
            fail("hfamp-sim web did not say where it listens")
        url = web.group(0)

        def show_context():
            print("state: " + http_get(url + "state").decode(errors="replace")[-1500:])
            for log in ("station.log", "sim-panel.log", "web.log"):
                text = open(os.path.join(logs, log), errors="replace").read()
                print(f"--- last lines of {log}:\n" + "\n".join(text.splitlines()[-25:]))
            shot = os.path.join(tempfile.gettempdir(), "hfamp-web-failure.png")
            with open(shot, "wb") as f:
                f.write(http_get(url + "screen.png"))
            print("the display at the failure: " + shot)
        global diagnose
        diagnose = show_context

        profile = tempfile.mkdtemp(prefix="hfamp-chromium-")
        flags = ["--headless=new", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--user-data-dir=" + profile, "--remote-debugging-port=0", "--window-size=1400,800"]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            flags.append("--no-sandbox")  # chromium refuses to start as root otherwise
        chrome = start([browser] + flags + [url], "chromium.log")
        devtools = wait_for(lambda: re.search(r"DevTools listening on ws://127\.0\.0\.1:(\d+)/",
                                              open(os.path.join(logs, "chromium.log")).read()), 30)
        if not devtools:
            print("skipped: chromium did not start: " + open(os.path.join(logs, "chromium.log")).read()[-400:])
            return SKIP
        port = devtools.group(1)
        page = wait_for(lambda: [t for t in json.loads(http_get(f"http://127.0.0.1:{port}/json/list"))
                                 if t.get("type") == "page" and t.get("url", "").startswith(url)], 20)
        if not page:
            fail("the page did not open in the browser")
        dt = DevTools(page[0]["webSocketDebuggerUrl"])

        # The display: an 800 x 480 picture that is not blank, once the station draws.
        shown = wait_for(lambda: (lambda v: v if v and v[2] > 5000 else None)(dt.js(SCREEN_JS)), 60, 0.5)
        if not shown:
            fail("no display picture of 800 x 480 with content: " + str(dt.js(SCREEN_JS)))
        print(f"display {shown[0]} x {shown[1]}, {shown[2]} lit pixels")
        # The main screen with its status strip: the band box's blue lettering.
        if not wait_for(lambda: dt.js(BLUE_JS % BAND_BOX) > 30, 60, 0.5):
            fail("the main screen's band box never showed")

        # A frequency from the side panel moves the FT-817 to another band: the band box
        # shows its new name on the next pictures.
        band = region(dt, BAND_BOX)
        dt.js("document.getElementById('ftFreq').value = '7100000'")
        dt.click_element("#ftFreqSet")
        if not wait_for(lambda: region(dt, BAND_BOX) != band, 10, 0.2):
            fail("the band box did not change after the frequency was set from the side panel")
        print("band box changed after the side panel's frequency")

        # VIEW (button 6) with the mouse: a short press changes the right meter's page.
        meter = region(dt, RIGHT_METER)
        dt.click_element('#buttons button[data-b="6"]', hold_ms=150)
        if not wait_for(lambda: region(dt, RIGHT_METER) != meter, 10, 0.2):
            fail("the meter page did not change after VIEW was clicked")
        print("meter page changed after VIEW")

        return 0
    finally:
        for p in reversed(procs):
            p.terminate()
        for p in procs:
            try:
                p.wait(20)
            except subprocess.TimeoutExpired:
                p.kill()
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
