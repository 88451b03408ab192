#!/bin/bash
# System test of start-up in the sandbox: the marker files of a keep-user-data factory
# reset and of a failed project import found at start, the empty card-log directory, the
# manager order, and the main loop taking the card-log trigger once a second.
#   startup_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

case $chassis in c15) dir=usr/c17/bin/C15_Middleware ;; *) dir=usr/c17/bin/Middleware ;; esac
seed=$(mktemp -d /tmp/quelmar-seed-XXXXXX)
d=$seed/$dir
# A backup archive as an import makes it, and a data folder the import left half replaced.
mkdir -p "$seed/backup/data/file/BKG/1" "$seed/backup/data/Device"
echo kept-image >"$seed/backup/data/file/BKG/1/file.json"
echo '{"settings":"old"}' >"$seed/backup/data/Device/probe.json"
mkdir -p "$d"
(cd "$seed/backup" && zip -qr "$d/data-old.zip" ./data)
rm -rf "$seed/backup"
mkdir -p "$d/data/Device" "$d/data/Screen"
echo '{"settings":"half"}' >"$d/data/Device/probe.json"
echo from-import >"$d/data/Screen/x.json"
touch "$d/projectRMdata" "$d/projectPrepare"
mkdir -p "$seed/var/log/subcard"
echo old >"$seed/var/log/subcard/subcard_3.log"
# Writes over the card link start disabled: the card wait is a fixed 5 s, not 60 s.
mkdir -p "$seed/usr/c17/tmp"
touch "$seed/usr/c17/tmp/fpga_write_unenable"

start_sandbox --seed "$seed"
rm -rf "$seed"

check "start-up reaches its end" wait_for 200 grep -q "START: done" "$state/upper/var/log/apipc/Quelmar.log"
log=$state/upper/var/log/apipc/Quelmar.log
check "device manager loaded its data" grep -q "RECOVER: Device load data finish:path(./data/Device/)" "$log"
check "device files written" inside sh -c 'for f in general swap genlock genlockSignal dynamicRangConversion preset /networks/network0 /slots/slot0 /powers/power1; do test -f "data/Device/$f.json" || exit 1; done'
check "serial number read from the system configuration" \
  grep -q '"argv":\["sysconfig","get","device_sn"\]' "$state/run/commands.log"
check "serial number valid" bash -c "! grep -q 'SN invaild\|Error open sysconfig\|Error read sysconfig' '$log'"
mac=$(inside cat /sys/class/net/eth1/address | tr : -)
check "MAC address of eth1 in the network file" \
  grep -q "\"MAC\":\"$mac\"" "$work/data/Device/networks/network0.json"
check "data restored from the backup" \
  inside grep -q '"settings":"old"' data/Device/probe.json
check "import's files gone" inside test ! -e data/Screen/x.json
check "kept image restored" inside grep -q kept-image data/file/BKG/1/file.json
check "roll-back markers" inside sh -c 'test ! -e projectRMdata && test ! -e projectPrepare && test -e projectFailandRollBack'
check "card-log directory emptied" inside test ! -e /var/log/subcard/subcard_3.log
check "writes enabled at the end of start-up" inside test ! -e /usr/c17/tmp/fpga_write_unenable
steps=$(program_log | sed -n 's/.*START: //p' | tr '\n' ',')
check "manager order" test "$steps" = "device,back-board PHY,interfaces,presets,device load,clock chips,crosspoint,scalers,wait for cards,pause card polling,input backup,layer records,file store,auxiliary functions,screens,projects,front panel,upgrade,protocol,resume card polling,global update,images to back-board memory,done,"

for round in 1 2; do
  inside touch /home/linaro/subcard_log
  check "trigger $round taken within about a second" wait_for 20 inside test ! -e /home/linaro/subcard_log
  check "card-log read $round started" \
    wait_for 20 bash -c "[ \$(grep -c 'reading the card logs' '$state/upper/var/log/apipc/Quelmar.log') -ge $round ]"
done
check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
