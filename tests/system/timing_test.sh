#!/bin/bash
# System test of the timing programming in the sandbox on the default chassis, through the
# test group's interface row on the panel port (forwarded to the host): a preset-timing
# update of an output sends its timing, the test pattern again, the serial-link timing and
# the picture's place in that link, in this order, to the connector's registers; a DP/HDMI
# output card takes the output timing itself for its serial link and places the picture at
# 0, 0; a card that refuses the timing ends the update with its own code, nothing follows
# the refused request, and the file holds the new timing as the client gave it.
#   timing_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# wide: an output whose serial link is 8 pixels and lines larger than its picture; same: a
# DP/HDMI output whose link is the picture. C17: 9 is the DF 0x7746, 10 the Q 0x774C. C15
# has no 0x774C: its Q 0x774D in slot 9 follows the same rule, and the DF 0x7745 in slot 8
# shows the larger link. Output 9 takes the refusal on both, so each family refuses once.
if [ "$chassis" = c17 ]; then
  wide=9 same=10 refused_at=0x2000700
else
  wide=8 same=9 refused_at=0xEF000700
fi
refusing=9

program=$build/tests/quelmar-$chassis-systest
start_sandbox --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1" >/dev/null; }
mark() { echo $(($(wc -l <"$record") + 1)); }

# The card writes to slot $2 after record line $1, as "address=payload".
writes_since() {
  card_writes "$1" | awk -v slot="$2" '$1 == slot { print $2 "=" $3 }' | tr '\n' ' '
}
writes_are() { test "$(writes_since "$1" "$2")" = "$3"; }

# timing_json HACTIVE HFP HSYNC HTOTAL HPOL VACTIVE VFP VSYNC VTOTAL VPOL REFRESH
timing_json() {
  printf '{"interlaced":0,"refresh":%d,"compatMode":0,' "${11}"
  printf '"horizontal":{"addTime":%d,"frontPorch":%d,"sync":%d,"totalTime":%d,"syncPolarity":%d},' \
    "$1" "$2" "$3" "$4" "$5"
  printf '"vertical":{"addTime":%d,"frontPorch":%d,"sync":%d,"totalTime":%d,"syncPolarity":%d}}' \
    "$6" "$7" "$8" "$9" "${10}"
}
# 1280 x 720 at 60 Hz; every porch is 5 or more, so the card gets it as it stands.
hd=$(timing_json 1280 110 40 1650 0 720 5 5 750 0 6000)
# The pattern that the timing update sends again: 0x100 is card mode 0x20, which keeps its
# grid, line width and speed; a grid of 600 is more than a quarter of 1280.
pattern='{"type":256,"bright":1,"gridLineWidth":2,"speed":1,"gridType":1,"grid":600}'

# What connector 0 of the output in slot $1 ("wide" or "same" in $2) is to record after the
# update to $hd: timing, pattern (bright 3 - 1, speed 5 - 1, grid 1280 / 4), serial-link
# timing, pose.
expected_sequence() {
  python3 - "$2" <<'PY'
import struct, sys
def timing(h, hfp, v, vfp):
    return struct.pack("<9HBB", 1650, h, 40, hfp, 750, v, 5, vfp, 6000, 0, 2).hex()
pattern = struct.pack("<HBBBHHH", 0x20, 2, 2, 4, 1280, 720, 320).hex()
if sys.argv[1] == "wide":
    link, pose = timing(1288, 106, 728, 1), struct.pack("<4H", 4, 4, 1284, 724).hex()
else:
    link, pose = timing(1280, 110, 720, 5), struct.pack("<4H", 0, 0, 1280, 720).hex()
print("2000700=%s 2000400=%s 2001d00=%s 2001e00=%s " % (timing(1280, 110, 720, 5), pattern, link, pose),
      end="")
PY
}

for out in "$wide:wide" "$same:same"; do
  slot=${out%:*} kind=${out#*:}
  check "$slot-0: the general type set to 4" answers 0 DAT_UpdateInterfaceGeneral "$slot" 0 '{"type":4}'
  check "$slot-0: the test pattern set" answers 0 DAT_UpdateInterfaceTestPattern "$slot" 0 "$pattern"
  at=$(mark)
  check "$slot-0: preset timing 1280 x 720: 0" answers 0 DAT_UpdateInterfacePresetTiming "$slot" 0 "$hd"
  want=$(expected_sequence "$slot" "$kind")
  check "$slot-0 ($kind link): timing, pattern, link timing, pose ($(writes_since "$at" "$slot"))" \
    wait_for 50 writes_are "$at" "$slot" "$want"
done

# 1024 x 768 at 60 Hz, negative syncs, a vertical front porch of 3: the card would get it
# with front porch 5 and total 808, but the file keeps what the client gave.
xga=$(timing_json 1024 24 136 1344 1 768 3 6 806 1 6000)
refused_timing=$(python3 -c 'import struct; print(struct.pack("<9HBB", 1344, 1024, 136, 24, 808, 768, 6, 5, 6000, 3, 2).hex())')
dir=$work/data/Interfaces/Interface00$(printf %02x $refusing)0000
ctl "{\"cmd\":\"refuse\",\"slot\":$refusing,\"addr\":$((refused_at)),\"ack\":52,\"count\":1}"
at=$(mark)
check "$refusing-0: timing refused by the card: its code 52" \
  answers 52 DAT_UpdateInterfacePresetTiming $refusing 0 "$xga"
# The chassis records each request before it answers, so the reply has them all.
check "$refusing-0: the refused timing and nothing after it ($(writes_since "$at" $refusing))" \
  writes_are "$at" $refusing "2000700=$refused_timing "
# The requests the chassis marks refused since line $at, as "slot:address" (on the wire).
refused_lines() {
  tail -n +"$at" "$record" | python3 -c '
import json, sys
rows = [json.loads(line) for line in sys.stdin]
print(" ".join("%d:%x" % (r["slot"], r["addr"]) for r in rows if r.get("fault") == "refuse"))'
}
check "the chassis marks that request refused ($(refused_lines))" \
  test "$(refused_lines)" = "$refusing:$(printf %x $((refused_at)))"
saved() {
  python3 - "$dir/presetTiming.json" <<'PY'
import json, sys
t = json.load(open(sys.argv[1]))
h, v = t["horizontal"], t["vertical"]
print(h["addTime"], h["frontPorch"], h["sync"], h["totalTime"], h["syncPolarity"],
      v["addTime"], v["frontPorch"], v["sync"], v["totalTime"], v["syncPolarity"], t["refresh"])
PY
}
check "presetTiming.json holds the new timing unadjusted ($(saved 2>&1))" \
  test "$(saved)" = "1024 24 136 1344 1 768 3 6 806 1 6000"
# The refusal was used up: the same update goes through to its end.
at=$(mark)
check "$refusing-0: the same update again: 0" answers 0 DAT_UpdateInterfacePresetTiming $refusing 0 "$xga"
four() { test "$(writes_since "$at" $refusing | wc -w)" = 4; }
check "and sends its four requests ($(writes_since "$at" $refusing | wc -w))" wait_for 50 four

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
