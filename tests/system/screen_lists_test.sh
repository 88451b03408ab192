#!/bin/bash
# System test of the screen lists at start-up in the sandbox, default chassis, card-link
# writes on. The device starts with stored normal screens on the two output cards, an AUX
# screen on the AUX card and a directory whose name is no screen's. After start-up the
# multiviewer screens of a first start have their files and "MVR_en" says both exist; the
# stored screens start shown (fade to black and freeze cleared in their files) and the
# chassis's record shows each one's fade, blend-out channel and mix written to its card,
# then the copy-mode mask of the output card that copies by registers. The misnamed
# directory is left as it is. A second start on those files makes no multiviewer screen.
#   screen_lists_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The default chassis: DF output card (0x7746 / 0x7745, its copy mode through registers),
# Q output card, the AUX card, the multiviewer card.
if [ "$chassis" = c17 ]; then
  install=usr/c17/bin/Middleware first=9 second=10 aux=0 mvr=16
else
  install=usr/c17/bin/C15_Middleware first=8 second=9 aux=14 mvr=13
fi

seed=$(mktemp -d /tmp/quelmar-seed-XXXXXX)
lists=$seed/$install/data/ScreenList
# stored_screen KIND ID TYPE SLOT: a screen on connector 0 of SLOT, faded to black and
# frozen as it was left.
stored_screen() {
  local dir=$lists/$1/$1$2
  mkdir -p "$dir"
  printf '{"screenId":%d,"screenType":%d,"selected":0,"freeze":1,"PGMEdit":0}' "$2" "$3" >"$dir/base.json"
  printf '{"enable":1}' >"$dir/FTB.json"
  printf '{"type":0,"splice":{"row":1,"column":1},"size":{"width":1920,"height":1080},"outputs":[{"interfaceId":{"slotId":%d,"connectorId":0,"splitId":0},"pos":{"x":0,"y":0},"crop":{"x":0,"y":0,"width":1920,"height":1080},"feather":[]}],"window":{"x":0,"y":0,"width":1920,"height":1080}}' \
    "$4" >"$dir/mosaic.json"
}
stored_screen NorScreen 0 2 "$first"
stored_screen NorScreen 1 2 "$second"
stored_screen AUXScreen 0 4 "$aux"
# What an import could leave: a leading zero is no screen's name.
mkdir -p "$lists/NorScreen/NorScreen07"
cp "$lists/NorScreen/NorScreen0/"* "$lists/NorScreen/NorScreen07/"

start_sandbox --seed "$seed"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"
at=$work/data/ScreenList

# stored DIR FILE EXPR: EXPR over the screen file's JSON (as d).
stored() {
  python3 -c '
import json, sys
d = json.load(open(sys.argv[1]))
v = eval(sys.argv[2])
print(v if isinstance(v, str) else json.dumps(v))' "$at/$1/$2" "$3" 2>&1
}
stored_is() { test "$(stored "$1" "$2" "$3")" = "$4"; }

# --- The multiviewer screens of a first start ---------------------------------------------
for id in 0 1; do
  dir=MVRScreen/MVRScreen$id
  check "multiviewer screen $id: a multiviewer screen, selected ($(stored $dir base.json '[d["screenId"], d["screenType"], d["selected"]]'))" \
    stored_is $dir base.json '[d["screenId"], d["screenType"], d["selected"]]' "[$id, 8, 1]"
  check "multiviewer screen $id: named \"MVR $((id + 1))\" ($(stored $dir general.json 'd["name"]'))" \
    stored_is $dir general.json 'd["name"]' "MVR $((id + 1))"
  output='[(o["interfaceId"]["slotId"], o["interfaceId"]["connectorId"]) for o in d["outputs"]]'
  check "multiviewer screen $id: on connector $id of slot $mvr ($(stored $dir mosaic.json "$output"))" \
    stored_is $dir mosaic.json "$output" "[[$mvr, $id]]"
done
check "MVR_en says both exist ($(od -An -tx1 "$at/MVR_en" 2>&1))" \
  test "$(od -An -tx1 "$at/MVR_en" 2>/dev/null | tr -d ' ')" = 03

# --- The stored screens start shown -------------------------------------------------------
for dir in NorScreen/NorScreen0 NorScreen/NorScreen1 AUXScreen/AUXScreen0; do
  check "$dir: fade to black cleared ($(stored $dir FTB.json 'd["enable"]'))" \
    stored_is $dir FTB.json 'd["enable"]' 0
  check "$dir: not frozen ($(stored $dir base.json 'd["freeze"]'))" \
    stored_is $dir base.json 'd["freeze"]' 0
  check "$dir: test pattern off ($(stored $dir testPattern.json '[d["enable"], d["type"]]'))" \
    stored_is $dir testPattern.json '[d["enable"], d["type"]]' "[0, 65535]"
