#!/bin/bash
# System test of the card logs in the sandbox with writes enabled, on the three-card chassis
# whose input card's log is given by size, with the files the log export copies seeded
# (otherwise the overlay would show the host's own). Standard TFTP clients on the forwarded
# port 69 fetch the online card's log and get the card's bytes, a write lands in the
# card-log directory, and names the server refuses leave no file behind. A PC client has
# the device export its logs (the control card, the input card and an empty slot): the
# device shows itself busy with the export, then publishes an encrypted log.zip in the web
# folder holding the card's log and the seeded files, and removes its staging tree. The
# deletion of the log file during a long card read cancels the export: the read stops and
# nothing is published.
#   logs_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The DF input card, an empty input slot and an empty output slot.
if [ "$chassis" = c17 ]; then
  input=3 spare=5 spare_output=13 install=/usr/c17/bin/Middleware
else
  input=2 spare=4 spare_output=9 install=/usr/c17/bin/C15_Middleware
fi

# What the export copies besides the program's own data and logs, each file naming itself.
seed=$(mktemp -d /tmp/quelmar-seed-XXXXXX)
seeded="/var/log/syslog /var/log/kern.log /var/log/gui/C17_Panel_GUI.log
  /usr/c17/bin/C17_Panel_GUI/panel.json /usr/c17/bin/Upgrade/upgrade.json $install/core.1
  /usr/c17/bin/C17_Panel_GUI/core.2 /usr/c17/bin/core.3"
for f in $seeded; do
  mkdir -p "$seed$(dirname "$f")"
  echo "$chassis seeded $f" >"$seed$f"
done
start_sandbox --scenario "$src/sim/scenarios/$chassis-three-cards.json" --forward \
  --port-offset "$offset" --seed "$seed"
mv "$seed" "$tmp/seed"
seed=$tmp/seed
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
not() { ! "$@"; }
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

# The log export through the protocol, by a PC client in control.
start_session
check "the client joins: registered, connected, in control and synced" wait_for 200 replied 0
record=$state/run/vchassis.jsonl
web=$state/upper/usr/c17/bin/appweb
password=$(sed -n 's/^QUELMAR_ARCHIVE_PASSWORD:STRING=//p' "$build/CMakeCache.txt")
status_is() {
  ask read 0x11 0x00 1 0 && test "$(j 'r["ack"]')" = 0 && holds "p['general']['status'] == $1"
}
# create_log PARTS: the create-log write of the log file with these parts.
create_log() {
  ask write 0xFA 0x09 2 0 "[{\"fileId\":0,\"fileType\":14,\"general\":{\"name\":\"log\"},\"parts\":$1}]" &&
    test "$(j 'r["ack"]')" = 0
}
size=$((2 << 20))
ctl "{\"cmd\":\"log\",\"slot\":$input,\"size\":$size}" >/dev/null
card_log $size "$tmp/card.log"
# Start-up leaves the status at 0; the export's end sets 1.
check "the status before ($(j "p['general']['status']" "$(reply_line 0)"))" status_is 0
check "an export of the control card, the input card and an empty output slot asked for" \
  create_log "[{\"type\":1,\"slotId\":0},{\"type\":2,\"slotId\":$input},{\"type\":3,\"slotId\":$spare_output}]"
check "the device shows the export meanwhile" status_is 5
check "log.zip published in the web folder" wait_for 300 test -f "$web/log.zip"
check "the device is back to normal" wait_for 50 status_is 1
check "the card-log progress: two cards asked for, one read" \
  test "$(cat "$subcard/Rate.json")" = '{"total":2,"finish":1,"percent":0}'
check "the staging tree gone ($(inside find /temp/logExport -mindepth 1 | head -3))" \
  test -z "$(inside find /temp/logExport -mindepth 1)"

cp "$web/log.zip" "$tmp/log.zip"
check "unzip tests the archive with the archive password" unzip -tq -P "$password" "$tmp/log.zip"
check "and not with another" not unzip -tq -P "x$password" "$tmp/log.zip"
unzip -q -P "$password" "$tmp/log.zip" -d "$tmp/unzipped"
staged=$tmp/unzipped/temp/logExport
check "every entry under temp/logExport/, the archive not in itself" \
  test -z "$(unzip -Z1 "$tmp/log.zip" | grep -v '^temp/logExport/\|/log\.zip$')"
check "info holds the control card's model" test "$(cat "$staged/info")" = 7507
card_logs=$(ls "$staged/log/subcard")
check "the online card's log alone ($(tr '\n' ' ' <<<"$card_logs"))" test "$card_logs" = "subcard_$input.log"
check "equal to the chassis's" same "$staged/log/subcard/subcard_$input.log" "$tmp/card.log"
check "the program's data" test -f "$staged/data/Middleware/data/Device/slots/slot$input.json"
check "the program's log" test -s "$staged/log/apipc/Quelmar.log"
copied() {
  case $1 in
    /var/log/gui/*) echo log/gui ;; /var/log/*) echo log ;;
    */C17_Panel_GUI/core*) echo core/C17_Panel_GUI ;; */C17_Panel_GUI/*) echo data/C17_Panel_GUI ;;
    */Upgrade/*) echo data/Upgrade ;; $install/*) echo core/Middleware ;; *) echo core/webd ;;
  esac
}
for f in $seeded; do
  check "$f copied" same "$staged/$(copied "$f")/$(basename "$f")" "$seed$f"
done
check "the password in no log line" not grep -q "$password" "$log"

# The log file deleted during a long card read cancels the export.
size=$((16 << 20))
ctl "{\"cmd\":\"log\",\"slot\":$input,\"size\":$size}" >/dev/null
published=$(sha256sum <"$web/log.zip")
reads_at=$(wc -l <"$record")
# log_reads: the input card's log-data reads since this export began.
log_reads() { tail -n +"$((reads_at + 1))" "$record" | grep -c "\"kind\":\"card\",\"slot\":$input,\"addr\":4192,"; }
reading() { test "$(log_reads)" -ge 100; }
check "an export of the input card's long log asked for" \
  create_log "[{\"type\":2,\"slotId\":$input},{\"type\":1,\"slotId\":0}]"
check "the card's log being read" wait_for 100 reading
check "the log file deleted" ask write 0xFA 0x01 2 0 '[{"fileId":255,"fileType":14}]'
check "answered 0" test "$(j 'r["ack"]')" = 0
stopped_at=$(log_reads)
check "the card read stopped for the cancel" \
  grep -q "LogExport is canceled, stop subcard log export. slotId = $input" "$log"
check "the cancel acknowledged" grep -q "LogExport: cancle success." "$log"
check "the device is back to normal" wait_for 50 status_is 1
check "no read after the cancel ($stopped_at of $((size / 1024)))" \
  test "$(log_reads)" -eq "$stopped_at" -a "$stopped_at" -lt $((size / 1024))
check "nothing published: the earlier log.zip stays" test "$(sha256sum <"$web/log.zip")" = "$published"
check "no archive in the staging tree" not inside test -e /temp/logExport/log.zip
check "no system-wide kill" not grep -q '"argv":\["killall"' "$state/run/commands.log"

end_session
check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
