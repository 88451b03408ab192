#!/bin/bash
# System test of the screen genlock, the input timing poll and the output genlock status in
# the sandbox with card writes on, on the genlock chassis (a DF and a Q input card with a
# signal on every connector, a DF 0x7746 and a Q 0x774C output card), driven by a PC client
# in control on the host through the forwarded ports. A normal screen on one output of each
# output card, dual link as its last output is, so that each output drives two channels of
# its card; then:
# - the device genlock set to a connector of the Q input card: each output's slot blanked
#   (GEN_FTB 1), the reference input told its connector, the outputs' ports routed to the
#   input's code on the back board and applied, the output cards' sync-type and enable
#   blocks; event 0x1105 and the device detail show syncing;
# - the output cards report their outputs locked and raise card errors: synced, both
#   outputs shown again (GEN_FTB 0), 0x1105;
# - the reference input goes to 59.95 Hz, then loses its signal, and the DF input's source
#   becomes encrypted, each followed by a card error of the input's slot: the interface
#   detail and events 0x1204 (and 0x1208 for HDCP) show it; the reference's changes apply
#   the genlock again (blanked and routed again at 59.94 Hz, free-running on the first
#   output without a signal), the HDCP change of the other input does not.
# One start with the short card wait: nothing checked here is sent during the start-up.
#   screen_genlock_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The DF and Q input cards and the DF and Q output cards of the scenario, the first output
# slot; the Q input's reference register and the connector index it takes there (0x770A
# numbers its connectors in pairs). The screen's outputs are df_out connector 0 and q_out
# connector 2, one of 0x774C's dual-link HDMI outputs.
if [ "$chassis" = c17 ]; then
  df_in=1 q_in=2 df_out=9 q_out=10 first=9 ref_reg=190007ff ref_data=02
else
  df_in=0 q_in=1 df_out=8 q_out=9 first=8 ref_reg=19000010 ref_data=01
fi
ref_conn=2 q_conn=2
# The card channels of the two outputs on a dual-link screen: a card without the HDMI choice
# takes a connector pair's channels in turn (0 and 1), 0x774C with it interleaves them
# (connector 2: 0 and 2).
df_channels="0 1" q_channels="0 2"
scenario=$src/sim/scenarios/$chassis-genlock.json

seed=$(short_card_wait_seed)
start_sandbox --scenario "$scenario" --forward --port-offset "$offset" --seed "$seed"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
check "start-up reaches its end" wait_for 600 grep -q "START: done" "$log"

iface_dir() { printf '%s/data/Interfaces/Interface00%02x%02x00' "$work" "$1" "$2"; }
id() { echo $(($1 << 16 | $2 << 8)); }
answered() { test "$(j 'r["ack"]')" = "$1"; }

# trace LINE: the card writes and the back board's genlock registers (below 0x100) since
# record line LINE, one word each: "SLOT:ADDRESS=DATA" and "bb:REGISTER=DATA" (hex).
trace() {
  ctl "{\"cmd\":\"records\",\"kind\":[\"card\",\"backboard\"],\"code\":[1,3],\"from\":$1}" |
    python3 -c '
import json, sys
for r in json.load(sys.stdin)["records"]:
    if r["kind"] == "backboard":
        if r["addr"] < 0x100:
            print("bb:%x=%s" % (r["addr"], r["data"]))
    else:
        print("%d:%x=%s" % (r["slot"], r["addr"], r["data"]))'
}
# in_order LINE WORD...: the words come in this order among those since LINE (others between).
in_order() {
  local line=$1
  shift
  trace "$line" | python3 -c '
import sys
seen = sys.stdin.read().split()
want = sys.argv[1:]
i = 0
for w in seen:
    if i < len(want) and w == want[i]:
        i += 1
if i < len(want):
    print("missing %s after %s" % (want[i], want[i - 1] if i else "the mark"))
    sys.exit(1)' "$@"
}
# check_order WHAT LINE WORD...: in_order, waited for, naming what is missing.
check_order() {
  local what=$1 problem
  shift
  wait_for 50 in_order "$@" >/dev/null
  problem=$(in_order "$@")
  check "$what${problem:+ ($problem)}" test -z "$problem"
  [ -z "$problem" ] || echo "  written since the mark: $(trace "$1" | tr '\n' ' ' | cut -c1-4000)"
}
# none_of LINE PATTERN: no word since LINE matches the extended regular expression.
none_of() { ! trace "$1" | grep -Eq "$2"; }

