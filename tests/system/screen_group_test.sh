#!/bin/bash
# System test of the screen command group (0x13) in the sandbox with card-link writes on,
# driven by a PC client in control on the host through the forwarded ports. On the screens
# chassis (the default one and a 4K output card): a normal screen enabled on a single-link
# output of the card that copies by registers and a dual-link output of the other output card,
# with crop and edge blending, stores its files and its outputs' card models and programs, in
# the chassis's record, that card's copy mode, every strip's crop and feather, the fade, the
# blend-out channel and the mix, latched by a global update. The same enable again sends only
# the last three and the dual-link output's fibre blocks; a card that refuses the fade ends
# the update with its refusal as the answer; a failing second item leaves the first one's
# writes latched; a crop change sends that output's crop and feather again; a removed output
# has its settings reset and its no-signal output switched off. Freeze, fade-to-black,
# no-signal, image-quality and test-pattern writes. The read of all screens gives each screen's
# sections in order; refused enables change no file. The delete: its no-signal event, emptied
# files, the copy mode written again, and no screen after a restart. With the device genlock
# on the reference, the next enable that adds an output reports the genlock state, the one
# after does not; that one adds a 4K output, whose crop and feather are cut into four strips.
#   screen_group_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# Output cards: DF 0x7746 / 0x7745 (four single-link connectors, copy mode by registers),
# Q 0x774C / 0x774D (dual-link HDMI connectors 2 and 3, HDMI interface choice), Q 0x774F
# (connector 0 4K). The first slot past the chassis and the outputs a screen may have.
if [ "$chassis" = c17 ]; then
  sl=9 dl=10 uhd=11 sl_model=0x7746 dl_model=0x774C past=17 most=32
else
  sl=8 dl=9 uhd=10 sl_model=0x7745 dl_model=0x774D past=15 most=24
fi
scenario=$src/sim/scenarios/$chassis-screens.json
records=$src/tests/system/screen_records.py

start_sandbox --scenario "$scenario" --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
mark() { echo $(($(wc -l <"$record") + 1)); }
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

lists=$work/data/ScreenList
screen_dir=$lists/NorScreen/NorScreen0
iface_dir() { printf '%s/data/Interfaces/Interface00%02x%02x00' "$work" "$1" "$2"; }
# stored FILE EXPR: EXPR over the JSON file (as d).
stored() {
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
v = eval(sys.argv[2])
print(v if isinstance(v, str) else json.dumps(v))' "$1" "$2" 2>&1
}
stored_is() { test "$(stored "$1" "$2")" = "$3"; }
# defaults NODE: the template's defaults of an interface setting class.
defaults() {
  python3 -c '
import json, sys
def walk(n):
    return {k: walk(v["param"]) if v.get("type") == 7 else v.get("default") for k, v in n.items()}
print(json.dumps(walk(json.load(open(sys.argv[1]))), sort_keys=True))' "$src/node/$1"
}
sorted_json() { python3 -c 'import json, sys; print(json.dumps(json.load(open(sys.argv[1])), sort_keys=True))' "$1" 2>&1; }
files_digest() { (cd "$lists" && find . -type f | sort | xargs md5sum) | md5sum; }

