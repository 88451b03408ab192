#!/bin/bash
# System test of preview-to-program switching and of an AUX screen's program layer in the
# sandbox with card writes on, driven by a PC client in control on the host through the
# forwarded ports. The device in swap mode (device group); normal screen 0 over a DF output
# card in slot 9 and a Q output card in slot 10, normal screen 1 on the DF card alone,
# taken together:
# - a fade take of "time" 3 answers 0 once the chassis has taken, step by step, one
#   PVW2PGM_CARD write per screen and output slot and one global update, with mixes rising
#   to 128; then the blend-out channel of each output names the other bank, latched, and
#   each screen's ScreenBlendeIndex file says 1;
# - a cut while the Q card refuses its mix answers 20, writes no later screen's mix, sends
#   no blend-out channel and leaves the files; a wipe answers 17 and sends no mix; a cut
#   then swaps back, its one mix of 128 per screen and slot with the transparency the
#   flipped bank gives;
# - an AUX screen on two connectors of the AUX card with an input layer over their seam,
#   made in its program scene by the test group's layer row: the AUX card takes the freeze
#   of both connectors, the 54-byte shrink block and one 49-byte zoom block per connector
#   (worked out by hand from the geometry), the erase of the first three frame buffers,
#   the unfreeze and the erase of the last one; the input's lane feeds the shrink scaler.
#   A move zeroes the blocks first; the close zeroes them.
#   switch_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# Output cards DF (0x7746 / 0x7745) in slot 9 and Q (0x774C / 0x774D) in slot 10; the AUX
# card and the single-link input whose connector 0 feeds the AUX layer. Crosspoint numbers
# from the chassis's lane tables: the input's lane 0 and the AUX card's lane 0 (its shrink
# scaler 0).
df=9 q=10
if [ "$chassis" = c17 ]; then
  aux=0 input=1 scenario=$src/sim/scenarios/c17-screens.json
  df_model=0x7746 q_model=0x774C in_lane=129 aux_lane0=3
else
  aux=14 input=0 scenario=$src/sim/scenarios/c15-scalers.json
  df_model=0x7745 q_model=0x774D in_lane=5 aux_lane0=73
fi
records=$src/tests/system/screen_records.py

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed" --scenario "$scenario" --forward --port-offset "$offset"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
check "start-up reaches its end" wait_for 300 grep -q "START: done" "$log"

start_session
check "the client joins: registered, connected, in control and synced" wait_for 200 replied 0
answered() { test "$(j 'r["ack"]')" = "$1"; }
check "swap mode set through the device group" ask write 0x11 0x07 2 0 '{"swap":1}'
check "answered 0 ($(j 'r["ack"]'))" answered 0

iface=$work/data/Interfaces
iface_dir() { printf '%s/Interface00%02x%02x00' "$iface" "$1" "$2"; }
size_of() {
  python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
print("%sx%s" % (t["horizontal"]["addTime"], t["vertical"]["addTime"]))' "$(iface_dir "$1" "$2")/presetTiming.json" 2>&1
}
timing_of() {
  python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
t.pop("compatMode", None)
print(json.dumps(t))' "$(iface_dir "$1" "$2")/presetTiming.json"
}
for c in "$input 0" "$df 0" "$df 1" "$aux 0" "$aux 1"; do
  check "interface ${c/ /-} runs 1920x1080 ($(size_of $c))" test "$(size_of $c)" = 1920x1080
done
# enable ID TYPE NAME REF OUTPUTS...: screen ID of TYPE on the outputs ("slot connector x"
# each, 1920 x 1080 side by side), REF ("slot connector") the reference.
enable() {
  local id=$1 type=$2 name=$3 ref=$4 outs= o n=0
  shift 4
  for o in "$@"; do
    set -- $o
    outs="$outs${outs:+,}$(printf '{"interfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},"pos":{"x":%d,"y":0},"crop":{"x":0,"y":0,"width":1920,"height":1080}}' "$1" "$2" "$3")"
    n=$((n + 1))
  done
  set -- $ref
  printf '[{"screenId":%d,"screenType":%d,"general":{"name":"%s"},"mosaic":{"outputs":[%s],"window":{"x":0,"y":0,"width":%d,"height":1080},"refInterfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},"refOutputPara":{"timing":%s}},"physicalSize":{"width":%d,"height":1080},"layout":{"mode":1}}]' \
    "$id" "$type" "$name" "$outs" $((n * 1920)) "$1" "$2" "$(timing_of "$1" "$2")" $((n * 1920))
}

# --- The normal screens -----------------------------------------------------------------