# q_block CHANNEL ENABLE SYNCTYPE ADJUST: the Q sync-type block of q_out's channel: its
# number, enable, sync type, phase 0, the totals and refresh of that connector as stored,
# the adjust flag (0 while the genlock is failed).
q_block() {
  python3 -c '
import json, struct, sys
t = json.load(open(sys.argv[1]))
print(struct.pack("<BBBIHHHB", *map(int, sys.argv[2:5]), 0, t["horizontal"]["totalTime"],
  t["vertical"]["totalTime"], t["refresh"], int(sys.argv[5])).hex())' \
    "$(iface_dir $q_out "$1")/presetTiming.json" "$@"
}
# df_block CHANNEL ENABLE SYNCTYPE ADJUST: the DF sync-type block.
df_block() { printf '%02x%02x%02x%02x' "$@"; }
port() { echo $((($1 - first) * 4 + $2)); }
# route SLOT CHANNEL CODE: the channel's port takes CODE, then its own number.
route() {
  local p
  p=$(port "$1" "$2")
  printf 'bb:%x=%02x bb:%x=%02x ' $((0x23 + p)) "$3" $((0x43 + p)) "$p"
}
# genlocked CODE: each channel routed to CODE and given sync type 1, outputs in order.
genlocked() {
  local c
  for c in $df_channels; do echo "$(route $df_out $c "$1") $df_out:3000=$(df_block $c 1 1 1)"; done
  for c in $q_channels; do echo "$(route $q_out $c "$1") $q_out:1010000=$(q_block $c 1 1 1)"; done
}
# lock_reads LINE: the output cards' lock-state reads since LINE, as "SLOT:ADDRESS:LENGTH:DATA".
lock_reads() {
  ctl "{\"cmd\":\"records\",\"kind\":\"card\",\"code\":[0,2],\"from\":$1}" | python3 -c '
import json, sys
slots = [int(s) for s in sys.argv[1:]]
for r in json.load(sys.stdin)["records"]:
    if r["slot"] in slots and r["addr"] in (0xC0, 0x1010100):
        print("%d:%x:%d:%s" % (r["slot"], r["addr"], r.get("len", 0), r.get("data", "")))' $df_out $q_out |
    tr '\n' ' '
}
blank() { echo "$df_out:2002700=0001 $q_out:2002700=$(printf %02x $q_conn)01"; }
shown() { echo "$df_out:2002700=0000 $q_out:2002700=$(printf %02x $q_conn)00"; }

start_session
check "the client joins: registered, connected, in control and synced" wait_for 200 replied 0

# device_status: the device detail's genlock signal status, into $status.
device_status() { status=; ask read 0x11 0x00 1 0 && status=$(j 'p["genlockSignal"]["status"]'); }
# genlock_event LINE STATUS: a 0x1105 after output line LINE carrying STATUS.
genlock_event() { has_event "$1" 0x1105 "p['genlockSignal']['status'] == $2"; }
# interface_detail SLOT CONNECTOR EXPR: EXPR over the connector's object (o) of the slot's
# interface detail, into $got.
interface_detail() {
  got=
  ask read 0x12 0x00 1 $(($1 << 16 | $1 << 8)) &&
    got=$(j "[eval(sys.argv[3], {'o': o}) for o in p if o['interfaceId']['connectorId'] == $2]" "$last" "$3")
}
timing_of='[o["actualTiming"]["horizontal"]["addTime"], o["actualTiming"]["vertical"]["addTime"], o["actualTiming"]["refresh"]]'

device_status
check "genlock off after the start ($status)" test "$status" = 0
interface_detail $q_in $ref_conn "$timing_of"
check "the reference input's timing read at the start ($got)" test "$got" = "[[1920, 1080, 6000]]"

# --- A normal screen on both output cards -----------------------------------------------

