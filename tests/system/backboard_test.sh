#!/bin/bash
# System test of the back board's serial side in the sandbox: the program reaches the
# virtual chassis's microcontroller over the pseudo-terminal on /dev/ttyS3, reads its
# version and self test, cycles the card power, keeps querying its status, and (on the
# C17 chassis) drives the fans from the temperature the test sets.
#   backboard_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
start_sandbox
record=$state/run/vchassis.jsonl
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1" >/dev/null; }
# mcu CODE REGISTER [DATA]: the chassis recorded such a request.
mcu() {
  local pattern='"kind":"mcu","addr":'$(($2))',"code":'$1
  [ $# -ge 3 ] && pattern+=',"len":[0-9]*,"data":"'$3'"'
  grep -q "$pattern" "$record"
}
# Line number of the first request matching the pattern (0 when none).
first() { grep -n "$1" "$record" | head -n 1 | cut -d: -f1 | grep . || echo 0; }

check "version read" wait_for 150 mcu 0 0x010B
check "self-test read" wait_for 50 mcu 0 0x010A
check "all cards off" wait_for 50 mcu 1 0x0104 050001
check "all cards on again" wait_for 100 mcu 1 0x0104 050000
off=$(first '"kind":"mcu","addr":260,"code":1,"len":3,"data":"050001"')
on=$(first '"kind":"mcu","addr":260,"code":1,"len":3,"data":"050000"')
check "off before on" test "$off" -lt "$on"
check "power-down register set, then cleared" bash -c "
  a=\$(grep -n '\"kind\":\"backboard\",\"addr\":512,\"code\":1,\"len\":1,\"data\":\"5a\"' '$record' | head -n1 | cut -d: -f1)
  b=\$(grep -n '\"kind\":\"backboard\",\"addr\":512,\"code\":1,\"len\":1,\"data\":\"00\"' '$record' | head -n1 | cut -d: -f1)
  [ -n \"\$a\" ] && [ -n \"\$b\" ] && [ \"\$a\" -lt \"\$b\" ]"
check "crosspoint tool run for off and on" bash -c "
  grep -o '\"argv\":\[[^]]*\]' '$state/run/commands.log' | grep crosspoint_test | tr -d '\n' |
  grep -q '\"crosspoint_test\",\"write\",\"0\",\"3\",\"0x01\"\].*\"crosspoint_test\",\"write\",\"0\",\"3\",\"0x00\"\]'"
check "status queries go on" wait_for 50 mcu 0 0x0105
check "serial port set raw, no bad serial frame" bash -c "! grep '\"link\":\"serial\",\"kind\":\"bad\"' '$record'"
check "power supplies queried" wait_for 50 mcu 0 0x0106

if [ "$chassis" = c17 ]; then
  # Sensors 35..38: 38 is the temperature, 4 x (38 - 30) = 32 to every fan.
  check "fans at 32 from the chassis's own sensors" wait_for 100 mcu 1 0x0102 010320
  ctl '{"cmd":"temps","fanCard":0,"temps":[58,59,60,60]}'
  check "a hot fan card drives the fans to 100" wait_for 150 mcu 1 0x0102 010364
  ctl '{"cmd":"temps","fanCard":0,"temps":[20,20,20,20]}'
  check "then they slow down by 2 a second" wait_for 150 mcu 1 0x0102 010362
  check "to every fan of both cards" wait_for 50 bash -c "
    [ \$(grep -c '\"kind\":\"mcu\",\"addr\":258,\"code\":1,\"len\":3,\"data\":\"0[01]0[0-3]62\"' '$record') -eq 8 ]"
else
  sleep 3
  check "no fan duty from the C15 chassis yet" bash -c "! grep -q '\"kind\":\"mcu\",\"addr\":258,' '$record'"
fi
check "program still running" test -e "/proc/$pid"
stop_sandbox
finish
