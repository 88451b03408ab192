#!/bin/bash
# System test of event reports and legacy register requests in the sandbox: the program with
# its test command group, driven by the event probe from the program's network namespace
# (two control-port clients, one on the legacy port and one on the panel port; events
# queued through the test group and raised by a power supply the virtual chassis removes;
# legacy reads on every port and a serial-number write on the legacy port), then the
# identity write as the command log and the identity files show it.
#   events_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
check "servers up" wait_for 300 grep -q "START: done" "$log"

address=$(nsenter -t "$pid" -n ip -o -4 addr show eth1 | sed -n 's/.* inet \([0-9.]*\)\/.*/\1/p')
nsenter -t "$pid" -n "$build/tests/eventprobe" "$address" "$build/sim/vchassis-ctl" \
  "$state/run/vchassis.sock"
check "event probe: every check passed" test $? -eq 0

commands=$state/run/commands.log
check "serial number given to the configuration tool" \
  bash -c "grep -o '\"argv\":\[[^]]*\]' '$commands' | grep -qx '\"argv\":\[\"sysconfig\",\"set\",\"device_sn\",\"1122334455667788\"\]'"
check "and then to the boot environment" bash -c "
  grep -o '\"argv\":\[[^]]*\]' '$commands' | grep -e sysconfig -e fw_setenv | grep device_sn |
  tr -d '\n' | grep -q 'sysconfig\",\"set\",\"device_sn\",\"1122334455667788\"\].*\"fw_setenv\",\"device_sn\",\"1122334455667788\"\]'"
for file in SN SN.BAK; do
  check "identity file $file" test "$(cat "$state/upper/usr/c17/bin/deviceInfo/$file" 2>/dev/null)" = 1122334455667788
done

stop_sandbox
finish
