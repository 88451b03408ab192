#!/bin/bash
# System test of the device command group in the sandbox with writes enabled, on the
# three-card chassis, driven by a PC client on the host through the forwarded ports: it
# registers over UDP, connects from its announced port, takes control and syncs by the
# full-detail read, which must match the chassis's cards. Each write is followed by a read
# that shows it: the card traffic of the dynamic-range switch and of a work-mode write is in
# the chassis's record, a network item's commands in the command log after the device's
# pause. Cards pulled and inserted, a power supply and the genlock reference changed give
# the controlling client their events, each carrying what its event read answers.
#   device_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# The AUX card, the DF input card, the Q output card (model 0x774C, able to convert the
# dynamic range) and an empty input slot.
if [ "$chassis" = c17 ]; then
  aux=0 input=3 output=12 spare=5
else
  aux=14 input=2 output=11 spare=4
fi

start_sandbox --scenario "$src/sim/scenarios/$chassis-three-cards.json" --forward \
  --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
commands=$state/run/commands.log
ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

# The PC client: requests go in one per line, its replies and events come out as JSON lines.
start_session
write() { ask write 0x11 "$1" 2 0 "$2" && test "$(j 'r["ack"]')" = 0; }
detail() { ask read 0x11 0x00 1 0 && test "$(j 'r["ack"]')" = 0; }

check "the client joins: registered, connected, in control and synced" \
  wait_for 200 replied 0
last=$(reply_line 0)
check "the sync read answered ($last)" test "$(j 'r.get("ack")')" = 0

# The full detail: its sections in order, and the chassis's cards online in slot order.
check "full-detail sections in order" holds 'list(p) == ["general", "swap", "genlock",
  "genlockSignal", "dynamicRangConversion", "powers", "subcards", "networks", "groupInfos",
  "interfaceMapping", "interfaceRelation", "noVSEnable", "presetApplyType"]'
cards=$(ctl '{"cmd":"state"}' | python3 -c '
import json, sys
print(json.dumps([[c["slot"], c["model"], c["boardId"]] for c in json.load(sys.stdin)["cards"]]))')
seen=$(j 'json.dumps([[s["slotId"], s["modelId"], s["boardId"]] for s in p["subcards"]])')
check "subcards are the chassis's cards ($seen, chassis $cards)" test "$seen" = "$cards"
check "each online, without empty connector entries" \
  holds 'all(s["online"] == 1 and all(c["type"] != 0 for c in s["connectors"]) for s in p["subcards"])'
check "two power supplies" holds '[q["powerId"] for q in p["powers"]] == [0, 1]'
address=$(nsenter -t "$pid" -n ip -o -4 addr show eth1 | sed -n 's/.* inet \([0-9.]*\)\/.*/\1/p')
check "the network is eth1's ($address)" holds "p['networks'][0]['ip'] == '$address'"
before=$last

# The network item first: the device applies it after its pause, while the other writes go on.
net_mark=$(wc -l <"$commands")
check "network item written" write 0x06 \
  '{"networks":[{"index":0,"dhcp":0,"ip":"192.168.0.20","subnetMask":"255.255.255.0","gateway":"192.168.0.1"}]}'
# ran_since LINE ARGV: the command log has ARGV (its JSON) after line LINE.
ran_since() { tail -n +"$(($1 + 1))" "$commands" | grep -qF "\"argv\":$2"; }
not() { ! "$@"; }
check "not applied when answered" not ran_since "$net_mark" '["ifconfig","eth1","192.168.0.20"]'

check "general written, its status ignored" write 0x01 '{"general":{"name":"Hall 7","status":1}}'
check "swap written" write 0x07 '{"swap":1}'
check "genlock written" write 0x04 '{"genlock":{"type":1,"interfaceId":0}}'
check "noVS written" write 0x0D '{"noVSEnable":1}'
check "preset apply type written" write 0x0E '{"presetApplyType":1}'
id() { echo $(($1 << 16 | $2 << 8)); }
relation="{\"type\":1,\"interfaceA\":$(id $input 0),\"interfaceB\":$(id $spare 0),\"actualInterface\":$(id $input 0)}"
check "relation written" write 0x0C "{\"interfaceRelation\":{\"enable\":1,\"relation\":[$relation]}}"
check "test pattern written" write 0x08 '{"general":{"type":1},"testPattern":{"enable":1}}'
check "full detail read" detail
status=$(j 'p["general"]["status"]' "$before")
check "the new name, the status kept" holds "p['general']['name'] == 'Hall 7' and p['general']['status'] == $status"
check "swap 1" holds 'p["swap"] == 1'
check "genlock to the reference" holds 'p["genlock"]["type"] == 1'
check "noVS 1" holds 'p["noVSEnable"] == 1'
check "preset apply type 1" holds 'p["presetApplyType"] == 1'
check "the relation ($(j 'p["interfaceRelation"]'))" \
  holds "p['interfaceRelation'] == {'enable': 1, 'relation': [$relation]}"
check "the test pattern in the interface mapping" \
  holds 'p["interfaceMapping"]["general"]["type"] == 1 and p["interfaceMapping"]["testPattern"]["enable"] == 1'
check "test pattern read" ask read 0x11 0x08 1 0
check "it has the defaults of what was not written ($(j 'r["payload"]'))" holds 'p == {"general": {"type": 1},
  "testPattern": {"enable": 1, "type": 768, "bright": 3, "grid": 5, "speed": 4}}'
