#!/bin/bash
# System test of the multiviewer card and the fibre outputs in the sandbox with card writes
# on, on the fibre chassis (a multiviewer card of model 0x774B, online input cards, fibre
# output cards of both families), driven by a PC client in control on the host through the
# forwarded ports:
# - the first start-up makes both multiviewer screens and switches the card to multiviewer
#   use: its scaler blocks (every one, in order, latched), the crosspoint chain of the input
#   cards and the output cards' links to it, the genlock port registers of its channels on
#   the back board and its enable byte 1, which its memory holds;
# - deleting both multiviewer screens through the screen group switches it back to plain
#   output: the back board's multiviewer timing block, the zero blocks of its scalers, its
#   background colours, blend channels and blender mode, then the enable byte 0;
# - a dual-link screen on a DF 0x774C card (two outputs) and a Q 0x774D card (one) sends
#   each output's fibre parameter block and then the mode blocks, decoded here field by
#   field, and the same again from the free-run on its first output.
# One start: the start-up must run with card writes on (the short card wait of the other
# tests turns them off until its end), so the card wait takes its full course.
#   mvr_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The multiviewer card's slot and its first genlock port p (4 x its place among the output
# slots); per other output slot (k = 1, 2, ...) whether the scenario holds a card there; the
# DF 0x774C and Q 0x774D cards. Crosspoint numbers from the chassis's lane tables: the
# multiviewer serdes chain through the input cards in slot order into the card, and each
# output card's two links (lane set B on 0x7747 and 0x774D, A on 0x774C and an empty slot).
if [ "$chassis" = c17 ]; then
  mvr=16 port=28 online='[true,true,true,true,true,true,false]' others=7 df=9 q=10
  routes="138>24 146>10 122>56 121>40 106>7 99>20
    52>36 36>6 39>4 31>23 87>5 79>37 103>21 127>29 159>15 117>38 54>13 44>82 70>22 62>96"
else
  mvr=13 port=20 online='[true,true,true,true,true]' others=5 df=8 q=9
  routes="21>147 156>145 108>97 118>113 86>53 2>55
    37>159 46>39 103>150 69>37 125>157 85>23 159>69 109>36 144>71 136>21"
fi
scenario=$src/sim/scenarios/$chassis-fibre.json
records=$src/tests/system/screen_records.py
enable_addr=1900000e

start_sandbox --scenario "$scenario" --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

lists=$work/data/ScreenList
answered() { test "$(j 'r["ack"]')" = "$1"; }
mvr_en() { od -An -tx1 "$lists/MVR_en" 2>&1 | tr -d ' \n'; }
stored() { python3 -c 'import json, sys; d = json.load(open(sys.argv[1])); print(d["screenId"], d["screenType"])' "$1" 2>&1; }
# read_mvr: the multiviewer screens 0 and 1 read through the screen group (mask bit 3).
read_mvr() { ask read 0x13 0x00 1 $((0x08 << 24 | 0 << 16 | 1 << 8)) && answered 0; }
listed() { j '[(s.get("screenType"), s.get("screenId")) for s in p]'; }
# records MODE LINE STEPS [FILTER]: screen_records.py's check of the writes since record line
# LINE (only those FILTER, an awk condition over "slot address data", keeps, and the
# global updates); check_writes WHAT MODE LINE STEPS [FILTER] names what is wrong if not.
records() {
  card_writes "$2" updates | awk "\$1 == \"update\" || (${4:-1})" >"$tmp/writes"
  python3 "$records" "$1" "$tmp/writes" "$3"
}
check_writes() {
  local what=$1 problem
  shift
  problem=$(records "$@")
  check "$what${problem:+ ($problem)}" test -z "$problem"
}
scalers="\$1 == $mvr && (\$2 ~ /^200190[0-9a-f]$/ || \$2 ~ /^2001a[0-9a-f][0-9a-f]$/)"
# The card's enable byte: its last write since LINE, and its memory.
last_enable() { card_writes "$1" | awk -v s=$mvr -v a=$enable_addr '$1 == s && $2 == a { d = $3 } END { print d }'; }
memory() {
  ctl "{\"cmd\":\"read_mem\",\"slot\":$mvr,\"addr\":$((0x$enable_addr)),\"len\":1}" |
    python3 -c 'import json, sys; print(json.load(sys.stdin).get("data"))' 2>&1
}
# backboard LINE CONDITION: the back-board writes since LINE whose address (a) the Python
# CONDITION takes, as "address data" in hex.
backboard() {
  ctl "{\"cmd\":\"records\",\"kind\":\"backboard\",\"code\":1,\"from\":$1}" | python3 -c '
import json, sys
for r in json.load(sys.stdin)["records"]:
    a = r["addr"]
    if eval(sys.argv[1]):
        print("%x %s" % (a, r["data"]))' "$2" | tr '\n' ' '
}
routed() { [[ " $(routes_in_force) " == *" $1 "* ]]; }

