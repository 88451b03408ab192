#!/bin/bash
# System test of interface creation and the interface command group in the sandbox with
# writes enabled, driven by a PC client on the host through the forwarded ports. On the
# default chassis: after start-up every identified connector has its files with its card's
# defaults, and the chassis's record shows the creation pushes of the first connector of
# an input and an output card in their order. The full-detail read takes its slot range,
# gives every member in order and leaves the mirror connectors out. A write of each code
# changes its file (and, where it programs, the card), with one global update after the
# last item; a first item the card refuses answers that, leaves the second unapplied and
# still latches; the actual timing is refused with 17; a payload that is no JSON answers
# 19 for HDR and 4 otherwise. An output with a signal reports its new actual timing to
# the controlling client after a preset-timing write. On a chassis with every slot
# filled, the whole full detail comes over 5400 in pieces and parses as one array.
#   interface_group_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# A DF input card (0x7706 on C17, 0x7701 on C15), a DF output card (0x7746, 0x7745) and the
# DP/HDMI output whose DisplayPort pair mirrors the HDMI pair (0x774C, 0x774D), all in their
# first layouts; an empty input slot.
if [ "$chassis" = c17 ]; then
  input=1 output=9 mirrored=10 empty=5
else
  input=0 output=8 mirrored=9 empty=4
fi

start_sandbox --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
mark() { echo $(($(wc -l <"$record") + 1)); }
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

dir_of() { printf '%s/data/Interfaces/Interface00%02x%02x00' "$work" "$1" "$2"; }
# stored SLOT CONNECTOR FILE EXPR: EXPR over the class file's JSON (as d).
stored() {
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
v = eval(sys.argv[2])
print(v if isinstance(v, str) else json.dumps(v))' "$(dir_of "$1" "$2")/$3" "$4" 2>&1
}
stored_is() { test "$(stored "$1" "$2" "$3" "$4")" = "$5"; }

start_session
check "the client joins: registered, connected, in control and synced" wait_for 200 replied 0
device=$(reply_line 0)

# --- Creation at start-up ------------------------------------------------------------------

# The connectors that must have files: an input's with a connector type, an output's in
# main or copy work mode (and on 0x774F without output too), from the device's own record.
made=$(j '" ".join("%d:%d" % (s["slotId"], c["id"]) for s in p["subcards"] for c in s["connectors"]
  if c["id"] < 4 and (c["type"] != 0 if s["cardType"] == 2 else
  c["workMode"] in (0, 1) or (s["modelId"] == 0x774F and c["workMode"] == 2)))' "$device")
check "the device names connectors to make ($made)" test -n "$made"
# A connector without a valid capacity gets no default timing, so no timing file.
timed=$(j '" ".join("%d:%d" % (s["slotId"], c["id"]) for s in p["subcards"] for c in s["connectors"]
  if c["id"] < 4 and c["capacityMode"] in (0, 1, 2))' "$device")
