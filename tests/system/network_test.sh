#!/bin/bash
# System test of network changes in the sandbox: static settings handed to the network
# update through the test group on the panel port. After the pause the command log holds
# the change's commands in order and eth1 with its default route follows; discovery is
# silent meanwhile and answers after; a refused setting is answered 18 and runs nothing.
#   network_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

program=$build/tests/quelmar-$chassis-systest
seed=$(short_card_wait_seed)
start_sandbox --seed "$seed"
rm -rf "$seed"
log=$state/upper/var/log/apipc/Quelmar.log
commands=$state/run/commands.log
check "servers up" wait_for 300 grep -q "START: done" "$log"

qc() { nsenter -t "$pid" -n "$build/tests/client/qclient" "$@"; }
field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p" | head -n 1; }
network() { qc --port 8082 write 0xEE 0x06 2 "$1" | field ack; }
discovery=$(printf 'reqQUORVEST:' | od -An -tx1 | tr -d ' \n')
# The length of the discovery answer, empty when none came within $1 ms.
discover() { qc --timeout "$1" --port 3800 udp "$discovery" | field length; }
answered() { [ "$(discover 1000)" = 77 ]; }
# The network tools' argument vectors logged after line $1, one per line.
ran_since() {
  tail -n +"$(($1 + 1))" "$commands" | grep -o '"argv":\[[^]]*\]' |
    grep -E '^"argv":\["(ifconfig|route|killall|sysconfig)"' | grep -v '"get"'
}
applied_since() { [ "$(ran_since "$1" | grep -c killall)" -eq 2 ]; }
expected() {
  local ip=$1 gateway=$2 mask=$3
  cat <<EOF
"argv":["killall","-9","dhclient"]
"argv":["ifconfig","eth1","$ip"]
"argv":["sysconfig","set","ipaddr_eth1","$ip"]
"argv":["route","del","default"]
"argv":["route","add","default","gw","$gateway"]
"argv":["sysconfig","set","gateway_eth1","$gateway"]
"argv":["ifconfig","eth1","netmask","$mask"]
"argv":["sysconfig","set","netmask_eth1","$mask"]
"argv":["route","add","default","gw","$gateway"]
"argv":["sysconfig","set","ethmode_eth1","0"]
"argv":["killall","-9","dhclient"]
EOF
}
address() { nsenter -t "$pid" -n ip -o -4 addr show eth1 | sed -n 's/.* inet \([0-9./]*\) .*/\1/p'; }
defaults() { nsenter -t "$pid" -n ip route show default | sed 's/ *$//' | tr '\n' ';'; }

check "discovery answered before any change" answered
nsenter -t "$pid" -n ip route add default via 192.168.0.1 dev eth1

# A new address: eth1 moves to it after the pause and the default route follows.
mark=$(wc -l <"$commands")
check "static change accepted" test "$(network \
  '{"dhcp":0,"ip":"192.168.0.20","subnetMask":"255.255.255.0","gateway":"192.168.0.1"}')" = 0
check "discovery unanswered while the change waits" test -z "$(discover 1500)"
check "the change is applied after the pause" wait_for 150 applied_since "$mark"
check "its commands in order, the default route dropped whole" \
  test "$(ran_since "$mark")" = "$(expected 192.168.0.20 192.168.0.1 255.255.255.0)"
check "eth1 has the new address ($(address))" test "$(address)" = 192.168.0.20/24
check "one default route, through the gateway ($(defaults))" \
  test "$(defaults)" = "default via 192.168.0.1 dev eth1;"
check "discovery answered after the change" wait_for 50 answered

# A refused setting starts nothing: discovery stays answered, and the next change's
# commands are the only ones logged.
mark=$(wc -l <"$commands")
check "refused setting answered 18" test "$(network '{"dhcp":0,"ip":"192.168.0.1"}')" = 18
check "discovery still answered after the refusal" answered
# A mask other than the address's class default: setting it drops the route, which is
# laid again after it.
check "a new gateway and mask accepted" \
  test "$(network '{"gateway":"192.168.0.254","subnetMask":"255.255.0.0"}')" = 0
check "and applied after the pause" wait_for 150 applied_since "$mark"
check "only the accepted change ran" \
  test "$(ran_since "$mark")" = "$(expected 192.168.0.20 192.168.0.254 255.255.0.0)"
check "the new gateway replaced the old default route ($(defaults))" \
  test "$(defaults)" = "default via 192.168.0.254 dev eth1;"
check "eth1 kept its address under the new mask" test "$(address)" = 192.168.0.20/16
check "the system configuration holds the setting" \
  grep -q '^gateway_eth1=192.168.0.254$' "$state/run/tool-state"

stop_sandbox
finish
