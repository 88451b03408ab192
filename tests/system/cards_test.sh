#!/bin/bash
# System test of card polling in the sandbox with writes enabled, on the three-card chassis
# (the AUX card, a DF input card and a Q output card whose model has high bits set): the
# card wait ends on the cards; the chassis's record shows identification in slot order, the
# presence bytes, each card's clock, the canvas and channel records of the input mosaic;
# the crosspoint holds the input chain and the output cards' multiviewer links; the slot
# files hold the identified models. Then a client in control gets one card event per card
# as the input and output cards are pulled (offline after five polls) and cards of other
# models are inserted (back with their models' layouts).
#   cards_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# Slots in presence-bit order (the AUX card, the input card, the output card), every output
# slot's multiviewer links in lane set A, the output card's in lane set B, and the input
# chain of the input card alone.
if [ "$chassis" = c17 ]; then
  aux=0 input=3 output=12 presence_bytes=16 aux_model=30537
  links_b="135>21 125>29"
  all_links_a="52>36 36>6 15>4 29>23 55>5 47>37 103>21 127>29 143>15 124>38 22>13 4>82 70>22 62>96"
  chain="99>25"
else
  aux=14 input=2 output=11 presence_bytes=14 aux_model=30536
  links_b="159>69 109>36"
  all_links_a="37>159 46>39 95>150 87>37 135>157 127>23 157>69 151>36 145>71 155>21"
  chain="2>137"
fi

start_sandbox --scenario "$src/sim/scenarios/$chassis-three-cards.json"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1" >/dev/null; }
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

# The card wait: ended by the cards, not by its time-out.
check "the card wait ends on the cards" grep -q "SUBCARD:WaitSubOnline OK" "$log"
check "no time-out marker" test ! -e "$work/timeout.a"

# Identification: the DF identity read (any model) goes to every card first, in slot order.
first_reads=$(grep '"kind":"card"' "$record" | grep '"addr":2,"code":0,' |
  sed -n 's/.*"slot":\([0-9]*\),.*/\1/p' | awk '!seen[$0]++' | tr '\n' ' ')
check "identified in slot order ($first_reads)" test "$first_reads" = "$aux $input $output "