# Screen 0: the Q card's connector 2 at x 1920 listed first, then the DF card's connector 0
# at x 0; the last output's capacity (single link) is the screen's, which sets the mix's
# margin. Screen 1: the DF card's connector 1.
check "normal screen 0 enabled" ask write 0x13 0x01 2 0 "$(enable 0 2 Wall "$df 0" "$q 2 1920" "$df 0 0")"
check "answered 0 ($(j 'r["ack"]'))" answered 0
check "normal screen 1 enabled" ask write 0x13 0x01 2 0 "$(enable 1 2 Side "$df 1" "$df 1 0")"
check "answered 0 ($(j 'r["ack"]'))" answered 0
screen_dir=$work/data/ScreenList/NorScreen/NorScreen
# banks: each screen's program bank as stored, "none" before it is first written.
banks() {
  python3 -c '
import os, sys
print(" ".join(open(f, "rb").read().hex() if os.path.exists(f) else "none" for f in sys.argv[1:]))' \
    "${screen_dir}0/ScreenBlendeIndex" "${screen_dir}1/ScreenBlendeIndex" 2>&1
}
banks_are() { test "$(banks)" = "$1"; }
unswitched() { banks_are "none none" || banks_are "00 00"; }
check "both programs on bank 0 ($(banks))" unswitched
stored() { python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1]))[sys.argv[2]]))' "${screen_dir}$1/switchEffect.json" "$2" 2>&1; }
# Each screen's outputs as screen_records.py takes them, in the screen's order.
output() { printf '{"slot":%d,"connector":%d,"model":%d,"channels":1,"width":1920,"height":1080}' "$@"; }
outs0="[$(output $q 2 $((q_model))),$(output $df 0 $((df_model)))]"
outs1="[$(output $df 1 $((df_model)))]"
records() { card_writes "$2" updates >"$tmp/writes"; python3 "$records" "$1" "$tmp/writes" "$3"; }
check_writes() {
  local what=$1 problem
  shift
  problem=$(records "$@")
  check "$what${problem:+ ($problem)}" test -z "$problem"
}
# mixes LINE: the mix steps since record line LINE, one a line: the transparencies slot 9
# took ("a+b" for two writes), those slot 10 took, and "update" when a global update
# closed the step.
mixes() {
  card_writes "$1" updates | python3 -c '
import sys
step, out = {}, []
for line in sys.stdin:
    f = line.split()
    if f == ["update"]:
        if step:
            out.append(" ".join(step.get(s, "-") for s in sys.argv[1:]) + " update")
        step = {}
    elif len(f) == 3 and f[1] == "2000c00":
        t = str(int(f[2][4:6], 16))
        step[f[0]] = step[f[0]] + "+" + t if f[0] in step else t
if step:
    out.append(" ".join(step.get(s, "-") for s in sys.argv[1:]))
print("\n".join(out))' $df $q
}
# take EFFECT: both screens taken in one request with the switch effect EFFECT.
take() {
  ask write 0x13 0x0E 2 0 "[{\"screenId\":0,\"screenType\":2,\"switchEffect\":$1},{\"screenId\":1,\"screenType\":2,\"switchEffect\":$1}]"
}
blends() { card_writes "$1" | awk '$2 ~ /^2000d0[0-3]$/' | wc -l; }

# A fade of 300 ms: steps of 10 ms or more, each one mix to every slot of every screen
# (slot 9 serves both), then latched.
at=$(mark)
check "a fade take of time 3" take '{"type":1,"direction":0,"time":3}'
check "answered 0 ($(j 'r["ack"]'))" answered 0
fade_ok() {
  python3 -c '
import sys
values = []
for l in sys.argv[1].split("\n"):
    f = l.split()
    if len(f) != 3 or f[0] != f[1] + "+" + f[1] or f[2] != "update":
        sys.exit("step %r is not one mix to each slot of each screen, latched" % l)
    values.append(int(f[1]))
if not 2 <= len(values) <= 128:
    sys.exit("%d steps" % len(values))
if any(b <= a for a, b in zip(values, values[1:])) or values[0] == 0 or values[-1] != 128:
    sys.exit("mixes %s" % values)' "$1" 2>&1
}
steps=$(mixes "$at")
problem=$(fade_ok "$steps")
check "rising mixes, one update a step, ending at 128 ($(echo "$steps" | wc -l) steps${problem:+: $problem})" \
  test -z "$problem"
check_writes "the last mixes, then the blend-out channel of each output on bank 1, latched" \
  order "$at" "[[\"mix\",$outs0,128,0],[\"mix\",$outs1,128,0],[\"blend\",$outs0,1],[\"blend\",$outs1,1]]"
check "ScreenBlendeIndex says bank 1 for both ($(banks))" banks_are "01 01"
check "screen 0's switch effect saved ($(stored 0 type), $(stored 0 time))" \
  test "$(stored 0 type) $(stored 0 time)" = "1 3"