check "relation event read" ask read 0x11 0x0C 5 "$(id $input 0)"
check "it names the pair ($(j 'r["payload"]'))" holds "[(e['type'], e['interfaceA'], e['interfaceB'])
  for e in p['interfaceRelation']['relation']] == [(0, $(id $input 0), $(id $spare 0))]"

# Group infos: the read shows them, and the event comes with the read's JSON.
at=$(wc -l <"$out")
same_payload() { holds "p == json.loads(json.loads(sys.argv[3])['payload'])" "$1" "$2"; }
group='{"groupName":"Hall 7","groupId":"g-7"}'
check "group infos written" write 0x0A "{\"groupInfos\":[$group]}"
check "group infos read" ask read 0x11 0x0A 1 0
check "they are the written ones" holds "p == {'groupInfos': [$group]}"
check "the group-infos event" wait_for 50 has_event "$at" 0x110A "p == {'groupInfos': [$group]}"
at=$(wc -l <"$out")
check "group infos emptied" write 0x0A '{"groupInfos":[]}'
check "group infos read" ask read 0x11 0x0A 1 0
check "none now" holds 'p == {"groupInfos": []}'
check "the group-infos event again" wait_for 50 has_event "$at" 0x110A 'p == {"groupInfos": []}'

# The dynamic-range switch: the Q output card's bypass byte, then its apply byte, in the
# record after the write. The card's FPGA registers travel in register records (address
# 0xA0000000: FPGA 0 for the 0x19 registers, the register's low 24 bits, 0, the length).
# fpga_writes LINE: the output card's one-byte register writes after line LINE, as REG=BYTE.
fpga_writes() {
  tail -n +"$(($1 + 1))" "$record" | python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    if r.get("kind") != "card" or r.get("slot") != int(sys.argv[1]) or r.get("addr") != 0xA0000000:
        continue
    d = bytes.fromhex(r.get("data", ""))
    if len(d) == 8 and d[5:7] == bytes([1, 0]):
        reg = (0x19 if d[0] == 0 else 0x1A) << 24 | d[1] | d[2] << 8 | d[3] << 16
        print("0x%08x=%d" % (reg, d[7]))' "$output" | grep -E '^0x1904000[01]=' | tr '\n' ' '
}
bypass_is() { test "$(fpga_writes "$1")" = "0x19040001=$2 0x19040000=1 "; }
record_at=$(wc -l <"$record")
check "dynamic-range conversion switched on" write 0x09 '{"enable":1}'
check "full detail read" detail
check "the switch on" holds 'p["dynamicRangConversion"]["enable"] == 1'
check "the output card's bypass cleared, then applied ($(fpga_writes "$record_at"))" \
  wait_for 50 bypass_is "$record_at" 0
record_at=$(wc -l <"$record")
check "and switched off" write 0x09 '{"enable":0}'
check "full detail read" detail
check "the switch off" holds 'p["dynamicRangConversion"]["enable"] == 0'
check "the output card's bypass set, then applied ($(fpga_writes "$record_at"))" \
  wait_for 50 bypass_is "$record_at" 1

