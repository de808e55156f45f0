#!/bin/sh
# Makes a self-signed certificate and key for the remote port's TLS, for the station's
# own address, and the installation file that names them:
#   make-remote-tls.sh ROOT ADDRESS [NAME]
# ROOT is the installation root ("/" on the station), ADDRESS its IPv4 address and NAME
# an optional host name, both written into the certificate. The key is readable by root
# only. A browser shows a warning for a self-signed certificate until it is told to
# trust it (import ROOT/etc/hfamp/remote.crt, or accept it once).
set -eu
if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  echo "usage: $0 ROOT ADDRESS [NAME]" >&2
  exit 2
fi
root=$1 addr=$2 name=${3:-hfamp}
# The address and the name go into a command line and a certificate: only what an
# address or a host name may hold.
case $addr in (*[!0-9.]*|"") echo "$0: $addr is not an IPv4 address" >&2; exit 2;; esac
case $name in (*[!A-Za-z0-9.-]*|-*|"") echo "$0: $name is not a host name" >&2; exit 2;; esac
dir=${root%/}/etc/hfamp
umask 077
mkdir -p "$dir"
openssl req -x509 -newkey rsa:2048 -nodes -sha256 -days 3650 \
  -keyout "$dir/remote.key" -out "$dir/remote.crt" \
  -subj "/CN=$name" -addext "subjectAltName=IP:$addr,DNS:$name" 2>/dev/null
chmod 600 "$dir/remote.key"
chmod 644 "$dir/remote.crt"
printf 'certificate /etc/hfamp/remote.crt\nkey /etc/hfamp/remote.key\n' > "$dir/remote-tls"
chmod 644 "$dir/remote-tls"
echo "$dir/remote.crt and remote.key made for $addr ($name); $dir/remote-tls names them"
