#!/bin/bash
# System test of the external genlock reference, card-error recovery and the input-backup
# relations in the sandbox with writes enabled, on the three-card chassis with a second
# output card, a client in control on the control port:
# - reference changes made through the chassis's control socket, with genlock off and then
#   with genlock to the reference (written through the test group), give the genlock
#   events (0x1105) and the signal state the device stores;
# - a card error of an output slot reads that slot's connect status and no other's; one of
#   the input slot saves the layer file and sends a global update;
# - relations written through the test group reach the relation file, and the pairs that
#   name the input card leave it when the card is pulled.
#   genlock_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The AUX card, the input card, the scenario's output card and the one inserted here; two
# empty input slots for the relations.
if [ "$chassis" = c17 ]; then
  aux=0 input=3 output=12 second=13 spare_a=5 spare_b=6
else
  aux=14 input=2 output=11 second=10 spare_a=4 spare_b=5
fi

program=$build/tests/quelmar-$chassis-systest
start_sandbox --scenario "$src/sim/scenarios/$chassis-three-cards.json"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
device_data=$work/data/Device
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1" >/dev/null; }
qc() { nsenter -t "$pid" -n "$build/tests/client/qclient" "$@"; }
field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p" | head -n 1; }
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

slot_online() {
  python3 - "$device_data/slots/slot$1.json" "$2" <<'PY'
import json, sys
try:
    s = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if s.get("online") == int(sys.argv[2]) else 1)
PY
}
ctl "{\"cmd\":\"insert\",\"slot\":$second,\"model\":\"0x774B\"}"
check "the second output card online" wait_for 150 slot_online $second 1

# The stored signal state is "extSignalIn status".
signal() {
  python3 - "$device_data/genlockSignal.json" <<'PY'
import json, sys
try:
    s = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(1)
print(s.get("extSignalIn"), s.get("status"))
PY
}
signal_is() { test "$(signal)" = "$1 $2"; }
# The frequency of a reference count, in hundredths of a hertz.
freq() { python3 -c "print(int(125000000 / $1 * 100) & 0xFFFF)"; }

# The reference as the scenario starts it, seen by the first pass; genlock off.
check "reference present at start, genlock off ($(signal))" wait_for 100 signal_is 1 0

address=$(nsenter -t "$pid" -n ip -o -4 addr show eth1 | sed -n 's/.* inet \([0-9.]*\)\/.*/\1/p')
events=$tmp/events.out
nsenter -t "$pid" -n "$build/tests/eventwatchprobe" "$address" >"$events" 2>&1 &
probe=$!
check "a client takes control" wait_for 100 grep -q '^control$' "$events"

# Markers: events queued through the test group after everything a step queues; the event
# queue keeps its order, so the genlock events of a step are those before its marker.
marker=0
mark() {
  marker=$((marker + 1))
  qc --port 8082 write 0xEE 0x05 2 "{\"kind\":1,\"code\":60933,\"argument\":$marker}" >/dev/null
  wait_for 100 grep -q "^event ee05 $(printf '0x%08x' $marker) " "$events"
}
genlock_events_before_marker() {
  awk -v want="$(printf '0x%08x' "$marker")" '
    $1 == "event" && $2 == "ee05" { if ($3 == want) { print n; exit } n = 0 }
    $1 == "event" && $2 == "1105" { n++ }' "$events"
}
check "first marker" mark
reference_reads() { grep -c '"kind":"backboard".*"addr":4088,' "$record"; }
reads_reach() { test "$(reference_reads)" -ge "$1"; }
# step WHAT EVENTS EXT STATUS CONTROL: changes the reference, lets a whole poll pass see it
# (the pass after it starts), then counts the genlock events it queued.
step() {
  local what=$1 want=$2 ext=$3 status=$4
  ctl "$5"
  local reads
  reads=$(reference_reads)
  check "$what: a whole pass sees it" wait_for 100 reads_reach $((reads + 2))
  check "$what: marker" mark
  local got
  got=$(genlock_events_before_marker)
  check "$what: $want genlock event(s) ($got)" test "$got" = "$want"
  check "$what: signal state $ext $status ($(signal))" signal_is "$ext" "$status"
}

# Genlock off: only the presence changes are reported.
count=2083333
step "genlock off, reference unplugged" 1 0 0 '{"cmd":"genlock","stable":0}'
step "genlock off, reference plugged" 1 1 0 '{"cmd":"genlock","stable":1}'
count=$((count + 1000))
step "genlock off, reference changed" 0 1 0 "{\"cmd\":\"genlock\",\"count\":$count}"

# Genlock to the reference: with no normal screen to follow it the state is failed, and
# the frequency stands for the presence.
check "genlock to the reference written" \
  test "$(qc --port 8082 write 0xEE 0x08 2 '{"type":1,"interfaceId":0}' | field ack)" = 0
