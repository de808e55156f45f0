#!/usr/bin/env python3
"""The remote page in a real browser (Debian's chromium, headless, over its DevTools
protocol) while what it shows goes quiet: the maker's transceiver stops sending, and the
plot greys under "No spectrum" and the transceiver box greys, both as before once it
sends again; the station itself stops (SIGSTOP, its socket still open), and the meters
and boxes grey with "No status from the station" and the audio level falls to nothing
until it runs again. A screenshot of
each state is left in the build folder (remote-page-live.png, remote-page-no-spectrum.png,
remote-page-no-status.png).

usage: remote_page_quiet_browser_test.py BUILD_DIR
Exit status 0 passed, 1 failed, 77 skipped (no browser)."""

import base64
import json
import os
import shutil
import signal
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "py"))
sys.path.insert(0, HERE)
import stationrig  # noqa: E402
from web_browser_test import DevTools  # noqa: E402

SKIP = 77
BANK = "!Vek\n20m 14000000 14350000 1 1 0 0 0.0\n"

# The plot's pixels by kind: the live trace's blue, the greyed trace, and the caption's
# amber; counted in the canvas as the page drew it.
PLOT_JS = """(() => {
  const c = document.getElementById('spectrum');
  const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
  let live = 0, grey = 0, caption = 0;
  for (let i = 0; i < d.length; i += 4) {
    const r = d[i], g = d[i + 1], b = d[i + 2];
    if (b > 200 && r < 140 && g > 120) live++;
    else if (r > 90 && r < 120 && g > 95 && g < 125 && b > 100 && b < 130) grey++;
    else if (r > 220 && g > 120 && g < 180 && b < 60) caption++;
  }
  return { live, grey, caption };
})()"""