classes="interfaceId general colorDepth colorSpace colorRange formatMapping HDR HDCP presetTiming crop cutoutGeneral imageQuality testPattern"
missing=
for at in $made; do
  for c in $classes; do
    [ "$c" = presetTiming ] && [[ " $timed " != *" $at "* ]] && continue
    [ -f "$(dir_of "${at%:*}" "${at#*:}")/$c.json" ] || missing="$missing ${at}/$c"
  done
  stored_is "${at%:*}" "${at#*:}" testPattern.json '[d["enable"], d["type"]]' '[0, 65535]' ||
    missing="$missing ${at}/pattern-on"
done
check "every made connector has its files, the test pattern off ($missing)" test -z "$missing"
check "the empty slot $empty has none" test ! -e "$(dir_of $empty 0)"

timing='[d["horizontal"][k] for k in ("addTime", "totalTime", "frontPorch", "sync")] + [d["vertical"][k] for k in ("addTime", "totalTime", "frontPorch", "sync")] + [d["refresh"]]'
check "input $input-0: 1920 x 1080 in 2080 x 1111 at 60 Hz ($(stored $input 0 presetTiming.json "$timing"))" \
  stored_is $input 0 presetTiming.json "$timing" "[1920, 2080, 48, 32, 1080, 1111, 3, 5, 6000]"
check "output $output-0: 1920 x 1080 in 2200 x 1125 ($(stored $output 0 presetTiming.json "$timing"))" \
  stored_is $output 0 presetTiming.json "$timing" "[1920, 2200, 88, 44, 1080, 1125, 4, 5, 6000]"
general='[d["name"], d["nameGB2312"], d["type"]]'
check "input $input-0 named ($(stored $input 0 general.json "$general"))" \
  stored_is $input 0 general.json "$general" '["Input 1-1", "496E70757420312D31", 2]'
check "input $input-1 named" stored_is $input 1 general.json 'd["name"]' "Input 1-2"
check "output $output-0 named, no hexadecimal name ($(stored $output 0 general.json "$general"))" \
  stored_is $output 0 general.json "$general" '["Output 1-1", "", 4]'
check "output $output-3 named" stored_is $output 3 general.json 'd["name"]' "Output 1-4"
check "an input's colours start automatic" \
  stored_is $input 0 colorDepth.json 'd["presetColorDepth"]' 255
check "an output's colour depth starts at 8 bits" \
  stored_is $output 0 colorDepth.json 'd["presetColorDepth"]' 8
check "and its range full" stored_is $output 0 colorRange.json 'd["presetColorRange"]' 1
check "an output's HDR starts with gamut 1" \
  stored_is $output 0 HDR.json 'd["colorGamut"]["presetColorGamut"]' 1

# first_writes SLOT PUSHES: the slot's first writes to any of the registers named in PUSHES,
# as many as PUSHES names, in order.
first_writes() {
  card_writes 2>/dev/null | awk -v slot="$1" -v set=" $2 " -v n="$(echo $2 | wc -w)" '
    $1 == slot && index(set, " " $2 " ") { print $2; if (++k == n) exit }' | tr '\n' ' '
}
# Image format, 3G-SDI level, HDCP, timing, cutout, colour range, image quality (and, on an
# output, the timing's test pattern, serial link and place, and the test pattern last).
input_pushes="2000a00 2002200 1000400 1000100 2000900 2000800 2001700 2000300 2000600"
output_pushes="2001200 2000300 2002200 2002300 2000700 2000400 2001d00 2001e00 2000300 2000600 2000400"
check "input $input-0's pushes in order ($(first_writes $input "$input_pushes"))" \
  test "$(first_writes $input "$input_pushes")" = "$input_pushes "
check "output $output-0's pushes in order ($(first_writes $output "$output_pushes"))" \
  test "$(first_writes $output "$output_pushes")" = "$output_pushes "
in_timing=$(python3 -c 'import struct; print(struct.pack("<HBBHHHHHHHHHHHHB", 13865, 0, 0, 1920, 0, 48, 32, 80, 0, 1080, 0, 3, 5, 23, 0, 0).hex())')
sent_timing=$(card_writes 2>/dev/null | awk -v slot=$input '$1 == slot && $2 == "1000100" { print $3; exit }')
check "the input's card took 1920 x 1080 in 2080 x 1111 ($sent_timing)" test "$sent_timing" = "$in_timing"

# --- Full detail -------------------------------------------------------------------------------

range() { echo $(($1 << 16 | $2 << 8)); }
detail() { ask read 0x12 0x00 1 "$(range "$1" "$2")" && test "$(j 'r["ack"]')" = 0; }
ids='[[o["interfaceId"]["slotId"], o["interfaceId"]["connectorId"]] for o in p]'
check "full detail of slot $input" detail $input $input
check "only slot $input's interfaces ($(j "$ids"))" \
  holds "$ids == [[int(n) for n in a.split(':')] for a in '$made'.split() if a.startswith('$input:')]"
check "each object's members in order" holds 'all(list(o) == ["interfaceId", "general",
  "colorDepths", "colorSpaces", "colorRanges", "formatMapping", "HDCP", "HDR", "testPattern",
  "presetTiming", "actualTiming", "imageQuality", "crop", "cutoutGeneral"] for o in p)'
check "the format mapping a plain number" holds 'all(isinstance(o["formatMapping"], int) for o in p)'
check "full detail of slots 5 to 2" detail 5 2
check "is [] ($(j "r['payload']"))" holds 'r["payload"] == "[]"'
check "full detail of slot $mirrored" detail $mirrored $mirrored
check "its DisplayPort pair left out ($(j "$ids"))" holds "$ids == [[$mirrored, 2], [$mirrored, 3]]"

# --- Writes --------------------------------------------------------------------------------------

