#!/bin/bash
# System test of input frame capture in the sandbox with card writes on, through the test
# group's capture rows on the panel port (forwarded to the host), small frames and
# shortened waits, the capture stream's reads slowed by the chassis so that the progress
# can be followed:
# - on a DF and a Q input card, a 64 x 32 input: the row starts the capture (arm and start
#   at the connector's register, the Q card's arm at its direct address), the progress row
#   shows it running, then done at 100; the file is the card's frame, read in 8 blocks;
# - a 128 x 64 capture cancelled by deleting its file: no operation left, the capture
#   failed, its file holding exactly the blocks read;
# - an input without a signal: the capture fails with no capture request to the card;
# - a card error raised during a capture is only noted, and handled once the capture ends.
#   capture_input_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The default scenario's first two input cards: a DF and a Q card.
if [ "$chassis" = c17 ]; then df=1 q=2; else df=0 q=1; fi

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed" --forward --port-offset "$offset"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$@"; }
check "start-up reaches its end" wait_for 300 grep -q "START: done" "$log"

qp() { "$build/tests/client/qclient" --port $((8082 + offset)) "$@"; }
id_of() { echo $(($1 << 16 | $2 << 8)); }
# holds_progress ID EXPR: EXPR over the progress row's payload p for interface ID (op: the
# running capture's operation or None, cap: the interface's capture record).
holds_progress() {
  qp read 0xEE 0x19 1 "{\"interfaceId\":$1}" | python3 -c '
import json, sys
p = json.loads(json.loads(sys.stdin.readline())["payload"])
op, cap = p["operation"], p["capture"]
sys.exit(0 if eval(sys.argv[1]) else 1)' "$2"
}
progress() { qp read 0xEE 0x19 1 "{\"interfaceId\":$1}" | sed -n 's/.*"payload":"\(.*\)".*/\1/p'; }
# arrives SLOT CONNECTOR W H: the signal the card sees, taken by the program's timing read
# after a card error.
arrives() {
  local size="\"width\":$3,\"height\":$4,\"refresh\":6000"
  [ "$3" = 0 ] && size='"off":true'
  ctl "{\"cmd\":\"signal\",\"slot\":$1,\"connector\":$2,$size}" >/dev/null
  ctl "{\"cmd\":\"card_error\",\"slots\":[$1]}" >/dev/null
  wait_for 100 timing_is "$@"
}
timing_is() {
  python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
sys.exit(0 if [t["horizontal"]["addTime"], t["vertical"]["addTime"]] == [int(sys.argv[2]), int(sys.argv[3])] else 1)' \
    "$(printf '%s/data/Interfaces/Interface00%02x%02x00/actualTiming.json' "$work" "$1" "$2")" "$3" "$4" 2>/dev/null
}
# slow SLOT COUNT MS: the slot's next COUNT capture-stream reads answer MS later.
slow() {
  ctl "{\"cmd\":\"fault\",\"link\":\"eth\",\"mode\":\"delay\",\"ms\":$3,\"count\":$2,\"slot\":$1,\"addr\":$((0x7000200))}" >/dev/null
}
capture() {  # FILE_ID INTERFACE_ID
  test_row 0x17 "{\"fileType\":0,\"fileId\":$1,\"source\":{\"type\":2,\"id\":$2},\"armWaitMs\":5,\"progressMs\":20}"
}
# stream_reads LINE SLOT: the capture-stream reads of the slot since LINE, as their
# record's "capture" words.
stream_reads() {
  ctl "{\"cmd\":\"records\",\"kind\":\"card\",\"code\":[0,2],\"slot\":$2,\"addr\":$((0x7000200)),\"from\":$1}" |
    python3 -c 'import json, sys; print(" ".join(r.get("capture", "?") for r in json.load(sys.stdin)["records"]))'
}
frame_file() { printf '%s/data/file/BKG/%d/file.src' "$work" "$1"; }
arm=00010000000010050000000000000005 arm=${arm}00000000
start=01000001000010050000000000000000 start=${start}03000000

# --- A frame in either family -------------------------------------------------------------