done
check "the misnamed directory is skipped" grep -q "NorScreen07 is not a screen directory" "$log"
check "and left as it was" \
  stored_is NorScreen/NorScreen07 base.json '[d["freeze"], len(d)]' "[1, 5]"
check "and gains no file" test ! -e "$at/NorScreen/NorScreen07/testPattern.json"

# Each screen's card: its fade (SCREEN_FTB with blender channel 0 and "shown", or the AUX
# card's own fade code), blend-out channel 0 and a mix of its program alone naming
# connector 0, in that order; then the copy-mode mask of the card copying by registers.
card_writes >"$tmp/writes"
order=$(python3 - "$tmp/writes" "$first" "$second" "$aux" <<'EOF'
import sys
writes = [l.split() for l in open(sys.argv[1]) if len(l.split()) == 3]
first, second, aux = (int(a) for a in sys.argv[2:5])
def at(slot, addr, test, after=-1):
    for n, (s, a, d) in enumerate(writes):
        if n > after and int(s) == slot and a == addr and test(d):
            return n
    return None
mix = lambda d: len(d) == 48 and d.startswith("0100") and d[4:6] == "00" and d.endswith("01000000")
problems, last = [], -1
for slot, fade, fade_data in ((first, "2001100", "0002"), (second, "2001100", "0002"),
                              (aux, "19080024", "02")):
    f = at(slot, fade, lambda d: d == fade_data)
    b = at(slot, "2000d00", lambda d: d == "00", f if f is not None else -1)
    m = at(slot, "2000c00", mix, b if b is not None else -1)
    if None in (f, b, m):
        problems.append("slot %d: fade %s, blend-out %s, mix %s" % (slot, f, b, m))
    else:
        last = max(last, m)
for addr in ("19036080", "1a0e0080"):
    if at(first, addr, lambda d: True, last) is None:
        problems.append("slot %d: no copy-mode mask at %s after the screens" % (first, addr))
print("; ".join(problems))
EOF
)
check "each screen's fade, blend-out and mix, then the copy-mode mask ($order)" test -z "$order"
# Each multiviewer screen file with its digest, one per line.
mvr_digests() { (cd "$at/MVRScreen" && md5sum */*.json); }
mvr_files=$(mvr_digests)

# --- A second start on the same files -----------------------------------------------------
again=$(mktemp -d /tmp/quelmar-seed-XXXXXX)
mkdir -p "$again/$install/data"
cp -a "$at" "$again/$install/data/"
stop_sandbox
start_sandbox --seed "$again"
rm -rf "$again"
log=$state/upper/var/log/apipc/Quelmar.log
at=$work/data/ScreenList
check "second start-up reaches its end" wait_for 900 grep -q "START: done" "$log"
check "both multiviewer screens load from their files" \
  grep -q "DAT_LoadAllScreen screenType\[8\] count\[2\]" "$log"
check "no multiviewer screen is made" bash -c "! grep -q 'DAT_UpdateScreenEnable(screenId=[0-9]*,screenType=8)' '$log'"
check "MVR_en unchanged" test "$(od -An -tx1 "$at/MVR_en" 2>/dev/null | tr -d ' ')" = 03
# The screen whose load switches the card to multiviewer use resets its background colour
# to grey (50, 50, 50) and stores it: at this start that is screen 0, whose file the first
# start (where screen 1 made the switch) did not write. Every other file stays as it was.
mvr_changes() {
  diff <(echo "$mvr_files") <(mvr_digests) | sed -n 's/^> [0-9a-f]*  //p' | while read -r f; do
    if [ "${f##*/}" = backgroundColor.json ] &&
      python3 -c 'import json, sys; d = json.load(open(sys.argv[1]))
sys.exit(0 if (d.get("R"), d.get("G"), d.get("B")) == (50, 50, 50) else 1)' "$at/MVRScreen/$f"; then
      continue
    fi
    echo "$f"
  done
  diff <(echo "$mvr_files" | sed 's/^[0-9a-f]*  //') <(mvr_digests | sed 's/^[0-9a-f]*  //') |
    sed -n 's/^< //p'
}
check "the multiviewer screens' files unchanged but the switching screen's grey ($(mvr_changes | tr '\n' ' '))" \
  test -z "$(mvr_changes)"

stop_sandbox
echo "$failures failure(s)"
[ "$failures" -eq 0 ]