start_session
check "the client joins: registered, connected, in control and synced" wait_for 200 replied 0

# --- The first start-up: multiviewer use ----------------------------------------------------

for id in 0 1; do
  check "multiviewer screen $id stored ($(stored "$lists/MVRScreen/MVRScreen$id/base.json"))" \
    test "$(stored "$lists/MVRScreen/MVRScreen$id/base.json")" = "$id 8"
done
check "both marked in MVR_en ($(mvr_en))" test "$(mvr_en)" = 03
check "the read of the multiviewer screens" read_mvr
check "lists both ($(listed))" holds '[(s["screenType"], s["screenId"]) for s in p] == [(8, 0), (8, 1)]'
check_writes "the card's scaler blocks, every one in order, latched" \
  only 1 "[[\"mvr_scalers\",$mvr,$online]]" "$scalers"
for r in $routes; do
  check "crosspoint route $r in force" routed "$r"
done
# Channels p to p + 3 take reference code p + 9 (registers 0x23 + p) and their own number
# (registers 0x43 + p), then the ports are applied (register 2).
want=$(for k in 0 1 2 3; do printf '%x %02x %x %02x ' $((0x23 + port + k)) $((port + 9)) $((0x43 + port + k)) $((port + k)); done)
want="${want}2 01 "
check "the genlock port registers, then applied ($(backboard 1 'a < 0x100'))" \
  test "$(backboard 1 'a < 0x100')" = "$want"
check "no multiviewer timing block, which only plain output sends ($(backboard 1 'a == 0x100'))" \
  test -z "$(backboard 1 'a == 0x100')"
check "the enable byte written 1 last ($(last_enable 1))" test "$(last_enable 1)" = 01
check "the card's memory holds 1 ($(memory))" test "$(memory)" = 01

# --- Both multiviewer screens deleted: plain output -------------------------------------------

at=$(mark)
check "both multiviewer screens deleted" \
  ask write 0x13 0x0F 2 0 '[{"screenId":0,"screenType":8},{"screenId":1,"screenType":8}]'
check "answered 0 ($(j 'r["ack"]'))" answered 0
check "neither marked in MVR_en ($(mvr_en))" test "$(mvr_en)" = 00
check "the read of the multiviewer screens" read_mvr
check "lists none ($(listed))" holds 'p == []'
timing=$(python3 -c 'print("".join(v.to_bytes(2, "little").hex() for v in
  (2200, 1920, 44, 148, 2068, 1125, 1080, 5, 36, 1116)))')
check "the back board's multiviewer timing block ($(backboard "$at" 'a == 0x100'))" \
  test "$(backboard "$at" 'a == 0x100')" = "100 $timing "
check_writes "every scaler of the card zeroed, in order, latched" \
  only "$at" "[[\"mvr_scalers_off\",$mvr,$others]]" "$scalers"
# 0x774B draws group 0's background on channel 4.
check_writes "background colours 0, blend channels, blender mode, then the enable byte 0" \
  order "$at" "[[\"mvr_plain\",$mvr,4],[\"write\",$mvr,\"0x$enable_addr\",\"00\"]]"
check "the enable byte written 0 last ($(last_enable "$at"))" test "$(last_enable "$at")" = 00
check "the card's memory holds 0 ($(memory))" test "$(memory)" = 00

# --- A dual-link screen on the fibre cards ------------------------------------------------------

