#!/usr/bin/env python3
"""The remote port with TLS from its installation file, made by dist/make-remote-tls.sh:
Python's websockets logs in over wss:// trusting the test certificate and receives
status; the maker's plain request on the same port still gets its exact answer; the page
comes over https://; and in a headless chromium the page's microphone (chromium's fake
capture device) reaches the simulated sound card's playback.

usage: remote_tls_test.py BUILD_DIR
Exit status 0 passed, 1 failed, 77 skipped (no websockets module, no openssl)."""

import asyncio
import base64
import hashlib
import json
import os
import re
import shutil
import socket
import ssl
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "py"))
sys.path.insert(0, HERE)
import stationrig  # noqa: E402
from web_browser_test import DevTools  # noqa: E402

SKIP = 77
SOURCE = os.path.dirname(os.path.dirname(HERE))
MAKER_REQUEST = ("GET /chat HTTP/1.1\r\nHost: hfamp\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Protocol: chat\r\n"
                 "Sec-WebSocket-Version: 13\r\n\r\n")
MAKER_ANSWER = ("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\nSec-WebSocket-Protocol: chat\r\n\r\n")


def make_tls(root):
    subprocess.run([os.path.join(SOURCE, "dist", "make-remote-tls.sh"), root, "127.0.0.1", "station"],
                   check=True, stdout=subprocess.DEVNULL)


def wav_levels(path):
    """RMS of each tenth of a second of a 16-bit WAV file (the header skipped)."""
    try:
        data = open(path, "rb").read()[44:]
    except FileNotFoundError:
        return []
    n = len(data) // 2
    samples = struct.unpack("<%dh" % n, data[:2 * n])
    step = 4800 * 2  # stereo frames of 0.1 s
    out = []
    for i in range(0, len(samples) - step + 1, step):
        part = samples[i:i + step]
        out.append((sum(s * s for s in part) / len(part)) ** 0.5)
    return out


def main():
    try:
        import websockets
    except ImportError:
        print("skipped: no Python websockets module (Debian package python3-websockets)")
        return SKIP
    if not shutil.which("openssl"):
        print("skipped: no openssl command (Debian package openssl)")
        return SKIP
    build = os.path.abspath(sys.argv[1])
    st = stationrig.Station(build, sims=("trx",), tls=make_tls, settings={
        "EnableLinear": "0", "EnableWrite": "1", "AudioOut": "simplayback",
        "AudioCompress": "64000", "ChunkTime": "5.000000"})
    profile = tempfile.mkdtemp(prefix="hfamp-chromium-")

    def fail(msg, dt=None):
        print("FAILED: " + msg, flush=True)
        if dt:
            try:
                print("page: " + json.dumps(dt.js("window.hfamp.seen")) + " " +
                      str(dt.js("document.getElementById('micWhy').textContent")))
            except Exception as e:
                print("(page not readable: %s)" % e)
        print("--- the station on its remote port:\n" + "\n".join(
            [l for l in st.log("station.log").splitlines() if re.search(r"remote|refused|TLS|audio", l)][-20:]))
        print("--- last lines of station.log:\n" + st.tail("station.log"))
        sys.exit(1)

    try:
        if not st.listening(60):
            fail("the station's remote port never listened")
        ca = ssl.create_default_context(cafile=os.path.join(st.root, "etc/hfamp/remote.crt"))

        async def over_wss():
            async with websockets.connect("wss://127.0.0.1:%d/" % st.port, ssl=ca, open_timeout=10) as ws:
                await ws.send(stationrig.PASS)
                for _ in range(5000):
                    m = await asyncio.wait_for(ws.recv(), 10)
                    if isinstance(m, bytes) and m[:2] == b"ST" and len(m) == 60:
                        return True
            return False
        if not asyncio.run(over_wss()):
            fail("no status over wss://")
        print("websockets over wss:// logged in and got status")

        # The maker's plain request on the same port: the same bytes as ever.
        s = socket.create_connection(("127.0.0.1", st.port), timeout=5)
        s.sendall(MAKER_REQUEST.encode())
        got = b""
        while not got.endswith(b"\r\n\r\n"):
            b = s.recv(1)
            if not b:
                break
            got += b
        s.close()
        if got.decode() != MAKER_ANSWER:
            fail("the maker's request got %r" % got)
        print("the maker's plain request answered as ever")

        page = ssl.create_default_context(cafile=os.path.join(st.root, "etc/hfamp/remote.crt"))
        try:
            with socket.create_connection(("127.0.0.1", st.port), timeout=10) as raw:
                with page.wrap_socket(raw, server_hostname="127.0.0.1") as t:
                    t.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
                    body = b""
                    while True:
                        b = t.recv(65536)
                        if not b:
                            break
                        body += b
        except (OSError, ssl.SSLError) as e:
            fail("the page over https:// could not be read: %r" % e)
        if not body.startswith(b"HTTP/1.1 200 OK") or b"<canvas id=\"spectrum\"" not in body:
            fail("no page over https://: %r" % body[:200])
        print("the page over https://: %d bytes" % len(body))

        browser = os.environ.get("HFAMP_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
        if not browser:
            print("no chromium: the microphone part is skipped")
            return 0
        if not stationrig.wait_for(lambda: "EIK 2 audio out 0 (1)" in st.log("station.log"), 60):
            fail("the playback device never opened")
        url = "https://127.0.0.1:%d/" % st.port
        port = st.start_browser(browser, profile, url,
                                ["--autoplay-policy=no-user-gesture-required", "--ignore-certificate-errors",
                                 "--use-fake-device-for-media-stream", "--use-fake-ui-for-media-stream"])
        if not port:
            return SKIP
        pages = stationrig.devtools_pages(port, url)
        if not pages:
            fail("the page did not open over https://")
        dt = DevTools(pages[0]["webSocketDebuggerUrl"])
        if not stationrig.wait_for(lambda: dt.js("!!window.hfamp"), 10):
            fail("the page has no script", dt)
        if not dt.js("window.isSecureContext") or dt.js("document.getElementById('mic').disabled"):
            fail("the page over https:// is not a secure page with its microphone", dt)
        dt.js("document.getElementById('phrase').value = %s" % json.dumps(stationrig.PASS))
        dt.click_element("#loginBtn")
        if not stationrig.wait_for(lambda: dt.js("window.hfamp.seen.status") > 3, 15, 0.2):
            fail("no status frames in the page over wss://", dt)
        played = os.path.join(st.root, "var/audio/playback.wav")
        before = len(wav_levels(played))
        dt.click_element("#mic")
        if not stationrig.wait_for(lambda: dt.js("window.hfamp.seen.micSent") > 200, 20, 0.2):
            fail("the microphone sent nothing", dt)
        heard = stationrig.wait_for(lambda: [l for l in wav_levels(played)[before:] if l > 300], 20, 0.5)
        if not heard:
            fail("the microphone never reached the card's playback (levels %s)" % wav_levels(played)[-20:], dt)
        print("microphone: %d chunks sent, %d loud tenths of a second played (loudest %.0f)" %
              (dt.js("window.hfamp.seen.micSent"), len(heard), max(heard)))
        return 0
    finally:
        st.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
