#!/bin/sh
# The Debian package of a build folder: made with cpack, then inspected. It must hold the
# program, its pictures, the font links and the unit; depend on the fonts and the shared
# libraries; carry a unit that systemd-analyze accepts; and its postinst must make a
# private random pass phrase once and enable the unit (run against a scratch root with
# the systemd helpers replaced by loggers, so nothing on this machine changes).
#
#   deb_test.sh CPACK BUILD_DIR VERSION ARCH
set -u
cpack=$1 build=$2 version=$3 arch=$4

fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

command -v systemd-analyze >/dev/null 2>&1 || { echo "systemd-analyze missing (make deps installs systemd): skipped"; exit 77; }
command -v dpkg-shlibdeps >/dev/null 2>&1 || { echo "dpkg-shlibdeps missing (make deps installs dpkg-dev): skipped"; exit 77; }

out=$(mktemp -d /tmp/hfamp-deb-XXXXXX) || exit 1
trap 'rm -rf "$out"' EXIT INT TERM

if ! (cd "$build" && DEB_HOST_ARCH=$arch "$cpack" -G DEB -B "$out/pkg" >"$out/cpack.log" 2>&1); then
    cat "$out/cpack.log"
    echo "FAIL: cpack"
    exit 1
fi
deb="$out/pkg/hfamp_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$out/pkg"; echo "FAIL: no $deb"; exit 1; }

# Contents.
dpkg-deb -c "$deb" | awk '{ print $1 " " $6 ($7 == "->" ? " -> " $8 : "") }' >"$out/contents"
for want in \
    "-rwxr-xr-x ./opt/VekOnx/hfamp" \
    "-rw-r--r-- ./lib/systemd/system/hfamp.service" \
    "lrwxrwxrwx ./opt/fonts/PTS55F_W.ttf -> /usr/share/fonts/truetype/paratype/PTS55F.ttf" \
    "lrwxrwxrwx ./opt/fonts/PTS75F_W.ttf -> /usr/share/fonts/truetype/paratype/PTS75F.ttf" \
    "drwxr-xr-x ./opt/set/"; do
    grep -qxF -- "$want" "$out/contents" || fail "not in the package: $want"
done
for pic in start start120 statusB status img1 img1b img3 img3b m5a; do
    grep -qxF -- "-rw-r--r-- ./opt/VekOnx/$pic.png" "$out/contents" || fail "picture missing: $pic.png"
done
dpkg-deb -c "$deb" | awk '$2 != "root/root" { print }' | grep . && fail "files not owned by root"
# The pass phrase is made at install, never shipped.
grep -q "etc/hfamp" "$out/contents" && fail "the package ships /etc/hfamp"

# Control fields.
dpkg-deb -f "$deb" Package Version Architecture >"$out/fields"
printf 'Package: hfamp\nVersion: %s\nArchitecture: %s\n' "$version" "$arch" | cmp -s - "$out/fields" ||
    { cat "$out/fields"; fail "package, version or architecture"; }
depends=$(dpkg-deb -f "$deb" Depends)
for dep in fonts-dejavu-core fonts-dejavu-extra fonts-paratype init-system-helpers libc6 libfreetype6 libpng16-16 libusb-1.0-0 libopus0; do
    echo "$depends" | tr ',' '\n' | sed 's/^ *//; s/ .*//' | grep -qxF "$dep" || fail "no dependency on $dep: $depends"
done
dpkg-deb -I "$deb" | grep -q ' postinst ' || fail "no postinst"
dpkg-deb -I "$deb" | grep -q ' postrm ' || fail "no postrm"

# The unit, checked by systemd itself in a root that holds the package and the
# host's own units (the unit's targets and its program must exist there).
mkdir -p "$out/root/lib/systemd/system"
dpkg-deb -x "$deb" "$out/root"
cp -rn /usr/lib/systemd/system/. "$out/root/lib/systemd/system/" 2>/dev/null
if ! systemd-analyze verify --root="$out/root" /lib/systemd/system/hfamp.service >"$out/verify" 2>&1 ||
    [ -s "$out/verify" ]; then
    cat "$out/verify"
    fail "systemd-analyze verify"
fi
unit="$out/root/lib/systemd/system/hfamp.service"
for line in "Type=simple" "WorkingDirectory=/opt/VekOnx" "ExecStart=/opt/VekOnx/hfamp" "Restart=on-failure" \
    "StandardOutput=journal" "StandardError=journal" "WantedBy=multi-user.target"; do
    grep -qxF "$line" "$unit" || fail "unit lacks $line"
done
# The stop time-out lies above the station's own shutdown (about 3 s after SIGTERM).
stop=$(sed -n 's/^TimeoutStopSec=\([0-9]*\)s$/\1/p' "$unit")
[ -n "$stop" ] && [ "$stop" -gt 5 ] || fail "TimeoutStopSec"
grep -q '^RestartSec=[1-9]' "$unit" || fail "no pause between restarts"

# Maintainer scripts against a scratch root.
dpkg-deb -e "$deb" "$out/control"
mkdir -p "$out/stubs" "$out/inst"
for c in deb-systemd-helper deb-systemd-invoke systemctl; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$c" "$out/calls" >"$out/stubs/$c"
    chmod 755 "$out/stubs/$c"
done
run() { PATH="$out/stubs:$PATH" DPKG_ROOT="$out/inst" sh "$out/control/$1" "$2" >/dev/null; }
run postinst configure || fail "postinst configure"
pass="$out/inst/etc/hfamp/remote-pass"
if [ -f "$pass" ]; then
    [ "$(stat -c %a "$pass")" = 600 ] || fail "pass phrase mode $(stat -c %a "$pass")"
    [ "$(wc -l <"$pass")" = 1 ] || fail "pass phrase is not one line"
    grep -qxE '[A-Za-z0-9]{12}' "$pass" || fail "pass phrase is not 12 letters and digits"
    first=$(cat "$pass")
    run postinst configure
    [ "$(cat "$pass")" = "$first" ] || fail "a second configure replaced the pass phrase"
    rm "$pass"
    run postinst configure
    [ "$(cat "$pass")" != "$first" ] || fail "two installations got the same pass phrase"
else
    fail "postinst made no pass phrase"
fi
grep -qxF "deb-systemd-helper enable hfamp.service" "$out/calls" || { cat "$out/calls"; fail "unit not enabled"; }
run postrm purge || fail "postrm purge"
[ -e "$pass" ] && fail "purge left the pass phrase"
grep -qxF "deb-systemd-helper purge hfamp.service" "$out/calls" || fail "purge did not purge the unit"

if [ "$fails" -gt 0 ]; then
    echo "$fails failed"
    exit 1
fi
echo "package $deb: contents, control, unit and maintainer scripts as expected"
