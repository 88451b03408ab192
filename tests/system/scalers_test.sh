#!/bin/bash
# System test of the scaler stages in the sandbox with card writes on, through the test
# group's layer rows on the panel port (forwarded to the host). A normal screen across a DF
# output card in slot 9 and a Q output card in slot 10, one 1920 x 1080 output of each side
# by side; an input layer over the middle of the screen (half on each output) with a mask,
# a border, opacity, z-order, inversion and a test colour:
# - its program-scene placing gives, in the chassis's record, one SHRINK_PARAM block on
#   scaler 8 of each card (the program bank is 8-15 while the program is scene list 0) and
#   one ZOOM_PARAM block on zoom scaler 0 (slot 9) and 2 (slot 10) of that scaler, each
#   block byte by byte as worked out by hand from the geometry, then the global update; the
#   crosspoint routes the input's lane to both scalers' lanes; the pools hold those scalers
#   and nothing else;
# - refused requests (no JSON, an incomplete address, a missing screen, a layer that exists
#   or does not, too many crop entries) send nothing and bind nothing;
# - a move first zeroes the four blocks, then sends the blocks of the new geometry;
# - a preview-scene layer takes scaler 0 of each card, routed the same way;
# - each close zeroes every block the layer held and frees its scalers.
#   scalers_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The input: connector 0 of a single-link input card (0x7706 in slot 1, 0x7701 in slot 0),
# whose first lane is lane 0. Crosspoint numbers: the input's lane 0, and the input lanes
# of scalers 8 and 0 of slots 9 and 10, from the chassis's lane tables.
df=9 q=10
if [ "$chassis" = c17 ]; then
  input=1 scenario=$src/sim/scenarios/c17-screens.json
  in_lane=129 df_lane8=42 q_lane8=91 df_lane0=57 q_lane0=105
else
  input=0 scenario=$src/sim/scenarios/c15-scalers.json
  in_lane=5 df_lane8=82 q_lane8=128 df_lane0=107 q_lane0=155
fi

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed" --scenario "$scenario" --forward --port-offset "$offset"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
check "start-up reaches its end" wait_for 300 grep -q "START: done" "$log"

qp() { "$build/tests/client/qclient" --port $((8082 + offset)) "$@"; }
# answers_row WANT CODE JSON: the test group's row CODE answers WANT.
answers_row() { test "$(test_row "$2" "$3")" = "$1"; }

# The geometry below is worked out for 1920 x 1080 on the input and both outputs.
iface=$work/data/Interfaces
size_of() {
  python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
print("%sx%s" % (t["horizontal"]["addTime"], t["vertical"]["addTime"]))' "$(printf '%s/Interface00%02x%02x00/presetTiming.json' "$iface" "$1" "$2")" 2>&1
}
for c in "$input 0" "$df 0"; do
  check "interface ${c/ /-} runs 1920x1080 ($(size_of $c))" test "$(size_of $c)" = 1920x1080
done