# The global updates since record line $1: the back board's latch going off (the AUX
# card's own latch, sent first, is not counted).
updates_since() {
  tail -n +"$1" "$record" | python3 -c '
import json, sys
n = 0
for line in sys.stdin:
    try:
        r = json.loads(line)
    except ValueError:
        continue
    n += r.get("kind") == "backboard" and r.get("addr") == 0x2FFFD and r.get("data") == "ff"
print(n)'
}
item() { printf '[{"slotId":%d,"connectorId":%d,"splitId":0,"%s":%s}]' "$1" "$2" "$3" "$4"; }
write() { ask write 0x12 "$1" 2 0 "$2"; }
answered() { test "$(j 'r["ack"]')" = "$1"; }
# code slot connector key value file expr expected programs (HDR on the HDR-capable
# HDMI output, its gamut changed from the output's BT.709)
cases=(
  "0x01 $output 2 general {\"name\":\"Stage\"} general.json d[\"name\"] Stage 0"
  "0x02 $output 2 testPattern {\"enable\":1,\"type\":3} testPattern.json d[\"type\"] 3 1"
  "0x03 $output 2 presetTiming {\"refresh\":5000} presetTiming.json d[\"refresh\"] 5000 1"
  "0x05 $output 2 imageQuality {\"saturation\":40} imageQuality.json d[\"saturation\"] 40 1"
  "0x06 $input 0 crop {\"enable\":1,\"xRatio\":500} crop.json d[\"xRatio\"] 500 0"
  "0x07 $input 0 cutoutGeneral {\"type\":1} cutoutGeneral.json d[\"type\"] 1 1"
  "0x08 $output 2 HDCP {\"enable\":0} HDCP.json d[\"enable\"] 0 1"
  "0x09 $output 2 colorDepths {\"presetColorDepth\":10} colorDepth.json d[\"presetColorDepth\"] 10 1"
  "0x0A $output 2 colorSpaces {\"presetColorSpace\":2} colorSpace.json d[\"presetColorSpace\"] 2 1"
  "0x0B $output 2 colorRanges {\"presetColorRange\":0} colorRange.json d[\"presetColorRange\"] 0 1"
  "0x0C $output 2 formatMapping 2 formatMapping.json d[\"formatMapping\"] 2 0"
  "0x0D $mirrored 0 HDR {\"colorGamut\":{\"presetColorGamut\":3}} HDR.json d[\"colorGamut\"][\"presetColorGamut\"] 3 1"
)
for c in "${cases[@]}"; do
  read -r code slot conn key value file expr expected programs <<<"$c"
  at=$(mark)
  check "$code $key written on $slot-$conn" write "$code" "$(item "$slot" "$conn" "$key" "$value")"
  check "$code: answered 0 ($(j 'r["ack"]'))" answered 0
  check "$code: $file holds it ($(stored "$slot" "$conn" "$file" "$expr"))" \
    stored_is "$slot" "$conn" "$file" "$expr" "$expected"
  programmed=$(card_writes "$at" | awk -v slot="$slot" '$1 == slot' | wc -l)
  if [ "$programs" = 1 ]; then
    check "$code: the card was programmed ($programmed requests)" test "$programmed" -gt 0
  fi
  # The HDR update latches its own block before the command's update after the item; a
  # crop's reset over the screens that show the input latches each of its steps too.
  latches=1 op="="
  [ "$code" = 0x0D ] && latches=2
  [ "$code" = 0x06 ] && op="-ge"
  check "$code: global updates $op $latches ($(updates_since "$at"))" \
    wait_for 50 test "$(updates_since "$at")" "$op" $latches
done

# Two items, the card refusing the first one's timing: the second is not applied.
hd='{"interlaced":0,"refresh":6000,"horizontal":{"addTime":1280,"totalTime":1650,"frontPorch":110,"sync":40,"syncPolarity":0},"vertical":{"addTime":720,"totalTime":750,"frontPorch":5,"sync":5,"syncPolarity":0}}'
second=$(stored $output 1 presetTiming.json "$timing")
ctl "{\"cmd\":\"refuse\",\"slot\":$output,\"addr\":$((0x2000700)),\"ack\":52,\"count\":1}" >/dev/null
at=$(mark)
check "two timing items" write 0x03 "[{\"slotId\":$output,\"connectorId\":0,\"presetTiming\":$hd},{\"slotId\":$output,\"connectorId\":1,\"presetTiming\":$hd}]"
check "the card's refusal is the answer ($(j 'r["ack"]'))" answered 52
check "the second item is not applied" stored_is $output 1 presetTiming.json "$timing" "$second"
check "and the first is latched all the same ($(updates_since "$at"))" \
  wait_for 50 test "$(updates_since "$at")" = 1

