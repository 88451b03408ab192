#!/bin/bash
# System test of program-output capture in the sandbox with card writes on, through the
# test group's capture rows on the panel port (forwarded to the host), the cards' fill time
# and the progress period shortened, on the capture chassis: four single-link output cards,
# a DF and a Q card on each FPGA side (C17 0x7746 DF and 0x7745 Q first, 0x774E DF and
# 0x774A Q second; C15 0x7745 DF and 0x7746 Q first, 0x774A DF and 0x774E Q second).
# Normal screen 0, enabled through the screen group, holds the outputs; each captured file
# is compared with the picture capture_picture.py builds from the test's own layout.
# - A small screen, 2 x 2 outputs one on each card with the window 480 pixels wider, at
#   zoom 20, its capture reads slowed: running (ING) in the progress row, then done at 100;
#   the file is the picture, 00 00 00 FF right of the outputs.
# - The status query for a screen that does not exist answers 19 and sets FAIL; a request
#   for it answers 5 and fails; a zoom of 0 fails with no capture set-up on any card.
# - A cancel (the delete of the capture's file) during the read: the delete waits for the
#   capture to stop, which fails, the file holding the picture's first lines.
# - At zoom 7, which divides nothing, the picture as the capture rounds it.
# - A 2 x 2 screen of 3840 x 2160 at zoom 2 on each of the four cards: 8,294,400 bytes, the
#   picture.
#   capture_program_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# name:slot of each card, DF before Q, first FPGA before second.
if [ "$chassis" = c17 ]; then
  cards="DF-first:9 DF-second:10 Q-first:11 Q-second:12"
else
  cards="DF-first:8 DF-second:9 Q-first:10 Q-second:11"