# Presence bytes: byte k holds presence bit k + 1; the input and output cards are bits 3 and 12.
bytes=$(python3 -c "
b = [0] * $presence_bytes
b[2] = b[11] = 1
print(''.join('%02x' % x for x in b))")
check "presence bytes written" grep -q "\"kind\":\"backboard\",\"addr\":917504,.*\"data\":\"$bytes\"" "$record"

# Each card's clock: the nine-byte date record at 0x1000, this year first.
year=$(date +%Y)
year_le=$(printf '%02x%02x' $((year & 255)) $((year >> 8)))
for slot in $aux $input $output; do
  check "slot $slot clock set" grep -q \
    "\"kind\":\"card\",\"slot\":$slot,\"addr\":4096,\"code\":[13],\"len\":9,.*\"data\":\"$year_le" "$record"
done

# The input mosaic: the canvas (1920 x 2160, first card) and the four 320 x 180 cells of
# the input card (cells 8-11 on both chassis), each from a 1920 x 1080 source.
canvas() { grep "\"kind\":\"card\",\"slot\":$input,.*\"data\":\"800770080100000000\"" "$@"; }
# The cells described to the input card; each refresh of the mosaic describes them again
# (cards identified in separate polls refresh it once each), so each counts once.
cells() {
  grep "\"kind\":\"card\",\"slot\":$input," "$@" |
    sed -n 's/.*"data":"\([0-9a-f]\{8\}\)4001b40080073804f0\(00\)\{19\}".*/\1/p' | sort -u | tr '\n' ' '
}
check "canvas record sent to the input card" canvas -q "$record"
check "channel records of the four cells ($(cells "$record"))" \
  test "$(cells "$record")" = "0005b400 4006b400 8002b400 c003b400 "

# The crosspoint: the chain of the one input card and every output slot's multiviewer
# links (no card there of a lane-set-B model).
in_force() {
  "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" '{"cmd":"routes"}' |
    grep -o '"in":[0-9]*,"out":[0-9]*' | sed 's/"in":\([0-9]*\),"out":\([0-9]*\)/\1>\2/'
}
holds() { local routes; routes=$(in_force); for r in "$@"; do grep -qx "$r" <<<"$routes" || return 1; done; }
check "input chain in force" holds $chain
# shellcheck disable=SC2086
check "output cards' multiviewer links in force" holds $all_links_a

# Slot files: the identified models, online.
slot_is() {
  python3 - "$work/data/Device/slots/slot$1.json" "$2" "$3" <<'PY'
import json, sys
try:
    s = json.load(open(sys.argv[1]))
except (OSError, ValueError):
    sys.exit(1)
sys.exit(0 if (s.get("modelId"), s.get("online")) == (int(sys.argv[2]), int(sys.argv[3])) else 1)
PY
}
check "AUX slot file" slot_is $aux $aux_model 1
check "input slot file" slot_is $input 30465 1
check "output slot file: the low 16 bits of the Q card's model" slot_is $output 30540 1

# A client in control; the input and output cards pulled together.
address=$(nsenter -t "$pid" -n ip -o -4 addr show eth1 | sed -n 's/.* inet \([0-9.]*\)\/.*/\1/p')
events=$tmp/events.out
nsenter -t "$pid" -n "$build/tests/cardeventprobe" "$address" 4 20000 >"$events" 2>&1 &
probe=$!
check "a client takes control" wait_for 100 grep -q '^control$' "$events"
log_at=$(wc -l <"$log")
ctl "{\"cmd\":\"pull\",\"slot\":$input}"
ctl "{\"cmd\":\"pull\",\"slot\":$output}"
event_slots() { sed -n "s/^event \([0-9]*\) .*/\1/p" "$events" | sort -n | tr '\n' ' '; }
two_events() { test "$(grep -c '^event' "$events")" -ge 2; }
check "one card event for each pulled card" wait_for 100 two_events
check "for the input and the output slot ($(event_slots))" \
  test "$(event_slots)" = "$(printf '%s\n' $input $output | sort -n | tr '\n' ' ')"
check "input slot file offline" wait_for 50 slot_is $input 30465 0
check "output slot file offline" wait_for 50 slot_is $output 30540 0
offline_log=$(tail -n +"$log_at" "$log")
for slot in $input $output; do
  check "slot $slot taken offline" grep -q "INT: OFFLINE: slotID\[$slot\]" <<<"$offline_log"
done
# Four missing polls are counted for each card; the fifth takes it offline.
check "four missing polls counted for each card" \
  test "$(grep -c 'offlineLinkTimes\[[0-9]*\] = [1-4]\b' <<<"$offline_log")" -eq 8

# Other models inserted: a 4K input card (one cell in its first layout) and an output card
# of lane set B.
record_at=$(wc -l <"$record")
ctl "{\"cmd\":\"insert\",\"slot\":$input,\"model\":\"0x7709\"}"
ctl "{\"cmd\":\"insert\",\"slot\":$output,\"model\":\"0x774B\"}"
check "a card event for each inserted card" \
  wait_for 100 bash -c "test \$(grep -c '^event' '$events') -ge 4"
wait "$probe"
check "the client got every card event" test $? -eq 0
check "and none twice" grep -qx 'extra 0' "$events"
check "events for the input and the output slot again ($(event_slots))" \
  test "$(event_slots)" = "$(printf '%s\n' $input $input $output $output | sort -n | tr '\n' ' ')"
check "input slot file: the new model" wait_for 50 slot_is $input 30473 1
check "output slot file: the new model" wait_for 50 slot_is $output 30539 1
# The models' first layouts: the 4K input card's connector 0 alone carries a picture; the
# output card has four single-link HDMI 1.4 connectors.
layout() {
  python3 - "$work/data/Device/slots/slot$1.json" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
print(" ".join("%d/%d/%d" % (c["type"], c["workMode"], c["capacityMode"]) for c in s["connectors"][:4]))
PY
}
check "input card's layout ($(layout $input))" test "$(layout $input)" = "8/0/2 6/2/255 0/2/255 0/2/255"
check "output card's layout ($(layout $output))" test "$(layout $output)" = "5/0/0 5/0/0 5/0/0 5/0/0"
after=$(tail -n +"$((record_at + 1))" "$record")
check "canvas record sent to the new input card" canvas -q <<<"$after"
check "channel records for connector 0 only ($(cells <<<"$after"))" \
  test "$(cells <<<"$after")" = "8002b400 "
# shellcheck disable=SC2086
check "the new output card's lane-set-B links in force" holds $links_b "$chain"

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