check "an actual timing written" write 0x04 "$(item $output 0 actualTiming '{"refresh":2500}')"
check "is refused with 17 ($(j 'r["ack"]'))" answered 17
check "an HDR payload that is no JSON" write 0x0D '[{"slotId":'
check "answers 19 ($(j 'r["ack"]'))" answered 19
check "a general payload that is no JSON" write 0x01 '[{"slotId":'
check "answers 4 ($(j 'r["ack"]'))" answered 4

# --- An output's actual timing reaches the controlling client ----------------------------

on_output="p[0]['slotId'] == $output and p[0]['connectorId'] == 0"
# The card reports connector 0 plugged in; a card error makes the device read it again.
seeded=$(ctl "{\"cmd\":\"write_mem\",\"slot\":$output,\"addr\":$((0x2000D00)),\"data\":\"0100000000000000\"}")
check "the card's connect status seeded ($seeded)" test "${seeded#*error}" = "$seeded"
at=$(wc -l <"$out")
ctl "{\"cmd\":\"card_error\",\"slots\":[$output]}" >/dev/null
check "the signal comes up: 0x1204 with the preset as actual timing" \
  wait_for 150 has_event "$at" 0x1204 "$on_output and p[0]['actualTiming']['horizontal']['addTime'] > 0"
# 1280 x 1024: not the timing the output already has.
sxga='{"interlaced":0,"refresh":6000,"horizontal":{"addTime":1280,"totalTime":1688,"frontPorch":48,"sync":112,"syncPolarity":0},"vertical":{"addTime":1024,"totalTime":1066,"frontPorch":1,"sync":3,"syncPolarity":0}}'
at=$(wc -l <"$out")
check "a preset timing written on $output-0" write 0x03 "$(item $output 0 presetTiming "$sxga")"
check "answered 0" answered 0
check "0x1204 carries the new actual timing" \
  wait_for 150 has_event "$at" 0x1204 "$on_output and p[0]['actualTiming']['horizontal']['addTime'] == 1280 and p[0]['actualTiming']['vertical']['addTime'] == 1024"
event=$(event_since "$at" 0x1204 "$on_output")
check "its argument is the interface ($(j 'r["arg"]' "$event"))" holds "r['arg'] == $((output << 16))" "$event"

end_session
check "program still running" test -e "/proc/$pid"
stop_sandbox

# --- Every slot filled: the whole chassis in pieces ----------------------------------------

full=$(mktemp /tmp/quelmar-full-XXXXXX.json)
python3 - "$src/sim/scenarios/$chassis-default.json" "$full" <<'PY'
import json, sys
s = json.load(open(sys.argv[1]))
c17 = s["chassis"] == "C17"
inputs, outputs = (range(1, 9), range(9, 17)) if c17 else (range(0, 8), range(8, 14))
taken = {c["slot"] for c in s["cards"]}
for slot in inputs:
    if slot not in taken:
        s["cards"].append({"slot": slot, "model": "0x7706", "family": "DF", "boardId": 2})
for slot in outputs:
    if slot not in taken:
        s["cards"].append({"slot": slot, "model": "0x7746", "family": "DF", "boardId": 2})
s["cards"].sort(key=lambda c: c["slot"])
json.dump(s, open(sys.argv[2], "w"))
PY
start_sandbox --scenario "$full" --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
check "full chassis: start-up reaches its end" wait_for 900 grep -q "START: done" "$log"
start_session
check "full chassis: the client joins" wait_for 200 replied 0
device=$(reply_line 0)
# Live and shown: an input's connectors with a type, an output's four but the mirrors.
expected=$(j '(sum(1 for s in p["subcards"] for c in s["connectors"] if c["id"] < 4 and (
  c["type"] != 0 if s["cardType"] == 2 else not (
  (s["modelId"] == 0x7747 and c["type"] == 0) or
  (s["modelId"] in (0x774C, 0x774D) and c["type"] in (8, 17)))))
  + sum(4 - len([c for c in s["connectors"] if c["id"] < 4]) for s in p["subcards"]
  if s["cardType"] != 2 and s["modelId"] != 0x7747))' "$device")
check "full detail of the whole chassis" detail 0 255
check "came in pieces ($(j 'r["packetSum"]'))" holds 'r["packetSum"] > 1'
check "one array of $expected interfaces ($(j 'len(p) if isinstance(p, list) else None'))" \
  holds "isinstance(p, list) and len(p) == $expected"
check "in slot order" holds "$ids == sorted($ids)"
end_session
check "full chassis: program still running" test -e "/proc/$pid"
stop_sandbox
rm -f "$full"
finish