iface_dir() { printf '%s/data/Interfaces/Interface00%02x%02x00' "$work" "$1" "$2"; }
timing_of() {
  python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
t.pop("compatMode", None)
print(json.dumps(t))' "$(iface_dir "$1" "$2")/presetTiming.json"
}
ref=$(timing_of $df 0)
read -r width height rate < <(python3 -c '
import json, sys
t = json.loads(sys.argv[1])
print(t["horizontal"]["addTime"], t["vertical"]["addTime"], t["refresh"])' "$ref")
check "the reference is dual link ($width x $height at $rate)" test "$width" = 3840 -a "$height" = 1080
# item SLOT CONNECTOR X: an output of the whole reference size at (X, 0).
item() {
  printf '{"interfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},"pos":{"x":%d,"y":0},"crop":{"x":0,"y":0,"width":%d,"height":%d}}' \
    "$1" "$2" "$3" "$width" "$height"
}
width_of() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["horizontal"]["addTime"])' "$(iface_dir "$1" "$2")/presetTiming.json" 2>&1; }
# facts SLOT CONNECTOR MODEL X: the output as screen_records.py takes it. Both cards pair
# their paths by the HDMI interface choice: connectors 2c (HDMI) and 2c + 1 (DP).
facts() {
  local even=$(($2 / 2 * 2))
  printf '{"slot":%d,"connector":%d,"model":%d,"channels":2,"width":%d,"height":%d,"pos":{"x":%d,"y":0},"crop":{"x":0,"y":0,"width":%d,"height":%d},"timing":%s,"paths":[%s,%s]}' \
    "$1" "$2" $(($3)) "$width" "$height" "$4" "$width" "$height" "$(timing_of "$1" "$2")" \
    "$(width_of "$1" $even)" "$(width_of "$1" $((even + 1)))"
}
outs="$(item $df 0 0),$(item $df 2 $width),$(item $q 3 $((2 * width)))"
screen_w=$((3 * width))
at=$(mark)
check "a dual-link screen enabled on slot $df's connectors 0 and 2 and slot $q's connector 3" \
  ask write 0x13 0x01 2 0 "$(printf '[{"screenId":0,"screenType":2,"general":{"name":"Fibre"},"mosaic":{"outputs":[%s],"window":{"x":0,"y":0,"width":%d,"height":%d},"refInterfaceId":{"slotId":%d,"connectorId":0,"splitId":0},"refOutputPara":{"timing":%s}},"physicalSize":{"width":%d,"height":%d},"layout":{"mode":1}}]' \
    "$outs" $screen_w "$height" $df "$ref" $screen_w "$height")"
check "answered 0 ($(j 'r["ack"]'))" answered 0
all="[$(facts $df 0 0x774C 0),$(facts $df 2 0x774C $width),$(facts $q 3 0x774D $((2 * width)))]"
check_writes "each output's parameter block, then the mode blocks, latched" \
  order "$at" "[[\"fibre\",$all,{\"x\":0,\"y\":0,\"rate\":$rate,\"channels\":2}]]"
# fibre_fields LINE: the fibre blocks since LINE decoded, one a line: "param SLOT CHANNEL
# model MODEL port PORT_INDEX WxH x FROM-TO cap CAPACITY update UPDATE" and "mode SLOT
# CHANNEL OUTPUT_MODE HDMI_MODE DP_MODE HDMI_DE DP_DE HDMI_ACTIVE DP_ACTIVE".
fibre_fields() {
  card_writes "$1" | python3 -c '
import struct, sys
for line in sys.stdin:
    slot, addr, data = line.split()
    addr, b = int(addr, 16), bytes.fromhex(data)
    if addr & ~0xFF == 0x2001F00:
        f = struct.unpack_from("<HHBBHHHHHHHHHHHH", b)
        print("param %s %d model %x port %04x %dx%d x %d-%d cap %x update %d" % (slot, addr & 0xFF, f[0], f[11],
              f[4], f[5], f[12], f[13], b[41], struct.unpack_from("<H", b, 60)[0]), "(%d bytes)" % len(b))
    elif addr == 0x2002000:
        print("mode %s %d" % (slot, addr & 0xFF), *struct.unpack("<BBBHHHH", b), "(%d bytes)" % len(b))'
}
w=$width
want_fibre="param $df 0 model 774c port 0200 ${w}x$height x 0-$w cap 11 update 1 (62 bytes)
param $df 0 model 774c port 0201 ${w}x$height x $w-$((2 * w)) cap 11 update 1 (62 bytes)
param $q 1 model 774c port 0100 ${w}x$height x $((2 * w))-$((3 * w)) cap 11 update 1 (62 bytes)
mode $df 0 0 2 2 $w $w $w $w (11 bytes)
mode $df 0 0 2 2 $w $w $w $w (11 bytes)
mode $q 0 0 2 2 $w $w $w $w (11 bytes)"
# With genlock off the enable then sets the screen free-running on its first output, a
# fibre card, which sends the same blocks again with that output's measured rate.
want_fibre="$want_fibre
$want_fibre"
got=$(fibre_fields "$at")
check "the fibre blocks' fields: 0x774D as 0x774C on channel 1, port index by slot, dual link, updated
$got" test "$got" = "$want_fibre"

end_session
check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