# A cut whose mix the Q card refuses: the engine stops there (screen 1 is not written) and
# its 20 answers the take; nothing is swapped.
refuse_mix() {
  ctl "{\"cmd\":\"refuse\",\"slot\":$1,\"addr\":$((0xEF000C00)),\"ack\":51,\"count\":1}" | grep -q '"ok":true'
}
check "slot $q told to refuse its next mix" refuse_mix $q
at=$(mark)
check "a cut" take '{"type":0,"direction":0}'
check "answered 20 ($(j 'r["ack"]'))" answered 20
check "screen 0's 128 alone, bank 1 on program, latched ($(mixes "$at" | tr '\n' ';'))" \
  test "$(mixes "$at")" = "0 0 update"
check "no blend-out channel sent ($(blends "$at"))" test "$(blends "$at")" = 0
check "ScreenBlendeIndex still bank 1 ($(banks))" banks_are "01 01"

at=$(mark)
check "a wipe" take '{"type":2,"direction":0}'
check "answered 17 ($(j 'r["ack"]'))" answered 17
check "no mix sent ($(mixes "$at" | tr '\n' ';'))" test -z "$(mixes "$at")"
check "no blend-out channel sent ($(blends "$at"))" test "$(blends "$at")" = 0
check "ScreenBlendeIndex still bank 1 ($(banks))" banks_are "01 01"

at=$(mark)
check "a cut again" take '{"type":0,"direction":0}'
check "answered 0 ($(j 'r["ack"]'))" answered 0
check "one mix a slot of each screen, latched ($(mixes "$at" | tr '\n' ';'))" \
  test "$(mixes "$at")" = "0+0 0 update"
check_writes "of 128 with bank 1 on program, then the blend-out channel on bank 0, latched" \
  order "$at" "[[\"mix\",$outs0,128,1],[\"mix\",$outs1,128,1],[\"blend\",$outs0,0],[\"blend\",$outs1,0]]"
check "ScreenBlendeIndex says bank 0 again ($(banks))" banks_are "00 00"

# --- The AUX screen -----------------------------------------------------------------------

check "AUX screen 0 enabled on connectors 0 and 1" \
  ask write 0x13 0x01 2 0 "$(enable 0 4 Aux "$aux 0" "$aux 0 0" "$aux 1 1920")"
check "answered 0 ($(j 'r["ack"]'))" answered 0

# aux_layer X: AUX layer 1 of the program scene showing the input whole, 1920 x 1080 at (X, 0).
source_id=$((input << 16))
aux_layer() {
  printf '{"layerIdenti":{"screenId":0,"screenType":4,"layerId":1,"layerType":4,"sceneType":2},"source":{"general":{"id":%d,"type":2},"crop":[{"id":%d,"type":2,"enable":0}]},"window":{"width":1920,"height":1080,"x":%d,"y":0}}' \
    "$source_id" "$source_id" "$1"
}
# aux_steps LINE: the AUX card's freezes, scaler blocks and erases and the global updates
# since LINE, one a line: "freeze MASK", "shrink SCALER HEX", "zoom SCALER HEX", "erase
# START LENGTH" (hex), "update".
aux_steps() {
  card_writes "$1" updates | python3 -c '
import sys
aux = sys.argv[1]
for line in sys.stdin:
    f = line.split()
    if f == ["update"]:
        print("update")
    if len(f) != 3 or f[0] != aux:
        continue
    addr, data = int(f[1], 16), f[2]
    if addr == 0x19000080:
        print("freeze", data)
    elif 0x2001900 <= addr < 0x2001910 and len(data) == 108:
        print("shrink", addr - 0x2001900, data)
    elif 0x2001A00 <= addr < 0x2001A04 and len(data) == 98:
        print("zoom", addr - 0x2001A00, data)
    elif addr == 0x19060000 and len(data) == 18:
        b = bytes.fromhex(data)
        print("erase %x %x" % (int.from_bytes(b[4:8], "little"), int.from_bytes(b[0:4], "little")))' $aux
}
kinds() { aux_steps "$1" | awk '$1 == "shrink" || $1 == "zoom" { print $1, $2; next } { print }' | tr '\n' ';'; }
# le SIZE:VALUE...: the fields little-endian, in hex.
le() {
  python3 -c '
import sys
print("".join(int(v, 0).to_bytes(int(n), "little").hex() for n, v in (a.split(":") for a in sys.argv[1:])))' "$@"
}
# The screen's memory: its two 8 MiB blocks from 0, four frame buffers of 4 MiB. The shrink
# job is the whole input unscaled (step 1.0, phase 0), taken from (0, 0) as it touches the
# source's left and top edges, into frame k at 0 + k x 4 MiB, pitch 1920, for both
# connectors (bits 0 and 1).
q4=0x400000
shrink=$(le 2:1920 2:1080 2:1920 2:1080 4:0x10000 4:0x10000 4:0 4:0 1:0 2:0 2:0 2:1920 2:1080 \
  4:0 4:$q4 4:$((2 * q4)) 4:$((3 * q4)) 2:1920 2:0 1:3)
