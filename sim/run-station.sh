#!/usr/bin/env bash
# Lays out the simulated root under BUILD/sim-root, starts the simulated peers in it and
# runs the station in the foreground with its log on the terminal. Ctrl-C stops the
# station cleanly (the same path as F12 on the keyboard) and then the simulators.
set -u
build=${1:-build}
root="$(cd "$build" && pwd)/sim-root"
sim="$build/hfamp-sim"
"$sim" root "$root" || exit 1

# The station's sound device is the root's simulated card (see etc/asound.conf there):
# a first start gets the two settings that name it, a kept root has them put in.
setup="$root/opt/set/setup.txt"
if [ ! -f "$setup" ]; then
  printf 'AudioIn: simcapture\nAudioOut: simplayback\n' >"$setup"
elif ! grep -qx 'AudioIn: simcapture' "$setup" || ! grep -qx 'AudioOut: simplayback' "$setup"; then
  sed -e 's/^AudioIn: .*/AudioIn: simcapture/' -e 's/^AudioOut: .*/AudioOut: simplayback/' \
    "$setup" >"$setup.new" && mv "$setup.new" "$setup"
fi

pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap cleanup EXIT

start_sim() {  # start_sim NAME ARGS...: a simulator in the background, its log in var/log
  local name=$1; shift
  "$sim" "$name" "$root" "$@" >"$root/var/log/sim-$name.log" 2>&1 &
  pids+=($!)
}

# Simulated peers (each lays its pseudo-terminal under $root/dev).
[ -f sim/peers.list ] && while read -r name args; do
  case "$name" in ''|'#'*) continue ;; esac
  start_sim "$name" $args
done < sim/peers.list
sleep 0.5

echo "hfamp: simulated root $root"
echo "       station log below; commands the station ran: $root/var/log/commands.log"
echo "       simulator logs: $root/var/log/sim-*.log; settings: $root/opt/set"
echo "       screenshot: build/hfamp-sim screen $root shot.png; Ctrl-C stops the station"
echo "       sound card: simcapture plays $root/var/audio/capture.wav, simplayback writes playback.wav beside it"
echo "       buttons: $sim press $root KEY [--long]; keyboard: $sim panel $root --send 'key F12'"
# The virtual front panel says where it listens (its port is set in sim/peers.list).
web=$(sed -n 's/^web: .* at \(http[^ ]*\)$/\1/p' "$root/var/log/sim-web.log" 2>/dev/null)
if [ -n "$web" ]; then
  echo "       virtual front panel (display, buttons, simulators): open $web"
else
  echo "       virtual front panel did not start: see $root/var/log/sim-web.log"
fi
# The station runs in its program folder, where its page pictures are.
station_bin="$(cd "$build" && pwd)/hfamp"
(cd "$root/opt/VekOnx" && HFAMP_ROOT="$root" exec "$station_bin") &
station=$!
trap 'kill -TERM $station 2>/dev/null' INT TERM
# A trapped Ctrl-C interrupts `wait`; wait again until the station has wound down.
rc=0
wait $station || rc=$?
while kill -0 $station 2>/dev/null; do
  rc=0
  wait $station || rc=$?
done
exit $rc
