#!/usr/bin/env python3
"""A standard WebSocket client written by someone else against the whole station: Python's
`websockets` (Debian's python3-websockets) logs in, receives status frames, presses the
front panel's ANT from afar (the antenna command is seen on the amplifier's wire), pings,
and a second client with the right phrase is told the station is busy; a wrong phrase is
refused with its close code.

usage: remote_ws_client_test.py BUILD_DIR
Exit status 0 passed, 1 failed, 77 skipped (no websockets module)."""

import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "py"))
import stationrig  # noqa: E402

SKIP = 77
BANK = "!817\n20m 14000000 14350000 1 1 0 0 0.0\n"


def fail(st, msg):
    print("FAILED: " + msg, flush=True)
    for log in ("station.log", "sim-amp.log"):
        print("--- last lines of %s:\n%s" % (log, st.tail(log)))
    sys.exit(1)


async def status_frames(ws, count, seconds):
    """Status ("ST") frames received within `seconds`, at most `count`."""
    got = []
    loop = asyncio.get_running_loop()
    end = loop.time() + seconds
    while len(got) < count and loop.time() < end:
        try:
            m = await asyncio.wait_for(ws.recv(), end - loop.time())
        except asyncio.TimeoutError:
            break
        if isinstance(m, bytes) and m[:2] == b"ST":
            got.append(m[2:])
    return got


async def session(st, websockets):
    url = "ws://127.0.0.1:%d/" % st.port
    # A wrong phrase: the station says why it hangs up.
    async with websockets.connect(url, open_timeout=5) as ws:
        await ws.send("not-the-phrase")
        try:
            await asyncio.wait_for(ws.recv(), 5)
        except websockets.ConnectionClosed as e:
            if e.rcvd is None or e.rcvd.code != 1008:
                fail(st, "a wrong phrase closed with %s, not 1008" % e.rcvd)
        else:
            fail(st, "a wrong phrase was not refused")
    print("wrong phrase refused with 1008")

    async with websockets.connect(url, subprotocols=["chat"], open_timeout=5) as ws:
        if ws.subprotocol != "chat":
            fail(st, "the offered subprotocol was not named back: %r" % ws.subprotocol)
        await ws.send(stationrig.PASS)
        frames = await status_frames(ws, 3, 20)
        if len(frames) < 3 or any(len(f) != 58 for f in frames):
            fail(st, "no status frames of 58 bytes: %r" % [len(f) for f in frames])
        print("status frames: %d, antenna %s" % (len(frames), chr(frames[-1][6])))

        pong = await ws.ping(b"hfamp")
        await asyncio.wait_for(pong, 5)
        print("ping answered")

        # A second operator with the right phrase is told the station is busy.
        async with websockets.connect(url, open_timeout=5) as other:
            await other.send(stationrig.PASS)
            try:
                while True:
                    await asyncio.wait_for(other.recv(), 5)
            except websockets.ConnectionClosed as e:
                if e.rcvd is None or e.rcvd.code != 1013 or "busy" not in e.rcvd.reason:
                    fail(st, "a second operator was closed with %s" % e.rcvd)
        print("second operator told: busy")

        # ANT, the main screen's third button, pressed from afar: antenna 2.
        await ws.send(b"STZARVKEY3")
        if not await asyncio.get_running_loop().run_in_executor(None, st.amp_says, "SA2;", 15):
            fail(st, "the antenna command never reached the amplifier")
        print("ANT reached the amplifier's wire")
        # The operator is still served.
        if not await status_frames(ws, 1, 10):
            fail(st, "no status after the key")


def main():
    try:
        import websockets
    except ImportError:
        print("skipped: no Python websockets module (Debian package python3-websockets)")
        return SKIP
    st = stationrig.Station(sys.argv[1], settings={"EnableLinear": "1"}, bank=BANK)
    try:
        if not st.listening(60):
            fail(st, "the station's remote port never listened")
        st.control("ft817", "freq 14100000")
        # The main screen answers its buttons once the loop applied the bank's row.
        if not st.amp_says("SA1;", 60):
            fail(st, "the station never set the bank's antenna")
        asyncio.run(session(st, websockets))
        return 0
    finally:
        st.close()


if __name__ == "__main__":
    sys.exit(main())