# Screen 0: the Q card's connector 2 at x 1920, listed first, then the DF card's connector
# 0 at x 0; the last output's capacity (single link) is the screen's, one strip each. The
# DF output is the reference: the Q output takes its timing.
output() {
  printf '{"interfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},"pos":{"x":%d,"y":0},"crop":{"x":0,"y":0,"width":1920,"height":1080}}' "$@"
}
timing=$(python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
t.pop("compatMode", None)
print(json.dumps(t))' "$(printf '%s/Interface00%02x0000/presetTiming.json' "$iface" $df)")
screen="[{\"screenId\":0,\"screenType\":2,\"general\":{\"name\":\"Scalers\"},\"mosaic\":{\"outputs\":[$(output $q 2 1920),$(output $df 0 0)],\"window\":{\"x\":0,\"y\":0,\"width\":3840,\"height\":1080},\"refInterfaceId\":{\"slotId\":$df,\"connectorId\":0,\"splitId\":0},\"refOutputPara\":{\"timing\":$timing}},\"physicalSize\":{\"width\":3840,\"height\":1080},\"layout\":{\"mode\":1}}]"
enabled=$(qp write 0x13 0x01 2 "$screen")
check "screen 0 enabled ($(j 'r["ack"]' "$enabled"))" holds 'r["ack"] == 0' "$enabled"
check "interface $q-2 took the reference's 1920x1080 ($(size_of $q 2))" test "$(size_of $q 2)" = 1920x1080

# layer ID SCENE X [CROPS]: layer ID of scene SCENE (2 program, 4 preview) showing the
# input whole in a 1920 x 1080 window at (X, 0); opacity 50, z-order 3, inverted, test
# colour (128, 64, 255), a mask of 100, 50, 20, 10 (left, right, top, bottom) and a
# border of type 0, 10 x 5, colour (10, 20, 30) at opacity 80.
source_id=$((input << 16))
crop="{\"id\":$source_id,\"type\":2,\"enable\":0}"
layer() {
  printf '{"layerIdenti":{"screenId":0,"screenType":2,"layerId":%d,"layerType":2,"sceneType":%d},"zorder":3,"opacity":50,"general":{"flipType":0,"isInverse":1},"source":{"general":{"id":%d,"type":2},"crop":[%s]},"window":{"width":1920,"height":1080,"x":%d,"y":0},"mask":{"enable":1,"left":100,"right":50,"top":20,"bottom":10},"testColor":{"enable":1,"R":128,"G":64,"B":255},"border":{"enable":1,"type":0,"size":{"hWidth":10,"vWidth":5},"color":{"R":10,"G":20,"B":30,"opacity":80}},"cutFill":{"enable":0}}' \
    "$1" "$2" "$source_id" "${4:-$crop}" "$3"
}

# blocks LINE: the SHRINK_PARAM (0x2001900 + scaler) and ZOOM_PARAM (0x2001A00 + scaler x
# 16 + zoom scaler) writes from record line LINE on, as "slot address data"; card_writes
# takes the Q card's direct addresses back to these.
blocks() { card_writes "$1" | awk '$2 ~ /^20019(0[0-9a-f])$/ || $2 ~ /^2001a[0-9a-f][0-9a-f]$/'; }
places() { blocks "$1" | awk '{ print $1 ":" $2 }' | sort -u | tr '\n' ' '; }
sorted() { printf '%s\n' "$@" | sort -u | tr '\n' ' '; }
# last_block LINE SLOT ADDRESS / first_block: that place's last or first block since LINE.
last_block() { blocks "$1" | awk -v s="$2" -v a="$3" '$1 == s && $2 == a { d = $3 } END { print d }'; }
first_block() { blocks "$1" | awk -v s="$2" -v a="$3" '$1 == s && $2 == a { print $3; exit }'; }
zero() { test -n "$1" && test -z "${1//0/}"; }
# le SIZE:VALUE...: the fields little-endian, in hex.
le() {
  python3 -c '
import sys
print("".join(int(v, 0).to_bytes(int(n), "little").hex() for n, v in (a.split(":") for a in sys.argv[1:])))' "$@"
}
# The blocks of the layer above: the shrink job is the whole input unscaled (step 1.0,
# phase 0, 1920 x 1080 in and out from (0, 0), which touches the source's left and top
# edges), line length 1920, memory base 0x1000000 for scaler 8 (and 0), no cut&fill.
shrink=$(le 4:0x10000 4:0x10000 4:0 4:0 2:1920 2:1080 2:1920 2:1080 2:0 2:0 2:1920 2:1080 \
  1:0 2:1920 4:0x1000000 1:0 1:0 1:0)
# zoom W H_POS WRH_POS ADDR MASK_H MASK_END IN_H IN_END: a zoom job W wide (unscaled, all
# 1080 lines) at H_POS on its port, read from column WRH_POS of the shrunk picture at ADDR.
# The layer starts 4 lines down its port (the margin) and its top mask of 20 moves the job
# to line 24; the mask keeps lines 20 to 1070 of the job; the border's inner lines are
# 24 + 5 to 24 + 1075.
# Colour 513 x 0x400000 + 1027 x 0x400 + 1023; control: inverse; alpha 50 x 1.28 + 0.5;
# border colour 80 << 24 | 10 << 16 | 20 << 8 | 30, border mode 1.
zoom() {
  le 4:0x10000 4:0x10000 4:0 4:0 2:"$1" 2:1080 2:"$1" 2:1080 2:"$2" 2:24 2:1920 2:"$3" 4:"$4" \
    4:0x80500FFF 1:2 1:1 1:64 1:3 2:"$5" 2:20 2:"$6" 2:1070 4:0 4:0 2:"$7" 2:29 2:"$8" 2:1099 \
    4:0 4:0 4:0 4:0 4:0x500A141E 1:1 1:1
}
# At x 960 the layer lies from 964 (margin 4 added) to 2884: slot 9's port takes layer
# columns 0-963 at 964 on the port, slot 10's columns 956-1919 at 0. Slot 9: the mask's
# left 100 moves the job to 1064 and keeps 100-964; the border's inner columns are 1064 +
# 10 to 1064 + 964. Slot 10: read from column 956, at 0x1000000 + (956 >> 4) x 8; the mask
# ends at 1870 - 956; the inner columns 0 to 1910 - 956.
df_zoom=$(zoom 964 1064 0 0x1000000 100 964 1074 2028)
q_zoom=$(zoom 964 0 956 0x10001D8 0 914 0 954)
# At x 480: slot 9's port takes columns 0-1443 at 484, slot 10's columns 1436-1919 at 0.
df_moved=$(zoom 1444 584 0 0x1000000 100 1444 594 2028)
q_moved=$(zoom 484 0 1436 0x10002C8 0 434 0 474)
sh_at=2001908 df_z8=2001a80 q_z8=2001a82  # scaler 8; zoom scaler 0 (slot 9), 2 (slot 10)

# The scaler pools' bindings as "slot:scaler:layers:part:scene:zoom" words.
pools() {
  qp read 0xEE 0x15 1 | python3 -c '
import json, sys
r = json.loads(sys.stdin.readline())
words = ["%d:%d:%s:%d:%d:%s" % (p["slot"], s["scaler"], ",".join(map(str, s["layers"])), s["part"],
         s["scene"], ",".join(map(str, s["zoom"]))) for p in json.loads(r["payload"]) for s in p["scalers"]]
print(" ".join(words) if r["ack"] == 0 else "ack %d" % r["ack"])'
}
routed() { local r; for r in "$@"; do [[ " $(routes_in_force) " == *" $r "* ]] || return 1; done; }
# latched LINE: a global update follows the last scaler block since LINE.
latched() {
  card_writes "$1" updates | awk '$2 ~ /^2001[9a]/ { b = NR } $1 == "update" { u = NR } END { exit !(b && u > b) }'
}
block_is() { test "$(last_block "$1" "$2" "$3")" = "$4"; }

# --- The program layer --------------------------------------------------------------------

check "no scaler bound before any layer ($(pools))" test -z "$(pools)"
at=$(mark)
check "layer 1 made in the program scene" answers_row 0 0x11 "$(layer 1 2 960)"
four=$(sorted $df:$sh_at $df:$df_z8 $q:$sh_at $q:$q_z8)
check "one shrink and one zoom block on each card ($(places "$at"))" wait_for 30 test "$(places "$at")" = "$four"
check "one block at each place ($(blocks "$at" | wc -l))" test "$(blocks "$at" | wc -l)" = 4
for s in $df $q; do
  check "slot $s's SHRINK_PARAM block ($(last_block "$at" $s $sh_at))" block_is "$at" $s $sh_at "$shrink"
done
check "slot $df's ZOOM_PARAM block ($(last_block "$at" $df $df_z8))" block_is "$at" $df $df_z8 "$df_zoom"
check "slot $q's ZOOM_PARAM block ($(last_block "$at" $q $q_z8))" block_is "$at" $q $q_z8 "$q_zoom"
check "then the global update" wait_for 30 latched "$at"
check "the input's lane to both scalers ($(routes_in_force))" \
  routed "$in_lane>$df_lane8" "$in_lane>$q_lane8"
held="$df:8:1:0:2:0 $q:8:1:0:2:2"
check "the pools hold scaler 8 of each card for layer 1, part 0 ($(pools))" test "$(pools)" = "$held"

at=$(mark)
check "the recalculation" answers_row 0 0x12 "$(layer 1 2 960)"
check "sends the same blocks again" wait_for 30 block_is "$at" $q $q_z8 "$q_zoom"
check "after zeroing them ($(first_block "$at" $df $sh_at))" zero "$(first_block "$at" $df $sh_at)"

# --- Refusals -----------------------------------------------------------------------------

many=$(python3 -c 'import sys; print(",".join([sys.argv[1]] * 33))' "$crop")
refusals=(
  "4|0x11|not JSON|{\"layerIdenti\":"
  "4|0x13|a JSON array|[$(layer 1 2 0)]"
  "18|0x11|no layerIdenti|{\"window\":{\"width\":100}}"
  "18|0x13|no sceneType|{\"layerIdenti\":{\"screenId\":0,\"screenType\":2,\"layerId\":1,\"layerType\":2}}"
  "18|0x13|scene 3|$(layer 1 3 0)"
  "5|0x11|screen 7|$(layer 1 2 0 | sed 's/"screenId":0/"screenId":7/')"
  "5|0x14|screen 7|$(layer 1 2 0 | sed 's/"screenId":0/"screenId":7/')"
  "6|0x11|layer 1 again|$(layer 1 2 0)"
  "5|0x13|layer 3|$(layer 3 2 0)"
  "5|0x12|layer 3|$(layer 3 2 0)"
  "5|0x14|layer 3|$(layer 3 2 0)"
  "18|0x13|33 crop entries|$(layer 1 2 0 "$many")"
  "18|0x11|33 crop entries|$(layer 2 2 0 "$many")"
)
at=$(mark)
for r in "${refusals[@]}"; do
  IFS='|' read -r want code what payload <<<"$r"
  check "$code with $what: $want" answers_row "$want" "$code" "$payload"
done
check "no scaler block sent ($(blocks "$at" | wc -l))" test -z "$(blocks "$at")"
check "the pools unchanged ($(pools))" test "$(pools)" = "$held"

# --- A move -------------------------------------------------------------------------------

at=$(mark)
check "layer 1 moved to x 480" answers_row 0 0x13 "$(layer 1 2 480)"
check "the same four places ($(places "$at"))" wait_for 30 test "$(places "$at")" = "$four"
for p in "$df $sh_at" "$df $df_z8" "$q $sh_at" "$q $q_z8"; do
  check "slot ${p/ / at }: zeroed first" zero "$(first_block "$at" $p)"
done
for s in $df $q; do
  check "slot $s: the same SHRINK_PARAM block" block_is "$at" $s $sh_at "$shrink"
done
check "slot $df's new ZOOM_PARAM block ($(last_block "$at" $df $df_z8))" block_is "$at" $df $df_z8 "$df_moved"
check "slot $q's new ZOOM_PARAM block ($(last_block "$at" $q $q_z8))" block_is "$at" $q $q_z8 "$q_moved"
check "then the global update" wait_for 30 latched "$at"
check "the same scalers held ($(pools))" test "$(pools)" = "$held"

# --- A preview layer -----------------------------------------------------------------------

at=$(mark)
check "layer 2 made in the preview scene" answers_row 0 0x11 "$(layer 2 4 960)"
check "scaler 0 of each card, as zoom scalers 0 and 2 ($(pools))" \
  wait_for 30 test "$(pools)" = "$df:0:2:0:4:0 $df:8:1:0:2:0 $q:0:2:0:4:2 $q:8:1:0:2:2"
check "its blocks: the same job, the same base ($(last_block "$at" $df 2001900))" \
  block_is "$at" $df 2001900 "$shrink"
check "the input's lane to both ($(routes_in_force))" routed "$in_lane>$df_lane0" "$in_lane>$q_lane0"

# --- Closes --------------------------------------------------------------------------------

# closes ID SCENE SCALER Z_DF Z_Q: the close of layer ID zeroes the SHRINK_PARAM blocks of
# SCALER and its zoom blocks (Z_DF on slot 9, Z_Q on slot 10), and nothing else.
closes() {
  local at places
  at=$(mark)
  check "layer $1 closed" answers_row 0 0x14 "$(layer "$1" "$2" 0)"
  places=$(sorted "$df:$3" "$df:$4" "$q:$3" "$q:$5")
  check "layer $1: zero blocks at its four places ($(places "$at"))" \
    wait_for 30 test "$(places "$at")" = "$places"
  check "layer $1: every one of them zero" test -z "$(blocks "$at" | awk '$3 ~ /[^0]/')"
  check "layer $1: then the global update" wait_for 30 latched "$at"
}
closes 2 4 2001900 2001a00 2001a02
check "layer 1's scalers still held ($(pools))" test "$(pools)" = "$held"
closes 1 2 $sh_at $df_z8 $q_z8
check "every scaler free ($(pools))" test -z "$(pools)"
check "closed twice: 5" answers_row 5 0x14 "$(layer 1 2 0)"

check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
