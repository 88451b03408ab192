#!/bin/bash
# System test of the interface records in the sandbox with writes enabled, on the default
# chassis, through the test group's interface row on the panel port (forwarded to the
# host): the identified cards' interfaces are live and an empty slot's is not; an update
# of output 9-0 writes its class file; the area-of-interest reset of 9-0 refuses while its
# general type is not an output's and, once it is, sends the feather requests of the
# connector's card channels, in the chassis's record; a delete with removal takes the
# interface's directory away.
#   interface_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The default scenario's AUX, first input and multiviewer cards and an empty input slot;
# output 9 is a single-link DF card (0x7746) on C17, and on C15 a Q card (0x774D) whose
# first layout makes connector 0 dual-link, driven by channels 0 and 2.
if [ "$chassis" = c17 ]; then
  aux=0 input=1 mvr=16 empty=5 channels="0"
else
  aux=14 input=0 mvr=13 empty=4 channels="0 2"
fi
output=9

program=$build/tests/quelmar-$chassis-systest
start_sandbox --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"


check "a payload that does not parse: 4" test "$(interface_row '{"op":')" = 4
check "an unknown operation: 18" answers 18 BUSL_NoSuchOperation $output 0
check "a delete without its two numbers: 18" answers 18 BUSL_DeleteInterface $output 1 "" '[0]'

# Deleting without reset or removal shows a record live (0) and leaves it not live (19).
for at in "$aux:0" "$input:0" "$output:1" "$mvr:0"; do
  s=${at%:*} c=${at#*:}
  check "interface $s-$c live: deleted" answers 0 BUSL_DeleteInterface "$s" "$c" "" '[0,0]'
  check "interface $s-$c: deleted again, 19" answers 19 BUSL_DeleteInterface "$s" "$c" "" '[0,0]'
done
check "interface $empty-0 of the empty slot not live: 19" \
  answers 19 BUSL_DeleteInterface $empty 0 "" '[0,0]'

# The feather requests (function 48, register 0x19030017 of each card channel, 0x1000
# apart) to the output card after record line $1, as "register=payload".
feather_since() {
  card_writes "$1" | awk -v slot=$output '$1 == slot && $2 ~ /^1903[0-3]017$/ { print $2 "=" $3 }' |
    tr '\n' ' '
}
# One request per channel of the connector: the lines of the preset timing its creation
# gave it and its pixels split between the channels, full-frame crop, no feather.
expected_feather() {
  # shellcheck disable=SC2086
  python3 - "$dir/presetTiming.json" $channels <<'PY'
import json, struct, sys
timing = json.load(open(sys.argv[1]))
channels = [int(c) for c in sys.argv[2:]]
width = timing["horizontal"]["addTime"] // len(channels)
lines = timing["vertical"]["addTime"]
block = struct.pack("<HHBHHHHHHHHB", lines, width, 0, 0, 0, width, lines, 0, 0, 0, 0, 0)
print("".join("%x=%s " % (0x19030017 + 0x1000 * c, block.hex()) for c in channels), end="")
PY
}
feather_is() { test "$(feather_since "$1")" = "$2"; }

dir=$work/data/Interfaces/Interface00$(printf %02x $output)0000
# Creation made 9-0 an output; an input's type for a while.
check "the general type set to 2" answers 0 DAT_UpdateInterfaceGeneral $output 0 '{"type":2}'
at=$(($(wc -l <"$record") + 1))
check "AOI reset of $output-0 while its type is not an output's: 17" \
  answers 17 BUSL_ResetInterfaceAOIAndFeather $output 0
check "the general type set to 4" answers 0 DAT_UpdateInterfaceGeneral $output 0 '{"type":4}'
stored_type() { python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["type"])' "$1"; }
check "general.json holds it ($(stored_type "$dir/general.json" 2>&1))" \
  test "$(stored_type "$dir/general.json")" = 4
check "no feather request before ($(feather_since "$at"))" test -z "$(feather_since "$at")"

at=$(($(wc -l <"$record") + 1))
want=$(expected_feather)
check "AOI reset of $output-0: 0" answers 0 BUSL_ResetInterfaceAOIAndFeather $output 0
check "the feather requests of channels $channels ($(feather_since "$at"))" \
  wait_for 50 feather_is "$at" "$want"

# The last reset is the HDR one, whose card step finds the interface no longer live: 19.
check "delete of $output-0 with reset and removal: the HDR reset's 19" \
  answers 19 BUSL_DeleteInterface $output 0 "" '[1,1]'
check "its directory gone" test ! -e "$dir"
check "deleted again: 19" answers 19 BUSL_DeleteInterface $output 0 "" '[1,1]'

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
