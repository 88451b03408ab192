#!/bin/bash
# System test of the card logs over TFTP in the sandbox with writes enabled, on the
# three-card chassis whose input card's log is given by size: standard TFTP clients on the
# forwarded port 69 fetch the online card's log and get the card's bytes, a write lands in
# the card-log directory, and names the server refuses leave no file behind.
#   logs_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The AUX card, the DF input card, the Q output card and an empty input slot.
if [ "$chassis" = c17 ]; then
  aux=0 input=3 output=12 spare=5
else
  aux=14 input=2 output=11 spare=4
fi

start_sandbox --scenario "$src/sim/scenarios/$chassis-three-cards.json" --forward \
  --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
subcard=$state/upper/var/log/subcard
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

# card_log SIZE FILE: the log the chassis gives by size, byte i the top byte of i * 2654435761.
card_log() {
  python3 -c '
import sys
n = int(sys.argv[1])
sys.stdout.buffer.write(bytes((i * 2654435761 % 2**32) >> 24 for i in range(n)))' "$1" >"$2"
}
size=300001
check "the input card's log given by size" ctl "{\"cmd\":\"log\",\"slot\":$input,\"size\":$size}"
card_log $size "$tmp/card.log"

# TFTP on the forwarded port: the device answers from the port it was asked on.
tftp_port=$((69 + offset))
atftp_get() { atftp --trace --tftp-timeout 2 "$@" 127.0.0.1 $tftp_port >"$tmp/atftp.out" 2>&1; }
same() { cmp -s "$1" "$2"; }
# refused ATFTP_ARGS...: the transfer ends on an ERROR from the device, not on silence.
refused() { ! atftp_get "$@" && grep -q "error received from server" "$tmp/atftp.out"; }

check "atftp fetches the input card's log (blksize 1024, tsize)" atftp_get \
  --option "blksize 1024" --option "tsize 0" -g -r "subcard_$input.log" -l "$tmp/atftp.log"
check "the options answered with the log's size ($(grep -m1 OACK "$tmp/atftp.out" | tr -d "\b"))" \
  grep -q "received OACK <tsize: $size, blksize: 1024," "$tmp/atftp.out"
check "it is the card's log ($(stat -c %s "$tmp/atftp.log" 2>/dev/null) bytes)" \
  same "$tmp/atftp.log" "$tmp/card.log"
check "curl fetches it too (tsize before blksize)" curl -sS --max-time 20 --tftp-blksize 8192 \
  -o "$tmp/curl.log" "tftp://127.0.0.1:$tftp_port/subcard_$input.log"
check "the card's log again ($(stat -c %s "$tmp/curl.log" 2>/dev/null) bytes)" \
  same "$tmp/curl.log" "$tmp/card.log"

# A write lands in the card-log directory, byte for byte.
head -c 70000 /dev/urandom >"$tmp/note.bin"
check "curl writes a file" curl -sS --max-time 20 -T "$tmp/note.bin" \
  "tftp://127.0.0.1:$tftp_port/subcard_note.bin"
check "it is in /var/log/subcard/" same "$subcard/subcard_note.bin" "$tmp/note.bin"
check "atftp writes one (blksize 512, tsize)" atftp_get --option "blksize 512" --option "tsize 0" \
  -p -l "$tmp/note.bin" -r subcard_atftp.bin
check "it is in /var/log/subcard/ too" same "$subcard/subcard_atftp.bin" "$tmp/note.bin"

# A written file under a card's log name does not stand in for the card's log.
check "a file written under the input card's log name" atftp_get --option "tsize 0" \
  -p -l "$tmp/note.bin" -r "subcard_$input.log"
check "a read still serves the card's log" atftp_get --option "blksize 1024" \
  -g -r "subcard_$input.log" -l "$tmp/again.log"
check "byte for byte" same "$tmp/again.log" "$tmp/card.log"

# Refused names leave nothing, neither in the card-log directory nor beside it.
check "a write of another name is refused" refused --option "tsize 0" \
  -p -l "$tmp/note.bin" -r notes.bin
check "a write with a path is refused" refused --option "tsize 0" \
  -p -l "$tmp/note.bin" -r subcard_x/../../../../temp/escape.bin
check "a read of the empty slot's log is refused" refused \
  --option "blksize 1024" -g -r "subcard_$spare.log" -l "$tmp/none.log"
check "no file for any of them" test ! -e "$subcard/notes.bin" -a ! -e "$subcard/subcard_$spare.log" \
  -a ! -e "$state/upper/temp/escape.bin"

check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
