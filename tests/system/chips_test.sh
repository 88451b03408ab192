#!/bin/bash
# System test of the chips behind the platform call at start, with writes disabled: both
# clock chips are programmed (one again when its register 21 shows bit 2; a failed read of
# the other's register 21 is logged and start-up goes on) and the crosspoint's chip code is
# read with no crosspoint write.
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

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
