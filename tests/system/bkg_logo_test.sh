#!/bin/bash
# System test of background and logo layers in the sandbox with card writes on, through the
# test group's rows on the panel port (forwarded to the host). A normal screen across the
# first two output slots, a DF card's connector 0 at x 0 and a Q card's connector 2 at
# x 1920 (listed first, a dual-link connector), 1920 x 1080 each, the screen single link
# (its last output's capacity: one background piece per output); a stored background
# image of 1920 x 1080 and a stored logo of 300 x 100 entered by the file-record row; then:
# - a program-scene background layer: each card takes its record in cell 0 of its
#   background window (ascending slots), the start byte and the completion polls (the
#   chassis's cards finish after two), then every piece's compositor its setting with
#   buffer 0 selected; the cells read the image and write into buffer 0 of the channel;
# - the same layer again with the Q card never finishing: the row answers 49 after the
#   Q card's 5000 polls, the DF card's batch is done as before, and both pieces are
#   configured, now reading buffer 1 (the cells wrote there); the close switches both
#   compositors off;
# - a program-scene logo over the seam of the two outputs: one blender block per card (the
#   channel whose canvas it meets), worked out by hand from the geometry, each reading its
#   own columns of the image; the close sends each blender its release block.
# The file-record row's refusals change nothing. One start with the short card wait.
#   bkg_logo_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The first two output slots: a DF card and a Q card (C17 0x7746 and 0x774C, both with
# their background window at 0x1A0D0000, the Q card's as FPGA 1 records; C15 0x7745 at
# 0x1A0D0000 and 0x774D at 0x19900000, as FPGA 0 records).
if [ "$chassis" = c17 ]; then
  df=9 q=10 scenario=$src/sim/scenarios/c17-screens.json
  df_base=0x1A0D0000 q_base=0x1A0D0000
else
  df=8 q=9 scenario=$src/sim/scenarios/c15-screens.json
  df_base=0x1A0D0000 q_base=0x19900000
fi
records_py=$src/tests/system/bkg_logo_records.py

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed" --scenario "$scenario" --forward --port-offset "$offset"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
ctl_ok() { ctl "$1" | grep -q '"ok":true'; }
check "start-up reaches its end" wait_for 300 grep -q "START: done" "$log"

qp() { "$build/tests/client/qclient" --port $((8082 + offset)) "$@"; }
answers_row() { test "$(test_row "$2" "$3")" = "$1"; }
# long_row CODE JSON: a row's answer when it may wait out a card's 5000 completion polls.
long_row() {
  qp --timeout 60000 write 0xEE "$1" 2 "$2" | sed -n 's/.*"ack":\([^,}]*\).*/\1/p' | head -n 1
}

iface=$work/data/Interfaces
iface_dir() { printf '%s/Interface00%02x%02x00' "$iface" "$1" "$2"; }
size_of() {
  python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
print("%sx%s" % (t["horizontal"]["addTime"], t["vertical"]["addTime"]))' "$(iface_dir "$1" "$2")/presetTiming.json" 2>&1
}
check "interface $df-0 runs 1920x1080 ($(size_of $df 0))" test "$(size_of $df 0)" = 1920x1080

