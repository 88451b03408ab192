#!/bin/bash
# System test of the control port's clients in the sandbox: the program with its test command
# group, driven by the client probe from the program's network namespace (discovery over
# UDP 3800 on eth1's address, registration, control, the port-5400 gates, the notice on
# port 18971, record maintenance, multi-packet reads).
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