def main():
    build = os.path.abspath(sys.argv[1])
    browser = os.environ.get("HFAMP_CHROMIUM") or shutil.which("chromium") or shutil.which("chromium-browser")
    if not browser:
        print("skipped: no chromium on PATH (Debian package chromium)")
        return SKIP
    st = stationrig.Station(build, bank=BANK, sims=("amp", "panel", "trx"), settings={
        "EnableRead": "1", "AudioIn": "simcapture", "AudioCompress": "0", "ChunkTime": "5.000000"})
    profile = tempfile.mkdtemp(prefix="hfamp-chromium-")
    stopped = False
    dt = None

    def fail(msg):
        print("FAILED: " + msg, flush=True)
        if dt:
            try:
                print("page: " + json.dumps(dt.js("JSON.stringify(window.hfamp.seen)")))
                print("plot: " + json.dumps(dt.js(PLOT_JS)))
            except Exception as e:  # the failure itself is the news; the page's state a bonus
                print("(page not readable: %s)" % e)
        for log in ("station.log", "sim-trx.log", "chromium.log"):
            print("--- last lines of %s:\n%s" % (log, st.tail(log)))
        sys.exit(1)

    def quiet():
        return dt.js("window.hfamp.seen.quiet")

    def level():
        return dt.js("document.getElementById('level').firstChild.style.width")

    def colour(elem_id):
        return dt.js("getComputedStyle(document.getElementById('%s')).color" % elem_id)

    def screenshot(name):
        shot = dt.call("Page.captureScreenshot", format="png")
        with open(os.path.join(build, name), "wb") as f:
            f.write(base64.b64decode(shot["data"]))

    try:
        if not st.listening(60):
            fail("the station's remote port never listened")
        url = "http://127.0.0.1:%d/" % st.port
        port = st.start_browser(browser, profile, url)
        if not port:
            return SKIP
        page = stationrig.devtools_pages(port, url)
        if not page:
            fail("the remote page did not open in the browser")
        dt = DevTools(page[0]["webSocketDebuggerUrl"])
        if not stationrig.wait_for(lambda: dt.js("!!window.hfamp"), 10):
            fail("the page has no script")
        dt.js("document.getElementById('phrase').value = %s" % json.dumps(stationrig.PASS))
        dt.click_element("#loginBtn")
        if not stationrig.wait_for(lambda: dt.js("window.hfamp.seen.status") > 3, 20, 0.2):
            fail("no status frames after logging in")
        # The plot from the set rather than from the station's own receiver.
        dt.click_element('button[data-k="ZARVFT00"]')

        # Everything live: the set's plot and parameters, the station's status and audio.
        live = {"status": False, "spectrum": False, "params": False, "audio": False}
        if not stationrig.wait_for(lambda: dt.js("window.hfamp.seen.spectra") > 3 and
                                   dt.js("window.hfamp.seen.params") > 3 and
                                   dt.js("window.hfamp.seen.audioFrames") > 50 and quiet() == live, 40, 0.2):
            fail("the page never showed the set's plot and parameters and the station's audio live")
        trx_live = colour("trx")
        live_plot = plot = dt.js(PLOT_JS)
        if plot["live"] < 300 or plot["caption"] or dt.js("document.getElementById('quiet').textContent"):
            fail("the live page shows a stale mark: %s" % plot)
        screenshot("remote-page-live.png")
        print("live: %s; transceiver %s" % (plot, dt.js("document.getElementById('trx').textContent")))

        # The set stops sending: its plot and its box are old; the station's status is not.
        st.control("trx", "silent on")
        if not stationrig.wait_for(lambda: quiet() == dict(live, spectrum=True, params=True), 20, 0.2):
            fail("a silent set was not shown as such: %s" % quiet())
        plot = dt.js(PLOT_JS)
        if plot["live"] or plot["grey"] < 2 * live_plot["grey"] + 300 or plot["caption"] < 50:
            fail("the plot of a silent set is not the last one greyed under its caption: %s" % plot)
        if colour("trx") == trx_live:
            fail("the transceiver box of a silent set is not greyed")
        screenshot("remote-page-no-spectrum.png")
        print("silent set: %s; transceiver %s" % (plot, colour("trx")))

        st.control("trx", "silent off")
        if not stationrig.wait_for(lambda: quiet() == live, 20, 0.2):
            fail("the page did not come back with the set: %s" % quiet())
        plot = dt.js(PLOT_JS)
        if plot["live"] < 300 or plot["caption"] or colour("trx") != trx_live:
            fail("the plot or the box is still marked with the set back: %s" % plot)

        # The station itself stops, its socket still open.
        band_live = colour("band")
        os.kill(st.station.pid, signal.SIGSTOP)
        stopped = True
        if not stationrig.wait_for(lambda: quiet()["status"], 20, 0.2):
            fail("a stopped station's status was not missed")
        if dt.js("document.getElementById('quiet').textContent") != "No status from the station":
            fail("the message line says %r" % dt.js("document.getElementById('quiet').textContent"))
        if colour("band") == band_live:
            fail("the band box of a stopped station is not greyed")
        if not stationrig.wait_for(lambda: quiet()["audio"], 10, 0.2) or level() != "0%":
            fail("the audio level of a stopped station is %s" % level())
        screenshot("remote-page-no-status.png")
        print("stopped station: band %s, quiet %s" % (colour("band"), quiet()))
        os.kill(st.station.pid, signal.SIGCONT)
        stopped = False
        if not stationrig.wait_for(lambda: quiet() == live, 30, 0.2):
            fail("the page did not come back with the station: %s" % quiet())
        if dt.js("document.getElementById('quiet').textContent") or colour("band") != band_live:
            fail("the status is still marked old with the station back")
        if not stationrig.wait_for(lambda: level() not in ("", "0%"), 20, 0.2):
            fail("the audio level stays at nothing with the station back")
        if dt.js("window.hfamp.seen.closed") is not None:
            fail("the operator's connection ended")
        print("station back: %s" % quiet())
        return 0
    finally:
        if stopped:
            os.kill(st.station.pid, signal.SIGCONT)
        st.close()
        shutil.rmtree(profile, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
