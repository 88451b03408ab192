#!/bin/bash
# System test of the card link over the sandbox's veth: the link as the program opens it
# reads the auxiliary FPGA's version register and writes a card register, which the
# virtual chassis records.
#   link_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
start_sandbox
# The program switches every card off and on again at start; probe once they are back.
wait_for 200 grep -q '"kind":"mcu","addr":260,"code":1,"len":3,"data":"050000"' \
  "$state/run/vchassis.jsonl" || fail "cards never powered on again"
case $chassis in c15) slot=2 model=0x7707 ;; *) slot=1 model=0x7706 ;; esac

out=$(nsenter -t "$pid" -n "$build/tests/linkprobe" "$slot" "$model")
echo "$out"
check "version register read" bash -c "echo '$out' | grep -q '^version 0: 3 3 1 1 32 3 37'"
check "card register written" bash -c "echo '$out' | grep -q '^write 0'"
check "card register read back" bash -c "echo '$out' | grep -q '^read 0: 1e 1e 1e'"
check "chassis recorded the version read" \
  grep -q '"link":"eth","kind":"backboard","addr":4080' "$state/run/vchassis.jsonl"
check "chassis recorded the card write" \
  bash -c "grep '\"kind\":\"card\"' '$state/run/vchassis.jsonl' | grep '\"slot\":$slot,' | grep -q '\"addr\":419431741,\"code\":1'"
stop_sandbox
finish
