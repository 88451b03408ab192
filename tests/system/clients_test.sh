#!/bin/bash
# System test of the control port's clients in the sandbox: the program with its test command
# group, driven by the client probe from the program's network namespace (discovery over
# UDP 3800 on eth1's address, registration, control, the port-5400 gates, the notice on
# port 18971, record maintenance, multi-packet reads), and a panel client that never reads
# its answers, closed after the send time-out while the back board's work goes on.
#   clients_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed"
rm -rf "$seed"
check "servers up" wait_for 300 grep -q "START: done" "$state/upper/var/log/apipc/Quelmar.log"

# A panel client that sends requests and never reads: its answers fill the connection, the
# request's send gives up after the send time-out (5 s) and closes it, and the periodic
# work that waits while a request runs goes on.
record=$state/run/vchassis.jsonl
log=$state/upper/var/log/apipc/Quelmar.log
stall_out=$tmp/stall.out
nsenter -t "$pid" -n "$build/tests/client/qclient" --port 8082 --receive-buffer 4096 \
  --stall 60000 read 0xEE 0x04 1 >"$stall_out" 2>&1 &
staller=$!
check "the panel client holds a request in its send" wait_for 200 grep -q '"stalled":true' "$stall_out"
queries=$(grep -c '"kind":"mcu","addr":261,"code":0' "$record")
if [ "$chassis" = c17 ]; then
  "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" '{"cmd":"temps","fanCard":0,"temps":[58,59,60,60]}' >/dev/null
fi
check "the stalled connection is closed after the send time-out" \
  wait_for 150 grep -q "timed out after 5000 ms, connection closed" "$log"
check "the client saw it end" wait_for 50 grep -q '"closed":true' "$stall_out"
check "the back-board status queries go on" wait_for 50 bash -c \
  "[ \$(grep -c '\"kind\":\"mcu\",\"addr\":261,\"code\":0' '$record') -gt $queries ]"
if [ "$chassis" = c17 ]; then
  check "and the fans follow the temperature again" wait_for 150 \
    grep -q '"kind":"mcu","addr":258,"code":1,"len":3,"data":"010364"' "$record"
fi
kill "$staller" 2>/dev/null
wait "$staller" 2>/dev/null

mac=$(nsenter -t "$pid" -n cat /sys/class/net/eth1/address 2>/dev/null)
[ -n "$mac" ] || mac=$(nsenter -t "$pid" -n ip -o link show eth1 | sed -n 's/.*link\/[a-z]* \([0-9a-f:]*\).*/\1/p')
address=$(nsenter -t "$pid" -n ip -o -4 addr show eth1 | sed -n 's/.* inet \([0-9.]*\)\/.*/\1/p')
nsenter -t "$pid" -n "$build/tests/clientprobe" "$address" "$mac"
check "client probe: every check passed" test $? -eq 0
check "a forged event frame never ran an event row" \
  bash -c "! grep -q 'SYSTEST: event row ran' '$state/upper/var/log/apipc/Quelmar.log'"
check "the unregistered peer was logged" \
  grep -q "MultiControl" "$state/upper/var/log/apipc/Quelmar.log"

stop_sandbox
finish
