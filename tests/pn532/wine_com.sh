#!/usr/bin/env bash
# Runs one Windows program under Wine against vesk-vpn532, a Linux program of
# the host build, through a COM port of the build's Wine prefix mapped onto
# the virtual PN532's pseudo-terminal ($WINEPREFIX/dosdevices/comN):
#   wine_com.sh VPN532 PREFIX N WORK "VPN532 ARGS" FRAMES -- PROGRAM [ARGS...]
# PROGRAM runs with RFPN532_DEVICE=COMN; its output and exit status are
# passed on. FRAMES, unless "-", is the number of command frames the chip
# must have answered by the end. Each test takes a port number of its own,
# so the tests of one prefix run side by side.
set -uo pipefail
vpn532=$1 prefix=$2 port=$3 work=$4 chip_args=$5 frames=$6
shift 6
[ "$1" = "--" ] && shift

rm -rf "$work"
mkdir -p "$work" "$prefix/dosdevices"
link=$prefix/dosdevices/com$port
# shellcheck disable=SC2086
"$vpn532" --link "$link" --report "$work/counts.txt" --log "$work/frames.log" $chip_args >"$work/vpn532.out" 2>&1 &
chip=$!
trap 'kill $chip 2>/dev/null; wait $chip 2>/dev/null' EXIT
for _ in $(seq 200); do
  [ -L "$link" ] && [ -f "$work/counts.txt" ] && break
  sleep 0.05
done
[ -L "$link" ] || { echo "wine_com: vesk-vpn532 did not come up:"; cat "$work/vpn532.out"; exit 1; }

RFPN532_DEVICE=COM$port "$@"
rc=$?
kill $chip 2>/dev/null
wait $chip 2>/dev/null
trap - EXIT
if [ "$frames" != "-" ]; then
  got=$(sed -n 's/^frames=//p' "$work/counts.txt")
  if [ "$got" != "$frames" ]; then
    echo "wine_com: the chip answered $got command frames, expected $frames; see $work/frames.log"
    exit 1
  fi
  echo "wine_com: $got command frames"
fi
exit "$rc"