fi
ref=${cards%% *} ref=${ref#*:}
picture_py=$src/tests/system/capture_picture.py

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed" --scenario "$src/sim/scenarios/$chassis-capture.json" --forward \
  --port-offset "$offset"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
check "start-up reaches its end" wait_for 300 grep -q "START: done" "$log"

qp() { "$build/tests/client/qclient" --port $((8082 + offset)) "$@"; }
# long_row CODE JSON: a row's answer when it may wait for a running capture to stop.
long_row() {
  qp --timeout 20000 write 0xEE "$1" 2 "$2" | sed -n 's/.*"ack":\([^,}]*\).*/\1/p' | head -n 1
}
# progress [SCREEN]: the progress row's payload, with the status query of normal screen
# SCREEN (default 0); holds_progress EXPR [SCREEN]: EXPR over it (op: the capture's
# operation or None, pg: the query's answer and the status record).
progress() {
  qp read 0xEE 0x19 1 "{\"screenId\":${1:-0}}" | python3 -c '
import json, sys
print(json.loads(sys.stdin.readline())["payload"])'
}
holds_progress() {
  progress "${2:-0}" | python3 -c '
import json, sys
p = json.loads(sys.stdin.readline())
op, pg = p["operation"], p["program"]
sys.exit(0 if eval(sys.argv[1]) else 1)' "$1"
}
# capture FILE_ID ZOOM [SCREEN]: the row's answer to a capture of normal screen SCREEN
# (default 0) into background file FILE_ID.
capture() {
  test_row 0x17 "{\"fileType\":0,\"fileId\":$1,\"source\":{\"type\":1,\"id\":${3:-0}},\"zoomRatio\":$2,\"fillWaitMs\":10,\"progressMs\":20}"
}
picture_file() { printf '%s/data/file/BKG/%d/file.src' "$work" "$1"; }
# slow COUNT MS: the next COUNT capture-data reads answer MS later.
slow() {
  ctl "{\"cmd\":\"fault\",\"link\":\"eth\",\"mode\":\"delay\",\"ms\":$2,\"count\":$1,\"addr\":$((0xD0000))}" >/dev/null
}
# set_up LINE: what the capture set up since record line LINE: the slots whose capture
# registers were written (size, crop, address, init, enable on either side), then the
# number of DMA record writes, as "slots 9 10; dma 5".
set_up() {
  card_writes "$1" >"$tmp/writes"
  ctl "{\"cmd\":\"records\",\"kind\":\"backboard\",\"code\":1,\"addr\":[$((0xB0000)),$((0xB1000))],\"from\":$1}" >"$tmp/dma.json"
  python3 -c '
import json, sys
capture = lambda a: a in (0x19000000, 0x19000002, 0x1A0C0300, 0x1A0C0302) or \
    0x1902A000 <= a <= 0x1902A2FF or 0x1A0A0000 <= a <= 0x1A0A02FF
slots = sorted({int(w[0]) for w in map(str.split, open(sys.argv[1])) if capture(int(w[1], 16))})
dma = len(json.load(open(sys.argv[2]))["records"])
print("slots", *slots, end="; ")
print("dma", dma)' "$tmp/writes" "$tmp/dma.json"
}
# set_up_matches LINE REGEX: set_up's line matches REGEX.
set_up_matches() { set_up "$1" | grep -Eq "$2"; }
# logged_since N TEXT: the program's log holds TEXT after its line N.
logged_since() { tail -n +"$(($1 + 1))" "$log" | grep -qF "$2"; }

# The outputs take the reference card's connector 0 timing.
timing=$(python3 -c '
import json, sys
t = json.load(open(sys.argv[1]))
t.pop("compatMode", None)
print(json.dumps(t))' "$(printf '%s/data/Interfaces/Interface00%02x0000/presetTiming.json' "$work" "$ref")")
check "the reference timing is 1920 x 1080" \
  test "$(j '[r["horizontal"]["addTime"], r["vertical"]["addTime"]]' "$timing")" = "[1920, 1080]"
# enable LAYOUT: enables screen 0 with the layout's outputs and window (its answer).
enable() {
  local item
  item=$(python3 -c '
import json, sys
l, timing, ref = json.loads(sys.argv[1]), json.loads(sys.argv[2]), int(sys.argv[3])
w = dict(l["window"], x=0, y=0)
outs = [{"interfaceId": {"slotId": o["slot"], "connectorId": o["channel"], "splitId": 0},
         "pos": {"x": o["x"], "y": o["y"]},
         "crop": {"x": 0, "y": 0, "width": o["width"], "height": o["height"]}} for o in l["outputs"]]
print(json.dumps([{"screenId": 0, "screenType": 2, "general": {"name": "Captured"},
  "mosaic": {"outputs": outs, "window": w,
             "refInterfaceId": {"slotId": ref, "connectorId": 0, "splitId": 0},
             "refOutputPara": {"timing": timing}},
  "physicalSize": {"width": w["width"], "height": w["height"]}, "layout": {"mode": 1}}]))' \
    "$1" "$timing" "$ref")
  qp write 0x13 0x01 2 "$item" | sed -n 's/.*"ack":\([^,}]*\).*/\1/p' | head -n 1
}
# layout ZOOM WIDTH HEIGHT SLOT:CONNECTOR...: a 2 x 2 layout of 1920 x 1080 outputs, left
# to right and top to bottom, in a window WIDTH x HEIGHT (a single-link output's capture
# channel is its connector).
layout() {
  python3 -c '
import json, sys
z, w, h = map(int, sys.argv[1:4])
outs = [{"slot": int(s), "channel": int(c), "x": k % 2 * 1920, "y": k // 2 * 1080, "width": 1920,
         "height": 1080} for k, (s, c) in enumerate(a.split(":") for a in sys.argv[4:])]
print(json.dumps({"zoom": z, "window": {"x": 0, "y": 0, "width": w, "height": h}, "outputs": outs}))' "$@"
}
# check_picture WHAT LAYOUT FILE [start]: FILE is the layout's picture (or its first lines).
check_picture() {
  local problem
  problem=$(python3 "$picture_py" "${4:-compare}" "$2" "$3")
  check "$1${problem:+ ($problem)}" test -z "$problem"
}

# --- A small screen, one output on each card, the window wider ------------------------------

small=$(layout 20 4320 2160 $(for c in $cards; do echo "${c#*:}:0"; done))
check "screen 0 enabled on connector 0 of each card" test "$(enable "$small")" = 0
slow 40 50
at=$(mark)
check "its capture at zoom 20 into file 1 is asked for (0)" test "$(capture 1 20)" = 0
check "running: ING below 100 ($(progress))" \
  wait_for 50 holds_progress 'op and op["status"] == 1 and op["percent"] < 100 and pg["status"] == 1'
check "then done: SUCCESS at 100 ($(progress))" \
  wait_for 150 holds_progress 'op["status"] == 0 and op["percent"] == 100 and pg["status"] == 0 and pg["percent"] == 100'
ctl '{"cmd":"fault","link":"eth","mode":"none"}' >/dev/null
check_picture "the file is the picture, background right of the outputs" "$small" "$(picture_file 1)"
slots=$(for c in $cards; do echo "${c#*:}"; done | sort -n | tr '\n' ' ')
check "every card's capture registers and the DMA records written ($(set_up "$at"))" \
  set_up_matches "$at" "^slots ${slots% }; dma [1-9]"

# --- A screen that does not exist, zoom 0 ---------------------------------------------------

check "the query for screen 7 answers 19 and sets FAIL ($(progress 7))" \
  holds_progress 'pg["answer"] == 19 and pg["status"] == 2' 7
at=$(mark)
check "a capture of screen 7 answers 5" test "$(capture 2 20 7)" = 5
check "and fails ($(progress 7))" wait_for 50 holds_progress 'op["status"] == 2 and pg["status"] == 2' 7
check "a capture at zoom 0 is asked for (0)" test "$(capture 3 0)" = 0
check "and fails ($(progress))" wait_for 50 holds_progress 'op["status"] == 2 and pg["status"] == 2'
check "no capture set-up for either ($(set_up "$at"))" test "$(set_up "$at")" = "slots; dma 0"

# --- Cancelled during the read --------------------------------------------------------------

slow 60 50
check "a capture into file 4 is asked for (0)" test "$(capture 4 20)" = 0
check "a tenth read ($(progress))" wait_for 100 holds_progress 'op and op["percent"] >= 10 and pg["status"] == 1'
logged=$(wc -l <"$log")
check "the delete of file 4 answers 0" test "$(long_row 0x18 '{"fileType":0,"fileId":4}')" = 0
check "no capture left, the capture failed ($(progress))" holds_progress 'op is None and pg["status"] == 2'
check "the stop waited for the capture to end" logged_since "$logged" "SCREEN: FUNC_PgmCaptureEnable success."
ctl '{"cmd":"fault","link":"eth","mode":"none"}' >/dev/null
size=$(stat -c %s "$(picture_file 4)") whole=$(python3 "$picture_py" size "$small")
check "stopped early ($size of $whole bytes)" test "$size" -lt "$whole"
check_picture "the file holds the picture's first lines" "$small" "$(picture_file 4)" start

# --- A zoom that divides nothing ------------------------------------------------------------

# Zoom 7 divides no output's width or height; the window is 14 lines taller: each row's
# last pixel once more right of the outputs, the two rows below the outputs background.
odd=$(layout 7 4320 2174 $(for c in $cards; do echo "${c#*:}:0"; done))
check "screen 0's window made 4320 x 2174" test "$(enable "$odd")" = 0
check "its capture at zoom 7 into file 5 is asked for (0)" test "$(capture 5 7)" = 0
check "done ($(progress))" wait_for 100 holds_progress 'op["status"] == 0 and op["percent"] == 100'
check_picture "the file is the picture, rounded as the zoom leaves it" "$odd" "$(picture_file 5)"

# --- 3840 x 2160 at zoom 2 on every card ----------------------------------------------------

file=6
for c in $cards; do
  name=${c%:*} s=${c#*:}
  full=$(layout 2 3840 2160 "$s:0" "$s:1" "$s:2" "$s:3")
  check "$name: screen 0 enabled on slot $s's four connectors" test "$(enable "$full")" = 0
  t0=$(date +%s.%N)
  check "$name: its capture at zoom 2 into file $file is asked for (0)" test "$(capture $file 2)" = 0
  check "$name: done at 100 ($(progress))" \
    wait_for 600 holds_progress 'op["status"] == 2 or op["status"] == 0 and op["percent"] == 100'
  took=$(echo "$(date +%s.%N) - $t0" | bc)
  echo "  $name: capture took $took s"
  check "$name: SUCCESS ($(progress))" holds_progress 'op["status"] == 0 and pg["status"] == 0'
  size=$(stat -c %s "$(picture_file $file)" 2>/dev/null)
  check "$name: 8294400 bytes ($size)" test "$size" = 8294400
  check_picture "$name: the file is the picture" "$full" "$(picture_file $file)"
  file=$((file + 1))
done

check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
