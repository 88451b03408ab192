#!/bin/bash
# System test of the control protocol on ports 8082 and 5200 in the sandbox, with the
# test client: frames, completeness, limits, refusals, the port rules and the log group.
#   protocol_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

seed=$(short_card_wait_seed)
start_sandbox --seed "$seed"
rm -rf "$seed"
check "servers up" wait_for 300 grep -q "START: done" "$state/upper/var/log/apipc/Quelmar.log"

# The client runs in the sandbox's network namespace, against its loopback.
qc() { nsenter -t "$pid" -n "$build/tests/client/qclient" --timeout 2000 "$@"; }
field() { sed -n "s/.*\"$1\":\([^,}]*\).*/\1/p" | head -n 1; }
ack_of() { qc "$@" | field ack; }

out=$(qc --port 8082 --arg 0x02000000 read 0xFD 0x00 1)
check "log overview answered" test "$(echo "$out" | field ack)" = 0
check "log overview carries files and the device id" \
  bash -c "echo '$out' | grep -q 'files' && echo '$out' | grep -q 'deviceId'"
check "reply checksum" test "$(echo "$out" | field checksumOk)" = true
check "level write" test "$(ack_of --port 8082 write 0xFD 0x01 2 '[{"levels":2,"note":"x"}]')" = 0
check "level file stored as sent" inside grep -q '"note":"x"' data/Log/Log.json
check "unparsable level" test "$(ack_of --port 8082 write 0xFD 0x01 2 '[{"levels":')" = 4
check "unknown group" test "$(ack_of --port 8082 read 0xE5 0x00 1)" = 3
check "command without a read handler" test "$(ack_of --port 8082 read 0xFD 0x01 1)" = 3
check "read with a write access code" test "$(ack_of --port 8082 read 0xFD 0x00 2)" = 3
check "write with a read access code" test "$(ack_of --port 8082 write 0xFD 0x01 1 '[]')" = 3
check "stub row" test "$(ack_of --port 8082 write 0xFD 0x02 2 '[]')" = 1

qc --port 8082 raw 55aa00010000010000000030000000001200000001000000000000000000fd00000000009756 >/dev/null
check "DevType 1 is not answered" test $? -eq 3
qc --port 8082 raw 123400010000000000000030000000001200000001000000000000000000fd00000000009656 >/dev/null
check "bad magic is not answered" test $? -eq 3
check "wrong checksum is answered anyway" test "$(qc --port 8082 raw \
  55aa00090000000000000030000000001200000001000000000000000000fd00000000009ea9 | field label)" = 9
check "a read split after 20 bytes is answered whole" \
  test "$(ack_of --port 8082 --split 20 read 0xFD 0x00 1)" = 0
labels=$(qc --port 8082 raw 55aa00070000000000000030000000001200000001000000000000000000fd00000000009c5655aa00080000000000000030000000001200000001000000000000000000fd00000000009d56 | sed -n 's/.*"label":\([0-9]*\).*/\1/p' | tr '\n' ' ')
check "two frames in one segment both answered ($labels)" test "$labels" = "7 8 "

# Frames of up to 65,536 bytes are taken; a longer one closes the connection.
big=$(head -c 65494 /dev/zero | tr '\0' 'a')
check "frame of 65,536 bytes" test "$(ack_of --port 8082 write 0xFD 0x02 2 "[\"$big\"]")" = 1
bigger=$(head -c 65495 /dev/zero | tr '\0' 'a')
qc --port 8082 write 0xFD 0x02 2 "[\"$bigger\"]" >/dev/null
check "frame of 65,537 bytes closes the connection" test $? -eq 4

# Port 5200: only legacy requests and the group-infos read pass; the log group is refused.
check "5200 refuses the log group" test "$(ack_of --port 5200 read 0xFD 0x00 1)" = 67
check "5200 refuses writes" test "$(ack_of --port 5200 write 0xFD 0x01 2 '[]')" = 67
check "5200 lets the group-infos read through" \
  bash -c "[ \"\$(nsenter -t $pid -n $build/tests/client/qclient --timeout 2000 --port 5200 read 0x11 0x0A 1 | sed -n 's/.*\"ack\":\([0-9]*\).*/\1/p')\" != 67 ]"
check "5200 answers a legacy read" \
  test -n "$(qc --port 5200 raw 55aa000500000000000000000000000004005e55 | field ack)"

# The newest 5200 client takes over; 8082 serves four at most.
takeover=$(nsenter -t "$pid" -n bash -c '
  exec 3<>/dev/tcp/127.0.0.1/5200; sleep 0.3
  exec 4<>/dev/tcp/127.0.0.1/5200; sleep 0.3
  timeout 2 cat <&3 >/dev/null && echo closed || echo open')
check "a newer 5200 connection closes the older one" test "$takeover" = closed
fifth=$(nsenter -t "$pid" -n bash -c '
  for fd in 3 4 5 6; do eval "exec $fd<>/dev/tcp/127.0.0.1/8082"; sleep 0.2; done
  exec 7<>/dev/tcp/127.0.0.1/8082
  timeout 2 cat <&7 >/dev/null && echo closed || echo open')
check "a fifth 8082 connection is closed" test "$fifth" = closed
check "8082 serves again once they are gone" test "$(ack_of --port 8082 read 0xFD 0x00 1)" = 0

stop_sandbox
finish
