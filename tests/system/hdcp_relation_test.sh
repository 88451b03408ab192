#!/bin/bash
# System test of the HDCP setting and the input-backup masks in the sandbox with writes
# enabled, on the default chassis, through the panel port (forwarded to the host):
# - an HDCP update of two input connectors and an output connector (test group's interface
#   row) sends one byte, "presetType" when enabled and 0 when not, to the HDCP register of
#   the connector's channel: an input's channel is its connector times 16, an output's the
#   connector;
# - a relation write of the device command group (0x11 0x0C) naming a connector that does
#   not drive an output reaches no card; once the card's layout (0x11 0x02) makes it a main
#   connector, the same write first drops the stored pair from both cards, then records
#   each card's input-backup mask at 0x1903C032; each of the two sends of the pair ends with
#   the global update.
#   hdcp_relation_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The pair: A on a DF card whose bits 0-3 are its connectors 0-3, B connector 1 of a Q card
# whose default layout leaves connector 1 without output. C17: A 3-0 (0x7708), B 2-1 (0x770C,
# 12G-SDI on 0 and 2); the all-3G-SDI layout makes 1 main, and bit n is connector n: B's
# mask 0x02. C15 has no card in slot 3: A 2-0 (0x7707), B 1-1 (0x770A, DP on 0 and 2); its
# HDMI layout makes 1 and 3 main, and bit 0 stands for connector 1 when 0 is not main: B's
# mask 0x01. The AUX card, whose latch write marks the global update, is in slot 0 on C17
# and 14 on C15. HDCP: input 1 (DF 0x7706 on C17, Q 0x770A on C15), output 9 (DF 0x7746,
# Q 0x774D).
if [ "$chassis" = c17 ]; then
  a_slot=3 b_slot=2 aux=0 b_mask=02 b_type=9 b_capacity=0
  b_layout='[0,0,0,0]'
else
  a_slot=2 b_slot=1 aux=14 b_mask=01 b_type=6 b_capacity=2
  b_layout='[2,0,2,0]'
fi
input=1 output=9

program=$build/tests/quelmar-$chassis-systest
start_sandbox --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

qc() { "$build/tests/client/qclient" --port $((8082 + offset)) "$@"; }
ack() { sed -n 's/.*"ack":\([^,}]*\).*/\1/p' | head -n 1; }
mark() { echo $(($(wc -l <"$record") + 1)); }

# --- HDCP -------------------------------------------------------------------------------
# The interfaces get their kind as an update gives it: creation does not set it yet.
for k in 0 2; do
  check "$input-$k: general type input" answers 0 DAT_UpdateInterfaceGeneral $input $k '{"type":2}'
done
check "$output-2: general type output" answers 0 DAT_UpdateInterfaceGeneral $output 2 '{"type":4}'

# The HDCP writes after record line $1, as "slot address=data".
hdcp_since() {
  card_writes "$1" | awk '$2 ~ /^(10004|20023)[0-9a-f][0-9a-f]$/ { print $1, $2 "=" $3 }' |
    tr '\n' ' '
}
# The HDCP register of (slot, channel): inputs at 0x1000400, outputs at 0x2002300 (a Q
# output's 0xEF002300 taken back), one register per channel.
hdcp_at() { printf '%d %x=%s ' "$1" $((($1 == input ? 0x1000400 : 0x2002300) + $2)) "$3"; }
at=$(mark)
check "$input-0: enabled with preset 3: 0" \
  answers 0 DAT_UpdateInterfaceHDCP $input 0 '{"enable":1,"presetType":3}'
check "$input-2: disabled with preset 3: 0" \
  answers 0 DAT_UpdateInterfaceHDCP $input 2 '{"enable":0,"presetType":3}'
check "$output-2: enabled with preset 1: 0" \
  answers 0 DAT_UpdateInterfaceHDCP $output 2 '{"enable":1,"presetType":1}'
want="$(hdcp_at $input 0x00 03)$(hdcp_at $input 0x20 00)$(hdcp_at $output 2 01)"
hdcp_is() { test "$(hdcp_since "$at")" = "$want"; }
check "3 to channel 0x00 of $input, 0 to channel 0x20, 1 to channel 2 of $output ($(hdcp_since "$at"))" \
  wait_for 50 hdcp_is

# --- Input-backup relation --------------------------------------------------------------
id() { echo $(($1 << 16 | $2 << 8)); }
pair="{\"type\":1,\"interfaceA\":$(id $a_slot 0),\"interfaceB\":$(id $b_slot 1),\"actualInterface\":$(id $a_slot 0)}"
relation="{\"interfaceRelation\":{\"enable\":1,\"relation\":[$pair]}}"
# The input-backup mask writes after record line $1 as "slot=mask", the global update's
# latch on the AUX card as "update".
masks_since() {
  card_writes "$1" | awk -v aux=$aux '
    $2 == "1903c032" { printf "%s=%s ", $1, $3 }
    $1 == aux && $2 == "190000ff" { printf "update " }'
}
masks_are() { test "$(masks_since "$1")" = "$2"; }

at=$(mark)
check "relation $a_slot-0 / $b_slot-1 written while $b_slot-1 has no output: 0" \
  test "$(qc write 0x11 0x0C 2 "$relation" | ack)" = 0
check "refused as not main" wait_for 50 grep -q "slot_b($b_slot)-connect_b(1) is not EN_INTERFACE_MAIN" "$log"
check "no mask reached a card ($(masks_since "$at"))" test -z "$(masks_since "$at")"

# The layout that makes B's connector 1 main; the stored pair stays.
layout=$(python3 -c '
import json, sys
modes = json.loads(sys.argv[4])
print(json.dumps({"subcards": [{"slotId": int(sys.argv[1]), "connectors": [
    {"id": k, "type": int(sys.argv[2]) if m == 0 else 8, "workMode": m,
     "capacityMode": int(sys.argv[3]) if m == 0 else 255} for k, m in enumerate(modes)]}]}))' \
  $b_slot $b_type $b_capacity "$b_layout")
check "slot $b_slot's layout written: 0" test "$(qc write 0x11 0x02 2 "$layout" | ack)" = 0
b_main() {
  qc --all read 0x11 0x00 1 | python3 -c '
import json, sys
p = json.loads(json.loads(sys.stdin.readline())["payload"])
card = [s for s in p["subcards"] if s["slotId"] == int(sys.argv[1])][0]
sys.exit(0 if card["connectors"][1]["workMode"] == 0 else 1)' $b_slot
}
check "$b_slot-1 is main now" b_main

at=$(mark)
check "the same relation written again: 0" test "$(qc write 0x11 0x0C 2 "$relation" | ack)" = 0
# The write clears the stored pair before it takes the new one: both cards drop it first.
want="$a_slot=00 $b_slot=00 update $a_slot=01 $b_slot=$b_mask update "
check "the pair dropped, then $a_slot's mask 01 and $b_slot's $b_mask, each then the global update ($(masks_since "$at"))" \
  wait_for 50 masks_are "$at" "$want"
stored() {
  qc --all read 0x11 0x00 1 | python3 -c '
import json, sys
p = json.loads(json.loads(sys.stdin.readline())["payload"])
print(json.dumps(p["interfaceRelation"], sort_keys=True))'
}
check "the full detail shows the pair ($(stored))" test "$(stored)" = "$(python3 -c '
import json, sys
print(json.dumps(json.loads(sys.argv[1])["interfaceRelation"], sort_keys=True))' "$relation")"

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