# The outputs take the screen's reference: the single-link output's own timing and colours.
timing=$(python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
t.pop("compatMode", None)
print(json.dumps(t))' "$(iface_dir $sl 0)/presetTiming.json")
ref_colors=$(python3 -c '
import json, sys
d = sys.argv[1]
v = lambda f, k: json.load(open(d + "/" + f))[k]
print(json.dumps({"colorDepth": {"presetColorDepth": v("colorDepth.json", "presetColorDepth")},
  "colorSpace": {"presetColorSpace": v("colorSpace.json", "presetColorSpace")},
  "colorRange": {"presetColorRange": v("colorRange.json", "presetColorRange")}})[1:-1])' "$(iface_dir $sl 0)")
read -r width height < <(python3 -c '
import json, sys
t = json.loads(sys.argv[1])
print(t["horizontal"]["addTime"], t["vertical"]["addTime"])' "$timing")
check "the reference timing read ($width x $height)" test "$width" -gt 0 -a "$height" -gt 0

# item SLOT CONNECTOR POS_X CROP_X CROP_WIDTH SIDE FEATHER: a mosaic output whose one
# feathered side is SIDE (0 top, 1 bottom, 2 left, 3 right), FEATHER pixels wide.
item() {
  local f= s
  for s in 0 1 2 3; do
    [ -n "$f" ] && f="$f,"
    if [ "$s" = "$6" ]; then
      f="$f{\"type\":$s,\"enable\":1,\"gamma\":220,\"width\":$7}"
    else
      f="$f{\"type\":$s,\"enable\":0,\"gamma\":220,\"width\":0}"
    fi
  done
  printf '{"interfaceId":{"slotId":%d,"connectorId":%d,"splitId":0},"pos":{"x":%d,"y":0},"crop":{"x":%d,"y":0,"width":%d,"height":%d},"feather":[%s]}' \
    "$1" "$2" "$3" "$4" "$5" "$height" "$f"
}
# facts ITEM MODEL CHANNELS: the output as screen_records.py takes it (the dual-link cards
# have the HDMI interface choice).
facts() {
  python3 -c '
import json, sys
i = json.loads(sys.argv[1])
print(json.dumps({"slot": i["interfaceId"]["slotId"], "connector": i["interfaceId"]["connectorId"],
  "model": int(sys.argv[2], 0), "channels": int(sys.argv[3]), "choose": 0, "width": int(sys.argv[4]),
  "height": int(sys.argv[5]), "pos": i["pos"], "crop": i["crop"], "feather": i["feather"]}))' \
    "$1" "$2" "$3" "$width" "$height"
}
# enable_item ID OUTPUTS: an enable item of normal screen ID with the outputs (a JSON list).
enable_item() {
  printf '{"screenId":%d,"screenType":2,"general":{"name":"Wall %d"},"mosaic":{"type":0,"splice":{"row":1,"column":2},"size":{"width":3740,"height":%d},"outputs":%s,"window":{"x":0,"y":0,"width":3740,"height":%d},"refInterfaceId":{"slotId":%d,"connectorId":0,"splitId":0},"refOutputPara":{"timing":%s,%s}},"physicalSize":{"width":3740,"height":%d},"layout":{"mode":1}}' \
    "$1" "$1" "$height" "$2" "$height" "$sl" "$timing" "$ref_colors" "$height"
}
screen_write() { ask write 0x13 "$1" 2 0 "$2"; }
# shown_by OUTPUTS: the steps every enable ends with, the fade (off), blend-out channel and
# mix (0) of the outputs (a JSON list of facts), program on bank 0.
shown_by() { echo "[\"ftb\",$1,2,0],[\"blend\",$1,0],[\"mix\",$1,0,0]"; }
# fibre_by FACTS: the fibre parameter and mode blocks the update of a dual-link screen
# sends after them for its output FACTS on a fibre card: its timing as stored and the widths
# of the connectors that feed the card's HDMI and DP paths (2c and 2c + 1, the HDMI choice).
fibre_by() {
  python3 -c '
import json, sys
o = json.loads(sys.argv[1])
d = sys.argv[2] + "/data/Interfaces/Interface00%02x%02x00/presetTiming.json"
timing = lambda c: json.load(open(d % (o["slot"], c)))
o["timing"] = timing(o["connector"])
even = o["connector"] // 2 * 2
o["paths"] = [timing(even)["horizontal"]["addTime"], timing(even + 1)["horizontal"]["addTime"]]
screen = {"x": 0, "y": 0, "rate": o["timing"]["refresh"], "channels": 2}
print(json.dumps(["fibre", [o], screen]))' "$1" "$work"
}
answered() { test "$(j 'r["ack"]')" = "$1"; }
# records MODE LINE STEPS: screen_records.py's check of the writes since record line LINE;
# check_writes WHAT MODE LINE STEPS waits for it to pass and names what is wrong if not.
records() { card_writes "$2" updates >"$tmp/writes"; python3 "$records" "$1" "$tmp/writes" "$3"; }
check_writes() {
  local what=$1 problem
  shift
  wait_for 30 records "$@" >/dev/null
  problem=$(records "$@")
  check "$what${problem:+ ($problem)}" test -z "$problem"
}
writes_to() { card_writes "$1" updates >"$tmp/writes"; python3 "$records" count "$tmp/writes" "$2" "$3"; }

start_session
check "the client joins: registered, connected, in control and synced" wait_for 200 replied 0

# --- Enable: a new screen on a single-link and a dual-link output ---------------------------

# The two outputs overlap by 100 pixels, each fading over them.
out_sl=$(item $sl 0 0 0 "$width" 3 100)
out_dl=$(item $dl 2 $((width - 100)) 0 "$width" 2 100)
f_sl=$(facts "$out_sl" $sl_model 1)
f_dl=$(facts "$out_dl" $dl_model 2)
both="[$f_sl,$f_dl]"
shown=$(shown_by "$both")
at=$(mark)
check "screen 0 enabled" screen_write 0x01 "[$(enable_item 0 "[$out_sl,$out_dl]")]"
check "answered 0 ($(j 'r["ack"]'))" answered 0
check "its base file ($(stored "$screen_dir/base.json" '[d["screenId"], d["screenType"]]'))" \
  stored_is "$screen_dir/base.json" '[d["screenId"], d["screenType"]]' "[0, 2]"
check "its general file" stored_is "$screen_dir/general.json" 'd["name"]' "Wall 0"
ids='[[o["interfaceId"]["slotId"], o["interfaceId"]["connectorId"]] for o in d["outputs"]]'
check "its mosaic file ($(stored "$screen_dir/mosaic.json" "$ids"))" \
  stored_is "$screen_dir/mosaic.json" "$ids" "[[$sl, 0], [$dl, 2]]"
check "its physical size and layout" stored_is "$screen_dir/physicalSize.json" 'd["width"]' 3740
check "its layout" stored_is "$screen_dir/layout.json" 'd' '{"mode": 1}'
models=$(python3 -c '
import sys
b = open(sys.argv[1], "rb").read()
print(len(b), [int.from_bytes(b[i:i + 2], "little") for i in range(0, len(b), 2)][:3], any(b[4:]))' \
  "$screen_dir/ScreenMosicModeID" 2>&1)
check "ScreenMosicModeID: the two cards' models, nothing after ($models)" \
  test "$models" = "$((2 * most)) [$((sl_model)), $((dl_model)), 0] False"
check "the dual-link output took the reference timing" \
  stored_is "$(iface_dir $dl 2)/presetTiming.json" 'd["horizontal"]["addTime"]' "$width"
check_writes "slot $sl's copy mode, then the fade, blend-out channel and mix, latched" \
  order "$at" "[[\"copy_regs\",$sl,0],$shown]"
check_writes "every strip's crop, then each side's feather, then the fade" \
  order "$at" "[[\"geometry\",$f_sl],[\"geometry\",$f_dl],$shown]"

# A dual-link screen: each update ends with the fibre blocks of the output on the fibre card.
fibre=$(fibre_by "$f_dl")
at=$(mark)
check "the same enable again" screen_write 0x01 "[$(enable_item 0 "[$out_sl,$out_dl]")]"
check "answered 0 ($(j 'r["ack"]'))" answered 0
check_writes "sends only the fade, blend-out channel, mix and slot $dl's fibre blocks, latched" \
  only "$at" "[$shown,$fibre]"

# A card that refuses the fade ends the update there: the enable answers the refusal.
ctl "{\"cmd\":\"refuse\",\"slot\":$dl,\"addr\":$((0xEF001102)),\"ack\":51,\"count\":1}" >/dev/null
at=$(mark)
check "an enable whose fade slot $dl refuses" screen_write 0x01 "[$(enable_item 0 "[$out_sl,$out_dl]")]"
check "answers the refusal ($(j 'r["ack"]'))" answered 51
check_writes "the fade alone, latched" only "$at" "[[\"ftb\",$both,2,0]]"
# A failing item after a good one: the good one's writes are latched all the same.
at=$(mark)
check "two items, the second without its mosaic" \
  screen_write 0x01 "[$(enable_item 0 "[$out_sl,$out_dl]"),{\"screenId\":1,\"screenType\":2,\"physicalSize\":{}}]"
check "answers 19 ($(j 'r["ack"]'))" answered 19
check_writes "the first item's fade, blend-out channel, mix and fibre blocks, latched" \
  only "$at" "[$shown,$fibre]"

# The single-link output's crop moves in 20 pixels: its crop and feather again, nothing else.
out_sl=$(item $sl 0 0 20 $((width - 40)) 3 100)
f_sl=$(facts "$out_sl" $sl_model 1)
both="[$f_sl,$f_dl]"
shown=$(shown_by "$both")
at=$(mark)
check "a crop change" screen_write 0x01 "[$(enable_item 0 "[$out_sl,$out_dl]")]"
check "answered 0 ($(j 'r["ack"]'))" answered 0
check_writes "sends that output's crop and feather, then the fade, blend-out channel, mix and fibre blocks" \
  only "$at" "[[\"geometry\",$f_sl],$shown,$fibre]"

# --- Setting writes ----------------------------------------------------------------------------

# Freeze: the program bank of scalers (8-15 while bank 0 is on program) of every slot of the
# screen; models 0x774A, 0x774B, 0x774E, 0x7747, 0x774D and 0x774F keep scalers 8-15 in the
# second mask, the others in the first.
bank() { case $(($1)) in $((0x774A)) | $((0x774B)) | $((0x774E)) | $((0x7747)) | $((0x774D)) | $((0x774F))) echo "0,$2" ;; *) echo "$2,0" ;; esac; }
for f in 1 0; do
  mask=$((f * 255))
  at=$(mark)
  check "freeze $f" screen_write 0x09 "[{\"screenId\":0,\"screenType\":2,\"freeze\":$f}]"
  check "freeze $f: answered 0 ($(j 'r["ack"]'))" answered 0
  check "freeze $f: stored" stored_is "$screen_dir/base.json" 'd["freeze"]' $f
  steps="[[\"freeze\",$sl,$(bank $sl_model $mask)],[\"freeze\",$dl,$(bank $dl_model $mask)]]"
  check_writes "freeze $f: the freeze masks of slots $sl and $dl, latched" order "$at" "$steps"
done

# Fade to black: mode 3 (fade to black) for 1, 2 (fade to light) otherwise.
for e in 1 0; do
  at=$(mark)
  check "FTB $e" screen_write 0x0A "[{\"screenId\":0,\"screenType\":2,\"FTB\":{\"enable\":$e}}]"
  check "FTB $e: answered 0 ($(j 'r["ack"]'))" answered 0
  check "FTB $e: stored" stored_is "$screen_dir/FTB.json" 'd["enable"]' $e
  steps="[[\"ftb\",$both,$((3 - (e == 0))),0]]"
  check_writes "FTB $e: mode $((3 - (e == 0))) to both outputs, latched" order "$at" "$steps"
done

check "a no-signal write" screen_write 0x14 '[{"screenId":0,"screenType":2,"screenNoVS":{"enable":1,"status":1}}]'
check "answered 0 ($(j 'r["ack"]'))" answered 0
check "stores \"enable\" and keeps \"status\" ($(stored "$screen_dir/noVS.json" 'd'))" \
  stored_is "$screen_dir/noVS.json" '[d["enable"], d["status"]]' "[1, 0]"

check "an image-quality write" screen_write 0x08 '[{"screenId":0,"screenType":2,"imageQuality":{"saturation":40}}]'
check "answered 0 ($(j 'r["ack"]'))" answered 0
check "a test-pattern write" screen_write 0x0B '[{"screenId":0,"screenType":2,"testPattern":{"enable":1,"type":769}}]'
check "answered 0 ($(j 'r["ack"]'))" answered 0
for o in "$sl 0" "$dl 2"; do
  d=$(iface_dir $o)
  check "output ${o/ /-} takes the image quality ($(stored "$d/imageQuality.json" 'd["saturation"]'))" \
    stored_is "$d/imageQuality.json" 'd["saturation"]' 40
  check "output ${o/ /-} takes the test pattern ($(stored "$d/testPattern.json" '[d["enable"], d["type"]]'))" \
    stored_is "$d/testPattern.json" '[d["enable"], d["type"]]' "[1, 769]"
done

# --- A removed output ----------------------------------------------------------------------------

at=$(mark)
check "the dual-link output removed" screen_write 0x01 "[$(enable_item 0 "[$out_sl]")]"
check "answered 0 ($(j 'r["ack"]'))" answered 0
removed="[[\"aoi_reset\",$f_dl]]"
check_writes "its crop and feather reset on both channels" order "$at" "$removed"
check_writes "its no-signal output switched off" order "$at" "[[\"novs_off\",$f_dl,0]]"
d=$(iface_dir $dl 2)
check "its image quality back to the defaults ($(stored "$d/imageQuality.json" 'd["saturation"]'))" \
  test "$(sorted_json "$d/imageQuality.json")" = "$(defaults interfaceImageQuality.json)"
check "its test pattern back to the defaults ($(stored "$d/testPattern.json" '[d["enable"], d["type"]]'))" \
  test "$(sorted_json "$d/testPattern.json")" = "$(defaults interfaceTestPattern.json)"
check "the remaining output keeps them" \
  stored_is "$(iface_dir $sl 0)/imageQuality.json" 'd["saturation"]' 40
# The mix window follows the single-link output alone now.
steps="[$(shown_by "[$f_sl]")]"
check_writes "the fade, blend-out channel and mix of the one output" order "$at" "$steps"
for a in 2001102 2000d02 2000c00; do
  check "no fade, blend-out channel or mix to slot $dl: $a ($(writes_to "$at" $dl $a))" \
    test "$(writes_to "$at" $dl $a)" = 0
done
check "no crop or feather to the unchanged output ($(writes_to "$at" $sl 19030017))" \
  test "$(writes_to "$at" $sl 19030017)" = 0

# --- Reads and refusals -----------------------------------------------------------------------

# Mask: bit 1 normal, bit 2 AUX, bit 3 multiviewer screens; then the first and last id.
read_all() { ask read 0x13 0x00 1 $(($1 << 24 | $2 << 16 | $3 << 8)) && answered 0; }
sections='["general", "mosaic", "backgroundColor", "layout", "physicalSize", "imageQuality",
  "testPattern", "FTB", "switchEffect", "tbar", "HDR", "genlockSignal", "screenNoVS"]'
check "the read of the normal and multiviewer screens 0 to 31" read_all 0x0A 0 31
check "normal screen 0, then multiviewer screens 0 and 1 ($(j '[(s.get("screenType"), s.get("screenId")) for s in p]'))" \
  holds '[(s["screenType"], s["screenId"]) for s in p] == [(2, 0), (8, 0), (8, 1)]'
check "each with its base keys and sections in order ($(j 'list(p[0])'))" \
  holds "all(list(s) == ['screenId', 'screenType', 'selected', 'freeze', 'PGMEdit'] + $sections for s in p)"
check "screen 0's one output, its name and its no-signal wish" \
  holds 'len(p[0]["mosaic"]["outputs"]) == 1 and p[0]["general"]["name"] == "Wall 0" and p[0]["screenNoVS"]["enable"] == 1'
panel=$("$build/tests/client/qclient" --port $((8082 + offset)) --arg $((0x0A << 24 | 31 << 8)) \
  --all read 0x13 0x00 1)
check "the same read through the panel port gives the same screens" \
  holds "r['ack'] == 0 and p == json.loads(json.loads(sys.argv[3])['payload'])" "$panel" "$last"

many=$(python3 -c '
import json, sys
item = json.loads(sys.argv[1])
print(json.dumps([item] * int(sys.argv[2])))' "$out_sl" $((most + 1)))
refusals=(
  "4|not JSON|[{\"screenId\":"
  "19|no screenId|[{\"screenType\":2,\"mosaic\":{\"outputs\":[]},\"physicalSize\":{}}]"
  "19|no mosaic|[{\"screenId\":1,\"screenType\":2,\"physicalSize\":{}}]"
  "18|$((most + 1)) outputs|[$(enable_item 0 "$many")]"
  "18|slot $past|[$(enable_item 1 "[$(item $past 0 0 0 "$width" 3 0)]")]"
  "18|connector 4|[$(enable_item 1 "[$(item $sl 4 0 0 "$width" 3 0)]")]"
  "18|feather type 4|[$(enable_item 1 "[${out_sl/\"type\":3/\"type\":4}]")]"
)
before=$(files_digest)
for r in "${refusals[@]}"; do
  IFS='|' read -r want what payload <<<"$r"
  check "an enable with $what" screen_write 0x01 "$payload"
  check "$what: answered $want ($(j 'r["ack"]'))" answered "$want"
done
check "no screen file changed" test "$(files_digest)" = "$before"
check "no screen 1 made" test ! -e "$lists/NorScreen/NorScreen1"

# --- Delete --------------------------------------------------------------------------------------

at=$(mark)
seen=$(wc -l <"$out")
check "screen 0 deleted" screen_write 0x0F '[{"screenId":0,"screenType":2}]'
check "answered 0 ($(j 'r["ack"]'))" answered 0
# The event's own read comes when the screen is gone: its argument names the screen.
check "the no-signal event 0x1314 of screen 0 at the client" \
  wait_for 50 has_event "$seen" 0x1314 '(r["arg"] & 0xFFFFFF) == 2 << 8'
# Its setting files and its program-bank index are emptied; the card models stay.
full=$(for f in "$screen_dir"/*.json "$screen_dir/ScreenBlendeIndex"; do [ -s "$f" ] && basename "$f"; done | tr '\n' ' ')
check "its files emptied (not: $full)" test -z "$full" -a -e "$screen_dir/base.json"
check_writes "slot $sl's copy mode written again" order "$at" "[[\"copy_regs\",$sl,0]]"
check_writes "its output's no-signal output switched off" order "$at" "[[\"novs_off\",$f_sl,0]]"
check "the read of the normal screens" read_all 0x02 0 31
check "lists none ($(j 'r["payload"]'))" holds 'p == []'

# --- After a restart -----------------------------------------------------------------------------

end_session
check "program still running" test -e "/proc/$pid"
seed=$(mktemp -d /tmp/quelmar-seed-XXXXXX)
mkdir -p "$seed$install"
cp -a "$work/data" "$seed$install/"
stop_sandbox
start_sandbox --scenario "$scenario" --forward --port-offset "$offset" --seed "$seed"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
lists=$work/data/ScreenList
screen_dir=$lists/NorScreen/NorScreen0
check "second start-up reaches its end" wait_for 900 grep -q "START: done" "$log"
start_session
check "the client joins again" wait_for 200 replied 0
check "the read of the normal screens" read_all 0x02 0 31
check "the deleted screen stays gone ($(j 'r["payload"]'))" holds 'p == []'

# --- The genlock state after an enable ----------------------------------------------------------

# Genlock events go out a second after they are raised, one after the other, each with the
# state at its sending: the genlock change's own report comes first.
seen=$(wc -l <"$out")
check "the device genlock set to the reference" ask write 0x11 0x04 2 0 '{"genlock":{"type":1,"interfaceId":0}}'
check "answered 0 ($(j 'r["ack"]'))" answered 0
wait_for 50 has_event "$seen" 0x1105 True
seen=$(wc -l <"$out")
check "screen 0 enabled on one output" screen_write 0x01 "[$(enable_item 0 "[$out_sl]")]"
check "answered 0 ($(j 'r["ack"]'))" answered 0
# The genlock is not off, so the screen's outputs are syncing to it.
check "the genlock event 0x1105 follows, syncing" \
  wait_for 50 has_event "$seen" 0x1105 'p["genlockSignal"]["status"] == 1'

# A 4K output: a crop from x 100, 1700 wide, in four strips of a quarter of the width; the
# left feather of 500 pixels goes on from the first strip into the second.
out_uhd=$(item $uhd 0 "$width" 100 1700 2 500)
f_uhd=$(facts "$out_uhd" 0x774F 4)
both="[$f_sl,$f_uhd]"
at=$(mark)
seen=$(wc -l <"$out")
check "a 4K output added" screen_write 0x01 "[$(enable_item 0 "[$out_sl,$out_uhd]")]"
check "answered 0 ($(j 'r["ack"]'))" answered 0
steps="[[\"geometry\",$f_uhd],$(shown_by "$both")]"
check_writes "its four strips' crop and feather, the fade, blend-out channel and mix" order "$at" "$steps"
sleep 3  # time for an event that should not come
check "no genlock event this time ($(events_since "$seen" | grep -c '"base":17,"sel":5'))" \
  test -z "$(event_since "$seen" 0x1105 True)"

end_session
check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