timing=$(python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
t.pop("compatMode", None)
print(json.dumps(t))' "$(iface_dir $df_out 0)/presetTiming.json")
item() {
  printf '{"interfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},"pos":{"x":%d,"y":0},"crop":{"x":0,"y":0,"width":1920,"height":1080}}' \
    "$1" "$2" "$3"
}
check "a normal screen enabled on $df_out-0 and $q_out-$q_conn" ask write 0x13 0x01 2 0 \
  "$(printf '[{"screenId":0,"screenType":2,"general":{"name":"Locked"},"mosaic":{"outputs":[%s,%s],"window":{"x":0,"y":0,"width":3840,"height":1080},"refInterfaceId":{"slotId":%d,"connectorId":0,"splitId":0},"refOutputPara":{"timing":%s}},"physicalSize":{"width":3840,"height":1080},"layout":{"mode":1}}]' \
    "$(item $df_out 0 0)" "$(item $q_out $q_conn 1920)" $df_out "$timing")"
check "answered 0 ($(j 'r["ack"]'))" answered 0
refresh() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["refresh"])' "$(iface_dir "$1" "$2")/presetTiming.json"; }
check "both outputs at 60 Hz ($(refresh $df_out 0), $(refresh $q_out $q_conn))" \
  test "$(refresh $df_out 0) $(refresh $q_out $q_conn)" = "6000 6000"

# --- The device genlock to the Q input's connector ----------------------------------------

at=$(mark)
seen=$(wc -l <"$out")
genlock="{\"genlock\":{\"type\":2,\"interfaceId\":$(id $q_in $ref_conn)}}"
check "the device genlock set to input $q_in-$ref_conn" ask write 0x11 0x04 2 0 "$genlock"
check "answered 0 ($(j 'r["ack"]'))" answered 0
code=$((q_in))  # the reference input's code is its slot
check_order "both outputs blanked, the reference input told its connector, each channel routed to slot $q_in's code and given its sync type, applied, then the enable and reset masks" \
  "$at" $(blank) "$q_in:$ref_reg=$ref_data" $(genlocked $code) bb:2=01 \
  "$df_out:190003f0=03" "$df_out:1900000b=30"
check "no mask to the Q 0x774C card, which takes none" none_of "$at" "^$q_out:19000(3f0|00b)="
device_status
check "syncing in the device detail ($status)" test "$status" = 1
check "the genlock event 0x1105, syncing" wait_for 100 genlock_event "$seen" 1

# --- The outputs lock ----------------------------------------------------------------------

# lock_both LINE: the chassis reports both outputs locked and raises both cards' errors.
lock_both() {
  ctl "{\"cmd\":\"lock\",\"slot\":$df_out,\"connector\":0,\"state\":1}" >/dev/null
  ctl "{\"cmd\":\"lock\",\"slot\":$q_out,\"connector\":$q_conn,\"state\":1}" >/dev/null
  ctl "{\"cmd\":\"card_error\",\"slots\":[$df_out,$q_out]}" >/dev/null
}
at=$(mark)
seen=$(wc -l <"$out")
lock_both
check "locked: the genlock event 0x1105, synced" wait_for 100 genlock_event "$seen" 2
device_status
check "synced in the device detail ($status)" test "$status" = 2
want_reads="$df_out:c0:8: $(for i in 0 1 2 3 4 5 6 7; do printf '%d:1010100:1:%02x ' $q_out $i; done)"
got=$(lock_reads "$at")
check "the lock states read: the DF card's eight at once, the Q card's one by one ($got)" \
  test "$got" = "$want_reads"
check_order "both outputs shown again" "$at" $(shown)
check "no output blanked on the way ($(trace "$at" | grep -c 2002700=..01))" \
  none_of "$at" ':2002700=..01$'

# --- The reference input at 59.95 Hz --------------------------------------------------------