file=3
for at in "$df:1" "$q:2"; do
  s=${at%:*} c=${at#*:} id=$(id_of "${at%:*}" "${at#*:}")
  check "$s-$c: 64 x 32 arrives" arrives "$s" "$c" 64 32
  slow "$s" 8 150
  line=$(mark)
  check "$s-$c: the capture into file $file starts (0)" test "$(capture $file "$id")" = 0
  check "$s-$c: the progress shows it running ($(progress "$id"))" \
    wait_for 50 holds_progress "$id" 'op and op["status"] == 1 and op["percent"] < 100 and cap["status"] == 1'
  check "$s-$c: then done at 100 ($(progress "$id"))" \
    wait_for 100 holds_progress "$id" 'op["status"] == 0 and op["percent"] == 100 and cap["status"] == 0'
  ctl --frame "$s" "$tmp/frame.src" >/dev/null
  check "$s-$c: the file is the card's frame" cmp -s "$(frame_file $file)" "$tmp/frame.src"
  check "$s-$c: read in 8 blocks of the frame ($(stream_reads "$line" "$s"))" \
    test "$(stream_reads "$line" "$s")" = "frame frame frame frame frame frame frame frame"
  arm_at=$((0x7000100 + c))
  [ "$s" = "$q" ] && arm_at=$((0xEF070100 + c))
  want=$(printf '%d %x %s\n%d %x %s' "$s" "$arm_at" "$arm" "$s" $((0x7000100 + c)) "$start")
  got=$(card_writes "$line" | awk -v s="$s" '$1 == s')
  check "$s-$c: armed and started at the connector's register" test "$got" = "$want"
  [ "$got" = "$want" ] || printf '  got:  %s\n  want: %s\n' "$got" "$want"
  file=$((file + 1))
done

# --- Cancelled by deleting its file ---------------------------------------------------------

id=$(id_of $df 3)
check "$df-3: 128 x 64 arrives" arrives $df 3 128 64
slow $df 40 60
line=$(mark)
check "$df-3: the capture into file 5 starts (0)" test "$(capture 5 "$id")" = 0
check "$df-3: a tenth read" wait_for 100 holds_progress "$id" 'cap["percent"] >= 10'
check "$df-3: the delete of file 5 answers 0" test "$(test_row 0x18 '{"fileType":0,"fileId":5}')" = 0
check "$df-3: no capture left, its own failed and disabled ($(progress "$id"))" \
  holds_progress "$id" 'op is None and cap["status"] == 2 and cap["percent"] == 0 and cap["enable"] == 0'
ctl '{"cmd":"fault","link":"eth","mode":"none"}' >/dev/null
read_blocks=$(stream_reads "$line" $df | wc -w)
ctl --frame $df "$tmp/frame.src" >/dev/null
size=$(stat -c %s "$(frame_file 5)")
check "$df-3: stopped early ($read_blocks of 32 blocks read)" test "$read_blocks" -lt 32
check "$df-3: the file holds the blocks read ($size bytes)" test "$size" = $((read_blocks * 1024))
check "$df-3: and they are the frame's" cmp -s -n "$size" "$(frame_file 5)" "$tmp/frame.src"

# --- No signal ------------------------------------------------------------------------------

id=$(id_of $q 0)
check "$q-0: nothing arrives" arrives $q 0 0 0
line=$(mark)
check "$q-0: the capture into file 6 is asked for (0)" test "$(capture 6 "$id")" = 0
check "$q-0: it fails ($(progress "$id"))" \
  wait_for 100 holds_progress "$id" 'op["status"] == 2 and cap["status"] == 2'
check "$q-0: no capture request reached the card" \
  test -z "$(stream_reads "$line" $q)$(card_writes "$line" | awk -v s=$q '$1 == s && $2 ~ /^(7000|ef070)10/')"

# --- A card error during a capture -----------------------------------------------------------

id=$(id_of $df 1)
slow $df 8 150
line=$(mark)
check "$df-1: the capture into file 7 starts (0)" test "$(capture 7 "$id")" = 0
check "$df-1: running" wait_for 50 holds_progress "$id" 'cap["status"] == 1 and cap["percent"] > 0'
ctl "{\"cmd\":\"card_error\",\"slots\":[$df]}" >/dev/null
check "$df-1: the card error is only noted" wait_for 50 grep -q "onAuxErr in Capture, type\[2\], cardId\[$df\]" "$log"
check "$df-1: done ($(progress "$id"))" wait_for 100 holds_progress "$id" 'cap["status"] == 0'
check "$df-1: the noted card error handled after the capture" \
  wait_for 50 grep -q "INT: OnAuxError: Interrupt cardId\[$df\]" "$log"
noted=$(grep -n "onAuxErr in Capture, type\[2\], cardId\[$df\]" "$log" | tail -1 | cut -d: -f1)
done_at=$(grep -n -- "-- slot id=$df;interface pos=1 res=0" "$log" | tail -1 | cut -d: -f1)
replayed=$(grep -n "INT: OnAuxError: Interrupt cardId\[$df\]" "$log" | tail -1 | cut -d: -f1)
check "$df-1: noted ($noted), the capture's end ($done_at), then handled ($replayed)" \
  test "${noted:-0}" -lt "${done_at:-0}" -a "${done_at:-0}" -lt "${replayed:-0}"

check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