check "genlock written: marker" mark
check "genlock written: one genlock event ($(genlock_events_before_marker))" \
  test "$(genlock_events_before_marker)" = 1
check "genlock written: failed, at the reference's frequency ($(signal))" \
  signal_is "$(freq $count)" 3
count=$((count + 15))
step "genlock on, reference changed by 15" 0 "$(freq $((count - 15)))" 3 \
  "{\"cmd\":\"genlock\",\"count\":$count}"
count=$((count + 16))
step "genlock on, reference changed by 16" 2 "$(freq $count)" 3 \
  "{\"cmd\":\"genlock\",\"count\":$count}"
step "genlock on, reference unplugged" 2 0 3 '{"cmd":"genlock","stable":0}'
step "genlock on, reference plugged" 2 "$(freq $count)" 3 '{"cmd":"genlock","stable":1}'

# Card errors: the output card's first, then the input card's; interrupts are handled one
# at a time in order, so once the input card's is done the output card's is too. The
# connect-status reads (DF 0x2000D00, Q 0xEF000D00 on the card link) of output slots; the
# AUX card's are left out, its own watch reads them every second.
connect_reads() {
  tail -n +"$1" "$record" | grep '"kind":"card"' | grep -E '"addr":(33557760|4009757952),' |
    sed -n 's/.*"slot":\([0-9]*\),.*/\1/p' | grep -vx "$aux" | sort -u | tr '\n' ' '
}
connect_reads_are() { test "$(connect_reads "$1")" = "$2"; }
ddr_stamp() { stat -c '%i %Y' "$work/data/ddrfile.struct" 2>/dev/null; }
ddr_saved() { test "$(ddr_stamp)" != "$1"; }
at=$(($(wc -l <"$record") + 1))
ctl "{\"cmd\":\"card_error\",\"slots\":[$output]}"
check "output card error: the slot's connect status read" \
  wait_for 50 connect_reads_are "$at" "$output "
check "output card error handled" wait_for 50 grep -q "INT: OnAuxError:Interrupt cardId\[$output\]" "$log"
ddr_before=$(ddr_stamp)
# The file's time is in seconds: a save in the same second shows as its new inode.
input_at=$(($(wc -l <"$record") + 1))
ctl "{\"cmd\":\"card_error\",\"slots\":[$input]}"
updated() { tail -n +"$input_at" "$record" | grep -q '"kind":"update"'; }
check "input card error: a global update" wait_for 50 updated
check "input card error: the layer file saved" wait_for 50 ddr_saved "$ddr_before"
check "input card error handled" grep -q "INT: OnAuxError:Interrupt cardId\[$input\]" "$log"
check "no connect status read of any other slot ($(connect_reads "$at"))" \
  connect_reads_are "$at" "$output "

# Relations: three pairs, two of them naming the input card's connectors 0 and 1.
id() { echo $(($1 << 16 | $2 << 8)); }
pairs="[$(id $input 0),$(id $spare_a 0)] [$(id $spare_a 1),$(id $spare_b 0)] [$(id $spare_b 1),$(id $input 1)]"
relation_json=$(python3 -c "
import json, sys
pairs = [json.loads(p) for p in sys.argv[1:]]
print(json.dumps({'interfaceRelation': {'enable': 1, 'relation': [
    {'type': 1, 'interfaceA': a, 'interfaceB': b, 'actualInterface': 0} for a, b in pairs]}}))
" $pairs)
# The file's entries as "A>B" words, empty entries as "-", then the enable flag.
relations() {
  python3 - "$device_data/interfaceRelation.json" <<'PY'
import json, sys
try:
    s = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(1)
words = []
for e in s.get("relation", [])[:3]:
    if any(e.get(k, 0) for k in ("type", "interfaceA", "interfaceB", "actualInterface")):
        words.append("%d:%d>%d" % (e.get("type", 0), e.get("interfaceA", 0), e.get("interfaceB", 0)))
    else:
        words.append("-")
print(" ".join(words), "enable=%d" % s.get("enable", 0))
PY
}
relations_are() { test "$(relations)" = "$1"; }
written="1:$(id $input 0)>$(id $spare_a 0) 1:$(id $spare_a 1)>$(id $spare_b 0) 1:$(id $spare_b 1)>$(id $input 1) enable=1"
check "relations written" \
  test "$(qc --port 8082 write 0xEE 0x09 2 "$relation_json" | field ack)" = 0
check "the relation file holds them ($(relations))" wait_for 50 relations_are "$written"
ctl "{\"cmd\":\"pull\",\"slot\":$input}"
check "input card offline" wait_for 150 slot_online $input 0
left="- 1:$(id $spare_a 1)>$(id $spare_b 0) - enable=1"
check "the pairs naming the pulled card left the file ($(relations))" \
  wait_for 50 relations_are "$left"

check "program still running" test -e "/proc/$pid"
kill "$probe" 2>/dev/null
wait "$probe" 2>/dev/null

stop_sandbox
finish
