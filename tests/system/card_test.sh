#!/bin/bash
# System test of the card operations over the sandbox's veth: card writes by function
# code reach the virtual chassis at the converted address, for a DF card and for a Q card
# (a Q direct address, and a Q register record), and the global update that ends the
# batch makes the cards take them over.
#   card_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
start_sandbox
record=$state/run/vchassis.jsonl
# The program switches every card off and on again at start; write once they are back.
wait_for 200 grep -q '"kind":"mcu","addr":260,"code":1,"len":3,"data":"050000"' "$record" ||
  fail "cards never powered on again"
case $chassis in c15) args="8 0x7745 9 0x774D" ;; *) args="9 0x7746 10 0x774C" ;; esac
read -r df_slot _ q_slot _ <<<"$args"

out=$(nsenter -t "$pid" -n "$build/tests/cardprobe_$chassis" $args)
echo "$out"
check "all three writes acknowledged" test "$out" = "$(printf 'df 0\nq 0\nrecord 0')"
card() { grep '"kind":"card"' "$record" | grep "\"slot\":$1," | grep -q "$2"; }
# 0x2001A00 + 90 * 3 + 2 = 0x2001B10; on a Q card the same through 0xEF000000.
check "DF card written at the converted address" card "$df_slot" '"addr":33561360,"code":1,"len":6,"model":[0-9]*,"data":"010203040506"'
check "Q card written at its direct address" card "$q_slot" '"addr":4009761552,'
# A register record for the first FPGA: index 0, address 0x0B4000, 3 bytes, the data.
check "Q card sent a register record" card "$q_slot" '"addr":2684354560,.*"data":"0000400b000300a1a2a3"'
check "the writes waited for the update" card "$q_slot" '"addr":2684354560,.*"pending":true'
check "the update took both cards' settings over" \
  grep -q "\"kind\":\"update\",.*\"slots\":\[$df_slot,$q_slot\]" "$record"
mem() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1" | grep -q "\"data\":\"$2\""; }
check "DF card applied its setting" \
  mem "{\"cmd\":\"read_mem\",\"slot\":$df_slot,\"addr\":33561360,\"len\":6,\"applied\":true}" 010203040506
check "Q record applied in the card's first FPGA" \
  mem "{\"cmd\":\"read_mem\",\"slot\":$q_slot,\"addr\":737280,\"len\":3,\"fpga\":0,\"applied\":true}" a1a2a3
check "nothing the program sent was refused or out of form" bash -c "! grep '\"kind\":\"bad\"' '$record'"
stop_sandbox
finish