# Screen 0: the Q card's connector 2 at x 1920, then the DF card's connector 0 at x 0; the
# DF output is the reference, whose timing the Q output takes.
output() {
  printf '{"interfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},"pos":{"x":%d,"y":0},"crop":{"x":0,"y":0,"width":1920,"height":1080}}' "$@"
}
timing=$(python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
t.pop("compatMode", None)
print(json.dumps(t))' "$(iface_dir $df 0)/presetTiming.json")
screen="[{\"screenId\":0,\"screenType\":2,\"general\":{\"name\":\"Backdrop\"},\"mosaic\":{\"outputs\":[$(output $q 2 1920),$(output $df 0 0)],\"window\":{\"x\":0,\"y\":0,\"width\":3840,\"height\":1080},\"refInterfaceId\":{\"slotId\":$df,\"connectorId\":0,\"splitId\":0},\"refOutputPara\":{\"timing\":$timing}},\"physicalSize\":{\"width\":3840,\"height\":1080},\"layout\":{\"mode\":1}}]"
enabled=$(qp write 0x13 0x01 2 "$screen")
check "screen 0 enabled ($(j 'r["ack"]' "$enabled"))" holds 'r["ack"] == 0' "$enabled"
check "interface $q-2 took the reference's 1920x1080 ($(size_of $q 2))" test "$(size_of $q 2)" = 1920x1080

# --- Stored images ----------------------------------------------------------------------

bkg_addr=0x8000000 logo_addr=0x9000000
image() { printf '{"type":%d,"id":%d,"addr":%d,"width":%d,"height":%d}' "$@"; }
refusals=(
  "4|not JSON|{\"type\":0"
  "4|a JSON array|[$(image 0 1 0 1920 1080)]"
  "18|kind 1 (a thumbnail)|$(image 1 1 0 1920 1080)"
  "18|no height|{\"type\":0,\"id\":1,\"addr\":0,\"width\":1920}"
  "18|id 255|$(image 0 255 0 1920 1080)"
  "18|a width of 65536|$(image 2 2 0 65536 100)"
)
at=$(mark)
for r in "${refusals[@]}"; do
  IFS='|' read -r want what payload <<<"$r"
  got=$(test_row 0x16 "$payload")
  check "file record with $what: $want ($got)" test "$got" = "$want"
done
got=$(test_row 0x16 "$(image 0 1 $((bkg_addr)) 1920 1080)")
check "the background image 1 entered ($got)" test "$got" = 0
got=$(test_row 0x16 "$(image 2 2 $((logo_addr)) 300 100)")
check "the logo 2 entered ($got)" test "$got" = 0
check "no card written for them ($(card_writes "$at" | wc -l))" test -z "$(card_writes "$at")"

# --- Background -------------------------------------------------------------------------

# Each card finishes a batch at the third read of its completion byte.
for s in $df $q; do check "slot $s finishes after two polls" ctl_ok "{\"cmd\":\"bkg\",\"slot\":$s,\"polls\":2}"; done

# words LINE: the background and logo traffic since record line LINE (bkg_logo_records.py).
words() {
  ctl "{\"cmd\":\"records\",\"kind\":\"card\",\"from\":$1}" >"$tmp/records.json"
  python3 "$records_py" words "$tmp/records.json" "$df=$df_base" "$q=$q_base" | tr '\n' ' '
}
# cells LINE SLOT BASE BUFFER: the problems of the slot's cells since LINE.
cells() {
  ctl "{\"cmd\":\"records\",\"kind\":\"card\",\"code\":[1,3],\"from\":$1}" >"$tmp/cells.json"
  python3 "$records_py" cells "$tmp/cells.json" "$2" "$3" "$4" $((bkg_addr)) 1920 1080 3840 1080 \
    1928 1088 | tr "\n" " " | sed "s/ $//"
}
# check_words WHAT LINE WANT: the words since LINE are WANT; both shown when they are not.
check_words() {
  local got
  got=$(words "$2")
  check "$1" test "$got" = "$3"
  [ "$got" = "$3" ] || printf '  got:  %s\n  want: %s\n' "$got" "$3"
}
le() {
  python3 -c '
import sys
print("".join(int(v, 0).to_bytes(int(n), "little").hex() for n, v in (a.split(":") for a in sys.argv[1:])))' "$@"
}
# config CHANNEL SELECT: the compositor setting of a channel of bank 0: the canvas 1928 x
# 1088 (line length 1936), its two buffers, alpha 128, reading the buffer SELECT.
config() {
  local buf0=$((0x5000000 + $1 * 0x600000))
  le 2:1936 2:0 2:1928 2:1088 4:$buf0 4:$((buf0 + 0x300000)) 1:128 2:0 2:0 2:1928 2:1088 1:"$2" 1:1
}
off=$(printf '0%.0s' $(seq 54))
# The DF output drives channel 0 of its card, the Q output channel 2; bank 0's settings go
# to channel + 4. Pieces are configured in the screen's order: the Q output first.
batches() {
  echo "$df:cell:0 $df:start:01 $df:polls:3 $q:cell:0 $q:start:01 $q:polls:$1"\
    "$q:config:6:$(config 2 "$2") $df:config:4:$(config 0 "$2") "
}
bkg="{\"layerIdenti\":{\"screenId\":0,\"screenType\":2,\"layerId\":1,\"layerType\":16,\"sceneType\":2},\"source\":{\"general\":{\"id\":1,\"type\":5}}}"

at=$(mark)
check "background layer 1 made in the program scene" answers_row 0 0x11 "$bkg"
want=$(batches 3 0)
check_words "each card's batch, then every piece's setting, buffer 0 selected" "$at" "$want"
problems=$(cells "$at" $df $df_base 0x5000000)
check "slot $df's cell reads the image into buffer 0 of channel 0${problems:+ ($problems)}" test -z "$problems"
problems=$(cells "$at" $q $q_base 0x5C00000)
check "slot $q's cell reads the image into buffer 0 of channel 2${problems:+ ($problems)}" test -z "$problems"

check "slot $q never finishes" ctl_ok "{\"cmd\":\"bkg\",\"slot\":$q,\"done\":false}"
at=$(mark)
check "the same layer again: 49 once slot $q's polls run out" test "$(long_row 0x12 "$bkg")" = 49
want=$(batches 5000 1)
check_words "slot $df done, slot $q polled 5000 times, both pieces set to buffer 1" "$at" "$want"
problems=$(cells "$at" $df $df_base 0x5300000)
check "slot $df's cell writes into buffer 1${problems:+ ($problems)}" test -z "$problems"
problems=$(cells "$at" $q $q_base 0x5F00000)
check "slot $q's cell writes into buffer 1${problems:+ ($problems)}" test -z "$problems"
check "slot $q finishes again" ctl_ok "{\"cmd\":\"bkg\",\"slot\":$q,\"done\":true}"

at=$(mark)
check "background layer 1 closed" answers_row 0 0x14 "$bkg"
want="$q:config:6:$off $df:config:4:$off "
check_words "both compositors switched off" "$at" "$want"

# --- Logo -------------------------------------------------------------------------------

# The logo in a 300 x 100 window at (1800, 100), unscaled; with the margin it lies from
# 1804 to 2104 and 104 to 204 on the channel canvases. The DF output's one channel (0) has a
# canvas of 1928 x 1088 from 0; the Q output's connector is a dual-link one, whose two
# channels (0 and 2 on either chassis's Q card) each have a canvas of 968 x 1088, from 1920
# and 2880. Channel 0 of the Q card shows image columns 116-299 at 0-183, channel 0 of the DF
# card columns 0-123 at 1804-1927; the Q card's block comes first (the screen's order).
block() {  # LAYER_NO FIRST_COLUMN COLUMNS CANVAS_X
  le 1:"$1" 1:0 4:$((logo_addr + $2 / 16 * 8)) 2:"$2" 2:"$3" 2:300 2:0 2:100 2:100 1:1 1:128 \
    2:"$4" 2:104 2:$(($4 + $3)) 2:204 1:1
}
release() { le 1:"$1" 4:0 4:0 4:0 4:0 4:0 4:0 4:0; }
logo="{\"layerIdenti\":{\"screenId\":0,\"screenType\":2,\"layerId\":2,\"layerType\":32,\"sceneType\":2},\"source\":{\"general\":{\"id\":2,\"type\":6}},\"window\":{\"width\":300,\"height\":100,\"x\":1800,\"y\":100}}"

at=$(mark)
check "logo layer 2 made in the program scene" answers_row 0 0x11 "$logo"
want="$q:logo:0:$(block 0 116 184 0) $df:logo:0:$(block 0 0 124 1804) "
check_words "one blender block per card, each its own columns" "$at" "$want"
at=$(mark)
check "logo layer 2 closed" answers_row 0 0x14 "$logo"
want="$q:logo:0:$(release 0) $df:logo:0:$(release 0) "
check_words "each blender its release block" "$at" "$want"

check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