# zoom_fields HEX: a zoom block's fields as worked out by hand below: its steps and phases,
# the lines in and out, the memory it reads in each frame, the pitch, the column it reads
# from and where the picture starts on its output.
zoom_fields() {
  python3 -c '
import struct, sys
b = bytes.fromhex(sys.argv[1])
f = struct.unpack("<HHHHIIIIBIIIIHHHH", b)
print("ratio %x %x phase %d %d lines %d %d lut %d mem %x %x %x %x pitch %d from %d at %d %d" % (
    f[4], f[5], f[6], f[7], f[1], f[3], f[8], f[9], f[10], f[11], f[12], f[13], f[14], f[15], f[16]))' "$1" 2>&1
}
# zoom_want READ_FROM AT_X: reading from column READ_FROM of the picture (at READ_FROM / 16
# x 8 in each frame), placed at column AT_X of its output, unscaled over all 1080 lines.
zoom_want() {
  local m=$(($1 / 16 * 8))
  printf 'ratio 10000 10000 phase 0 0 lines 1080 1080 lut 0 mem %x %x %x %x pitch 1920 from %d at %d 0' \
    $m $((q4 + m)) $((2 * q4 + m)) $((3 * q4 + m)) "$1" "$2"
}
step_data() { aux_steps "$1" | awk -v k="$2" -v n="$3" '$1 == k && $2 == n { d = $3 } END { print d }'; }
routed() { [[ " $(routes_in_force) " == *" $1 "* ]]; }

# Over the seam: connector 0 shows layer columns 0-959 from column 960, connector 1 the
# columns 960-1919 from column 0. Frozen while placed, the first three frame buffers erased
# after, the last one once unfrozen; each change latched, the row's own update last.
placed="freeze 03;update;shrink 0;zoom 0;zoom 1;update;erase 0 c00000;freeze 00;update;erase c00000 400000;update;"
answers_row() { test "$(test_row "$2" "$3")" = "$1"; }
at=$(mark)
check "AUX layer 1 made in the program scene over the seam" answers_row 0 0x11 "$(aux_layer 960)"
check "the AUX card's steps in order ($(kinds "$at"))" test "$(kinds "$at")" = "$placed"
check "the shrink block ($(step_data "$at" shrink 0))" test "$(step_data "$at" shrink 0)" = "$shrink"
check "connector 0's zoom block ($(zoom_fields "$(step_data "$at" zoom 0)"))" \
  test "$(zoom_fields "$(step_data "$at" zoom 0)")" = "$(zoom_want 0 960)"
check "connector 1's zoom block ($(zoom_fields "$(step_data "$at" zoom 1)"))" \
  test "$(zoom_fields "$(step_data "$at" zoom 1)")" = "$(zoom_want 960 0)"
check "the input's lane to the shrink scaler ($(routes_in_force))" routed "$in_lane>$aux_lane0"

# Moved to x 0, over connector 0 alone: the screen's blocks zeroed first, then its one zoom
# block reads from column 0 at column 0.
moved="freeze 03;update;shrink 0;zoom 0;zoom 1;shrink 0;zoom 0;update;erase 0 c00000;freeze 00;update;erase c00000 400000;update;"
at=$(mark)
check "AUX layer 1 moved to x 0" answers_row 0 0x13 "$(aux_layer 0)"
check "the AUX card's steps in order ($(kinds "$at"))" test "$(kinds "$at")" = "$moved"
zeroed() { aux_steps "$1" | awk 'NR >= 3 && NR <= 5 { print $3 }' | tr -d '0\n'; }
check "the old blocks zeroed first" test -z "$(zeroed "$at")"
check "the same shrink block ($(step_data "$at" shrink 0))" test "$(step_data "$at" shrink 0)" = "$shrink"
check "connector 0's new zoom block ($(zoom_fields "$(step_data "$at" zoom 0)"))" \
  test "$(zoom_fields "$(step_data "$at" zoom 0)")" = "$(zoom_want 0 0)"

at=$(mark)
check "AUX layer 1 closed" answers_row 0 0x14 "$(aux_layer 0)"
check "its shrink and zoom blocks zeroed, latched ($(kinds "$at"))" test "$(kinds "$at")" = "shrink 0;zoom 0;update;"
check "every one of them zero" test -z "$(aux_steps "$at" | awk '{ print $3 }' | tr -d '0\n')"

end_session
check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
