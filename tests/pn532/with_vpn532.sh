#!/usr/bin/env bash
# Runs one program against a vesk-vpn532 of its own, for tests that are no
# GoogleTest programs:
#   with_vpn532.sh VPN532 LINK DEVICE WORK "VPN532 ARGS" FRAMES -- PROGRAM [ARGS...]
# The virtual PN532's pseudo-terminal gets the link LINK, and PROGRAM runs
# with RFPN532_DEVICE=DEVICE. Under Wine LINK is $WINEPREFIX/dosdevices/comN
# and DEVICE is COMN: a Windows program of the Windows build reaches the
# Linux program of the host build through that COM port. Each test takes a
# port of its own, so the tests of one prefix run side by side. PROGRAM's
# output and exit status are passed on; FRAMES, unless "-", is the number
# of command frames the chip must have answered by the end. VPN532_EMULATOR,
# when set, is the command line that starts VPN532 (qemu-user in a cross
# build).
set -uo pipefail
vpn532=$1 link=$2 device=$3 work=$4 chip_args=$5 frames=$6
shift 6
[ "$1" = "--" ] && shift

rm -rf "$work"
mkdir -p "$work" "$(dirname "$link")"
# shellcheck disable=SC2086
${VPN532_EMULATOR:-} "$vpn532" --link "$link" --report "$work/counts.txt" --log "$work/frames.log" $chip_args >"$work/vpn532.out" 2>&1 &
chip=$!
trap 'kill $chip 2>/dev/null; wait $chip 2>/dev/null' EXIT
for _ in $(seq 200); do
  [ -L "$link" ] && [ -f "$work/counts.txt" ] && break
  sleep 0.05
done
[ -L "$link" ] || { echo "with_vpn532: vesk-vpn532 did not come up:"; cat "$work/vpn532.out"; exit 1; }

RFPN532_DEVICE=$device "$@"
rc=$?
kill $chip 2>/dev/null
wait $chip 2>/dev/null
trap - EXIT
if [ "$frames" != "-" ]; then
  got=$(sed -n 's/^frames=//p' "$work/counts.txt")
  if [ "$got" != "$frames" ]; then
    echo "with_vpn532: the chip answered $got command frames, expected $frames; see $work/frames.log"
    exit 1
  fi
  echo "with_vpn532: $got command frames"
fi
exit "$rc"