ref_id=$(id $q_in $ref_conn)
at=$(mark)
seen=$(wc -l <"$out")
ctl "{\"cmd\":\"signal\",\"slot\":$q_in,\"connector\":$ref_conn,\"refresh\":5995}" >/dev/null
ctl "{\"cmd\":\"card_error\",\"slots\":[$q_in]}" >/dev/null
on_ref="r['arg'] == $ref_id and p[0]['connectorId'] == $ref_conn"
check "59.95 Hz: 0x1204 of the reference input, stored as 59.94 Hz" \
  wait_for 100 has_event "$seen" 0x1204 "$on_ref and p[0]['actualTiming']['refresh'] == 5994"
interface_detail $q_in $ref_conn "$timing_of"
check "59.95 Hz: the interface detail ($got)" test "$got" = "[[1920, 1080, 5994]]"
check_order "59.95 Hz: the genlock applied again: blanked, routed to slot $q_in, applied" \
  "$at" $(blank) $(genlocked $code) bb:2=01
check "59.95 Hz: within the tolerance, syncing again" wait_for 100 genlock_event "$seen" 1
device_status
check "59.95 Hz: syncing in the device detail ($status)" test "$status" = 1
at=$(mark)
seen=$(wc -l <"$out")
lock_both
check "59.95 Hz: locked again, synced" wait_for 100 genlock_event "$seen" 2
check_order "59.95 Hz: both outputs shown again" "$at" $(shown)

# --- The reference input without a signal ---------------------------------------------------

at=$(mark)
seen=$(wc -l <"$out")
ctl "{\"cmd\":\"signal\",\"slot\":$q_in,\"connector\":$ref_conn,\"off\":true}" >/dev/null
ctl "{\"cmd\":\"card_error\",\"slots\":[$q_in]}" >/dev/null
check "no signal: 0x1204 of the reference input, 0 x 0 at 0" wait_for 100 has_event "$seen" 0x1204 \
  "$on_ref and [p[0]['actualTiming']['horizontal']['addTime'], p[0]['actualTiming']['vertical']['addTime'], p[0]['actualTiming']['refresh']] == [0, 0, 0]"
interface_detail $q_in $ref_conn "$timing_of"
check "no signal: the interface detail ($got)" test "$got" = "[[0, 0, 0]]"
# Free-run: every port follows the first output's first channel (code 9 + its port); that
# output's channels take sync type 0 (their own), the others 1. Failed, so nothing is
# adjusted.
free=$((9 + $(port $df_out 0)))
routes=$(for c in $df_channels; do route $df_out $c $free; done; for c in $q_channels; do route $q_out $c $free; done)
check_order "no signal: the screen runs free on its first output" "$at" $routes bb:2=01 \
  $(for c in $df_channels; do echo "$df_out:3000=$(df_block $c 1 0 0)"; done) \
  $(for c in $q_channels; do echo "$q_out:1010000=$(q_block $c 1 1 0)"; done)
check "no signal: nothing blanked without a reference frequency" none_of "$at" ':2002700=..01$'
check "no signal: failed, 0x1105" wait_for 100 genlock_event "$seen" 3
device_status
check "no signal: failed in the device detail ($status)" test "$status" = 3

# --- The DF input's source encrypted --------------------------------------------------------

df_id=$(id $df_in 0)
at=$(mark)
seen=$(wc -l <"$out")
ctl "{\"cmd\":\"signal\",\"slot\":$df_in,\"connector\":0,\"hdcp\":1}" >/dev/null
ctl "{\"cmd\":\"card_error\",\"slots\":[$df_in]}" >/dev/null
on_df="r['arg'] == $df_id and p[0]['slotId'] == $df_in and p[0]['connectorId'] == 0"
check "HDCP: 0x1208 of input $df_in-0 with the new state" \
  wait_for 100 has_event "$seen" 0x1208 "$on_df and p[0]['HDCP']['actualType'] == 1"
check "HDCP: and 0x1204, the timing unchanged" has_event "$seen" 0x1204 \
  "$on_df and p[0]['actualTiming']['refresh'] == 6000"
interface_detail $df_in 0 'o["HDCP"]["actualType"]'
check "HDCP: the interface detail ($got)" test "$got" = "[1]"
check "HDCP: no genlock applied for another input ($(trace "$at" | grep -c '^bb:'))" \
  none_of "$at" '^bb:'

end_session
check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
