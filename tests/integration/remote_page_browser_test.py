#!/usr/bin/env python3
"""The station's own remote page in a real browser (Debian's chromium, headless, over its
DevTools protocol): the page comes from the remote port, logs in, shows a band change
made at the FT-817 simulator, presses ANT (the antenna command is seen on the amplifier's
wire), decodes the station's Opus audio and hears the simulated card's 1 kHz, and a
second page with the right phrase is told the station is busy. A screenshot of the page
is left in the build folder (remote-page.png).

usage: remote_page_browser_test.py BUILD_DIR
Exit status 0 passed, 1 failed, 77 skipped (no browser)."""

import base64
import json
import os
import re
import shutil
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "py"))
sys.path.insert(0, HERE)
import stationrig  # noqa: E402
from web_browser_test import DevTools  # noqa: E402

SKIP = 77
BANK = "!817\n40m 7000000 7300000 1 3 0 0 0.0\n20m 14000000 14350000 1 1 0 0 0.0\n"


def http_put(url):
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with opener.open(urllib.request.Request(url, method="PUT"), timeout=5) as r:
        return r.read()


def main():
    build = os.path.abspath(sys.argv[1])
    browser = os.environ.get("HFAMP_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("skipped: no chromium on PATH (Debian package chromium)")
        return SKIP
    st = stationrig.Station(build, bank=BANK, settings={
        "EnableRead": "1", "AudioIn": "simcapture", "AudioCompress": "64000", "ChunkTime": "5.000000"})
    profile = tempfile.mkdtemp(prefix="hfamp-chromium-")

    def fail(msg, dt=None):
        print("FAILED: " + msg, flush=True)
        if dt:
            try:
                print("page: " + json.dumps(dt.js("JSON.stringify(window.hfamp.seen)")))
                print("page says: " + str(dt.js("document.getElementById('say').textContent")))
            except Exception as e:
                print("(page not readable: %s)" % e)
        print("--- the station on its remote port:\n" + "\n".join(
            [l for l in st.log("station.log").splitlines() if re.search(r"remote|refused|pass phrase", l)][-20:]))
        for log in ("station.log", "sim-amp.log", "chromium.log"):
            print("--- last lines of %s:\n%s" % (log, st.tail(log)))
        sys.exit(1)

    try:
        if not st.listening(60):
            fail("the station's remote port never listened")
        st.control("ft817", "freq 14100000")
        if not st.amp_says("SA1;", 60):
            fail("the station never set the bank's antenna")
        url = "http://127.0.0.1:%d/" % st.port
        port = st.start_browser(browser, profile, url, ["--autoplay-policy=no-user-gesture-required"])
        if not port:
            return SKIP

        def page_for(u):
            return stationrig.devtools_pages(port, u)
        page = page_for(url)
        if not page:
            fail("the remote page did not open in the browser")
        dt = DevTools(page[0]["webSocketDebuggerUrl"])
        if not stationrig.wait_for(lambda: dt.js("!!window.hfamp"), 10):
            fail("the page has no script", dt)
        html = dt.js("document.documentElement.outerHTML")
        if stationrig.PASS in html:
            fail("the pass phrase is in the page")

        # Log in as the operator does: type, then click.
        dt.js("document.getElementById('phrase').value = %s" % json.dumps(stationrig.PASS))
        dt.click_element("#loginBtn")
        if not stationrig.wait_for(lambda: dt.js("window.hfamp.seen.status") > 3, 15, 0.2):
            fail("no status frames after logging in", dt)
        if dt.js("document.getElementById('band').textContent") != "20m":
            fail("the band box does not show 20m", dt)
        print("logged in; band " + dt.js("document.getElementById('band').textContent"))

        st.control("ft817", "freq 7100000")
        if not stationrig.wait_for(lambda: dt.js("document.getElementById('band').textContent") == "40m", 15, 0.2):
            fail("the page never showed the band change", dt)
        print("band change shown: 40m")
        if not st.amp_says("SA3;", 15):
            fail("the 40 m row's antenna never reached the amplifier", dt)

        dt.click_element('#buttons button[data-b="3"]')
        if not stationrig.wait_for(lambda: "SA4;" in st.log("sim-amp.log") or
                                   st.log("sim-amp.log").count("SA") > 2, 15):
            fail("ANT from the page never reached the amplifier", dt)
        print("ANT reached the amplifier's wire")

        # The transceiver's parameter messages as its data link carries them: a flags byte
        # (bit 4: the message is VFO B's, bit 5: B is in use), then the frequency in eight
        # digits sent as 0x30 + 0..15, most significant first.
        def pa(flags, hz):
            return [ord("P"), ord("A"), flags] + [0x30 + ((hz >> (4 * (7 - i))) & 15) for i in range(8)] + [0x81, 0x41]
        dt.js("onFrame(new Uint8Array(%s)); onFrame(new Uint8Array(%s))" % (pa(0x00, 14070000), pa(0x10, 7100000)))
        if dt.js("document.getElementById('trx').textContent") != "14.0700 MHz":
            fail("VFO A in use should show 14.0700 MHz, the page shows " +
                 str(dt.js("document.getElementById('trx').textContent")), dt)
        dt.js("onFrame(new Uint8Array(%s))" % pa(0x30, 7100000))
        if dt.js("document.getElementById('trx').textContent") != "7.1000 MHz":
            fail("VFO B in use should show 7.1000 MHz, the page shows " +
                 str(dt.js("document.getElementById('trx').textContent")), dt)
        print("transceiver frequency: " + dt.js("document.getElementById('trx').textContent"))

        # The station's audio: Opus frames decoded in the page, the card's 1 kHz heard.
        if not stationrig.wait_for(lambda: dt.js("window.hfamp.seen.decoded") > 400, 40, 0.5):
            fail("the page decoded no audio", dt)
        pitch = dt.js("window.hfamp.pitch()")
        seen = dt.js("window.hfamp.seen")
        print("audio: %d frames, %d decoded, pitch %s" % (seen["audioFrames"], seen["decoded"], pitch))
        if abs(pitch["samples"] - 1000) > 25:
            fail("the decoded audio is not the card's 1 kHz: %s" % pitch, dt)
        if pitch["context"] == "running":
            # The browser's analyser hears only what plays at this moment, and a loaded
            # machine leaves gaps between the chunks it plays: it is asked until it hears
            # the tone.
            heard = stationrig.wait_for(
                lambda: abs(dt.js("window.hfamp.pitch()")["analyser"] - 1000) <= 25, 20, 0.1)
            if not heard:
                fail("the analyser does not hear 1 kHz: %s" % dt.js("window.hfamp.pitch()"), dt)

        shot = dt.call("Page.captureScreenshot", format="png")
        with open(os.path.join(build, "remote-page.png"), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

        # A second browser page with the right phrase: told the station is busy.
        http_put("http://127.0.0.1:%s/json/new?%s" % (port, url + "?second"))
        second = page_for(url + "?second")
        if not second:
            fail("no second page")
        dt2 = DevTools(second[0]["webSocketDebuggerUrl"])
        stationrig.wait_for(lambda: dt2.js("!!window.hfamp"), 10)
        dt2.js("document.getElementById('phrase').value = %s" % json.dumps(stationrig.PASS))
        dt2.click_element("#loginBtn")
        if not stationrig.wait_for(lambda: "busy" in dt2.js("document.getElementById('say').textContent"), 10, 0.2):
            fail("the second page was not told the station is busy: " +
                 str(dt2.js("document.getElementById('say').textContent")), dt)
        print("second page: " + dt2.js("document.getElementById('say').textContent"))
        if dt.js("window.hfamp.seen.closed") is not None:
            fail("the operator's connection ended", dt)
        return 0
    finally:
        st.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