# A work mode of the online input card: one of its connectors without output. The card's
# slot function gets the new connector table.
work=$(j 'json.dumps([s for s in p["subcards"] if s["slotId"] == '"$input"'][0])')
changed=$(python3 -c '
import json, sys
s = json.loads(sys.argv[1])
c = s["connectors"][-1]
c["workMode"] = 2 if c["workMode"] == 0 else 0
print(json.dumps({"subcards": [s]}))' "$work")
record_at=$(wc -l <"$record")
check "work mode written" write 0x02 "$changed"
check "full detail read" detail
check "the new work mode" holds "([s['connectors'] for s in p['subcards'] if s['slotId'] == $input]
  == [json.loads(sys.argv[3])['subcards'][0]['connectors']])" "$last" "$changed"
slot_function() {
  tail -n +"$((record_at + 1))" "$record" | grep "\"kind\":\"card\",\"slot\":$input,\"addr\":$((0x1000300))," | tail -1
}
check "the slot function written to the input card ($(slot_function))" test -n "$(slot_function)"
check "its row for the changed connector" python3 -c '
import json, sys
line, item = json.loads(sys.argv[1]), json.loads(sys.argv[2])
data = bytes.fromhex(line["data"])
c = item["subcards"][0]["connectors"][-1]
i = c["id"]
sys.exit(0 if list(data[4 * i:4 * i + 4]) == [i, c["type"], c["workMode"], c["capacityMode"]] else 1)' \
  "$(slot_function)" "$changed"

# The network change applied after the device's pause; the full detail shows eth1 then.
check "the network commands after the pause" \
  wait_for 100 ran_since "$net_mark" '["ifconfig","eth1","netmask","255.255.255.0"]'
check "eth1's new address set" ran_since "$net_mark" '["ifconfig","eth1","192.168.0.20"]'
check "and the gateway" ran_since "$net_mark" '["route","add","default","gw","192.168.0.1"]'
check "full detail read" detail
check "the new address ($(j 'p["networks"]'))" holds 'p["networks"][0]["ip"] == "192.168.0.20"'

# Events: the output card pulled and inserted again, a power supply gone, the reference lost.
# event_check WHAT CODE EXPR ARG: an event of CODE with ARG after line $at of the output for
# which EXPR holds, and the event read of that code and argument answers the same JSON.
event_check() {
  local what=$1 code=$2 expr=$3 arg=$4 event
  check "$what" wait_for 150 has_event "$at" "$code" "$expr"
  event=$(event_since "$at" "$code" "$expr")
  check "$what: argument $arg ($(j 'r["arg"]' "$event"))" holds "r['arg'] == $arg" "$event"
  check "$what: event read" ask read 0x11 $((code & 0xFF)) 5 "$arg"
  check "$what: the event carries its JSON" same_payload "$last" "$event"
}
card="p['subcards'][0]['slotId'] == $output and p['subcards'][0]['online']"
at=$(wc -l <"$out")
ctl "{\"cmd\":\"pull\",\"slot\":$output}" >/dev/null
event_check "card event: the output card offline" 0x1102 "$card == 0" $((output << 16))
at=$(wc -l <"$out")
ctl "{\"cmd\":\"insert\",\"slot\":$output,\"model\":\"0x774C\",\"family\":\"Q\",\"modelHigh\":1,\"boardId\":4}" >/dev/null
event_check "card event: the output card online" 0x1102 \
  "$card == 1 and p['subcards'][0]['modelId'] == 0x774C" $((output << 16))
at=$(wc -l <"$out")
ctl '{"cmd":"power","index":1,"present":false}' >/dev/null
event_check "power event: the second supply gone" 0x1103 'p["powers"][1]["iSignal"] == 0' 0x10000
at=$(wc -l <"$out")
ctl '{"cmd":"genlock","stable":0}' >/dev/null
event_check "genlock event: the reference lost" 0x1105 'p["genlockSignal"]["extSignalIn"] == 0' 0

event_acks() { grep '^{"event":true' "$out" | grep -o '"ack":[0-9]*' | sort -u | tr '\n' ' '; }
check "every event answered 0 ($(event_acks))" test "$(event_acks)" = '"ack":0 '
end_session
check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
