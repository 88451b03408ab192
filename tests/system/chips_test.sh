#!/bin/bash
# System test of the chips behind the platform call at start, with writes disabled: both
# clock chips are programmed (one again when its register 21 shows bit 2; a failed read of
# the other's register 21 is logged and start-up goes on) and the crosspoint's chip code is
# read with no crosspoint write. Then routes made through the test group after start-up are
# the routes in force the chassis reports, a re-route replacing the old one.
#   chips_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

scenario=$(mktemp /tmp/quelmar-scenario-XXXXXX.json)
python3 - "$src/sim/scenarios/$chassis-default.json" "$scenario" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
s["crosspointChipCode"] = 0x5C
s["clockUnlockedReads"] = 1
s.setdefault("faults", []).append({"link": "plat", "mode": "drop", "slot": 16, "addr": 21})
json.dump(s, open(sys.argv[2], "w"))
PY
program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed" --scenario "$scenario"
rm -rf "$seed" "$scenario"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
check "start-up reaches its end" wait_for 300 grep -q "START: done" "$log"

# The chassis's answer about clock chip $1 holds $2.
clock_has() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "{\"cmd\":\"clock\",\"index\":$1}" | grep -q "$2"; }
count() { grep -c "$1" "$record"; }
clock_writes() { count "\"link\":\"plat\",\"kind\":\"clock\".*\"dev\":$1,\"cmd\":\"write\""; }

# Control card's chip: its list, a reset, bit 2 seen, the list and a reset again.
check "control card's clock chip programmed twice" test "$(clock_writes 15)" -eq 46
check "its resets" clock_has 15 '"resets":2'
check "its register 9" clock_has 15 '"9":595'
# Back board's chip: its register-21 read fails, so it is programmed once.
check "back board's clock chip programmed once" test "$(clock_writes 16)" -eq 23
check "its resets" clock_has 16 '"resets":1'
check "its register 9" clock_has 16 '"9":723'
check "the failed read recorded" grep -q '"fault":"drop".*"dev":16,"cmd":"read","reg":21' "$record"
check "the failed read logged" grep -q "CDCM6208 1: register 21 cannot be read" "$log"
check "chip code read" grep -q '"kind":"crosspoint".*"cmd":"read","page":0,"reg":1,"value":92' "$record"
check "chip code logged" grep -q "M211xx ChipCode is 0x5c." "$log"
check "no crosspoint write while writes are disabled" test "$(count '"kind":"crosspoint".*"cmd":"write"')" -eq 0

# Routes after start-up (writes are enabled by then): a source route, a program route to
# the AUX card, the front-panel route of multiviewer 0, an input-multiviewer chain of three
# cards and the switch itself, then a re-route of the same output. The cards are identified
# by then, so each slot's lane set follows its model: B for the multiviewer card (0x774B)
# and, on C15, for the program card in slot 9 (0x774D); A for the rest.
qc() { nsenter -t "$pid" -n "$build/tests/client/qclient" "$@"; }
field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p" | head -n 1; }
cross() { qc --port 8082 write 0xEE 0x07 2 "$1" | field ack; }
sorted() { printf '%s\n' "$@" | sort | tr '\n' ' '; }
if [ "$chassis" = c17 ]; then
  source_args=3,1,12,8 pgm_args=9,2,0,9 made=(97\>159 60\>80)
  lcd=(118\>8) chain_slots=1,3,4
  chain=(138\>56 146\>40 106\>72 99\>58 90\>7 73\>20)
else
  source_args=2,1,10,8 pgm_args=9,2,14,5 made=(24\>128 139\>29)
  lcd=(149\>136) chain_slots=0,2,3
  chain=(21\>97 156\>113 86\>129 2\>131 34\>53 62\>55)
fi
check "no route before any is made (writes were disabled at start)" test -z "$(routes_in_force)"
check "source route made" test "$(cross "{\"op\":\"source\",\"args\":[$source_args]}")" = 0
check "program route to the AUX card made" \
  test "$(cross "{\"op\":\"pgm2aux\",\"args\":[$pgm_args]}")" = 0
check "front-panel route made" test "$(cross '{"op":"lcd","args":[0]}')" = 0
check "input chain made" test "$(cross "{\"op\":\"input_mvr\",\"args\":[$chain_slots]}")" = 0
check "a route through the switch made" test "$(cross '{"op":"switch","args":[5,100]}')" = 0
want=$(sorted "${made[@]}" "${lcd[@]}" "${chain[@]}" 5\>100)
check "the routes in force are the routes made ($(routes_in_force))" test "$(routes_in_force)" = "$want"
check "re-route of the same output" test "$(cross '{"op":"switch","args":[6,100]}')" = 0
want=$(sorted "${made[@]}" "${lcd[@]}" "${chain[@]}" 6\>100)
check "the new input replaced the old one ($(routes_in_force))" test "$(routes_in_force)" = "$want"
check "an unknown operation refused" test "$(cross '{"op":"fly","args":[]}')" = 18

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
