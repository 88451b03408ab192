#!/bin/bash
# System test of the sandbox: the program starts as on the device against the virtual
# chassis, its working directory and log are where they should be, a stand-in tool records
# what it was asked, the serial link reaches the virtual back board, the control ports are
# forwarded, and the stop leaves no process, mount or namespace behind.
#   sandbox_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"

start_sandbox --forward --port-offset "$offset"
check "readiness line" grep -q "^SANDBOX READY $chassis" "$tmp/sandbox.out"
case $chassis in
  c17) check "C17 install directory" test "$install" = /usr/c17/bin/Middleware ;;
  c15) check "C15 install directory" test "$install" = /usr/c17/bin/C15_Middleware ;;
esac
netns=$(cat "$state/run/netns")
# A freed namespace's number is soon given to another one (other tests start sandboxes
# meanwhile), so the test holds this one until it has looked for processes left in it.
exec 9<"/proc/$pid/ns/net"
check "program runs as Quelmar" test "$(cat /proc/$pid/comm)" = Quelmar
check "working directory is the install directory" \
  test "$(readlink /proc/$pid/cwd)" = "$state/root$install"
check "program in its own network namespace" test "$(readlink /proc/$pid/ns/net)" = "$netns"
check "host network namespace differs" test "$netns" != "$(readlink /proc/self/ns/net)"
check "program log in the throwaway upper layer" wait_for 50 grep -q "Quelmar init." \
  "$state/upper/var/log/apipc/Quelmar.log"

sn=$(inside /usr/quor/bin/sysconfig get device_sn)
check "stand-in answers get" test "$sn" = 0123456789abcdef
check "stand-in records its argument vector" \
  grep -q '"argv":\["sysconfig","get","device_sn"\]' "$state/run/commands.log"
inside reboot -f
check "reboot is a stand-in" grep -q '"argv":\["reboot","-f"\]' "$state/run/commands.log"
check "eth0 and eth1 inside" inside sh -c 'ip link show eth0 && ip link show eth1' >/dev/null

# The back-board microcontroller answers a read of register 0x0105 (4 bytes) on ttyS3. The
# program reads the same port, so it is held still meanwhile, or it may take the answer. The
# line is set up here in full: the program may not have opened it yet.
kill -STOP "$pid"
reply=$(inside bash -c '
  exec 3<>/dev/ttyS3
  stty -F /dev/ttyS3 raw -echo -iexten cs8 -cstopb -parenb 115200
  printf "\x55\xaa\x00\x00\x00\x00\x00\x01\x05\x01\x04\x00\x60\x55" >&3
  timeout 3 head -c 18 <&3 | od -An -tx1 | tr -d " \n"')
kill -CONT "$pid"
check "microcontroller answers on ttyS3 ($reply)" test "${reply:0:4}" = aa55
check "virtual chassis recorded the request" grep -q '"link":"serial"' "$state/run/vchassis.jsonl"
check "virtual chassis control socket answers from the host" \
  "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" '{"cmd":"state"}'

# Forwarded control port: a connection on the host reaches inside (nothing listens yet,
# so the forwarder closes it again; what counts here is that the host side accepts).
check "control port forwarded" bash -c "exec 3<>/dev/tcp/127.0.0.1/$((5400 + offset))"

root=$state/root upper=$state/upper
kill -TERM "$sandbox"
wait "$sandbox"
echo "sandbox ended with $?"
sandbox=
check "program gone" test ! -e "/proc/$pid"
left=0
for p in /proc/[0-9]*; do
  hit=0
  [ "$(readlink "$p/ns/net" 2>/dev/null)" = "$netns" ] && hit=1
  case "$(readlink "$p/root" 2>/dev/null)" in "$root"*) hit=1 ;; esac
  [ $hit -eq 1 ] || continue
  left=1
  echo "left: ${p#/proc/} $(cat "$p/comm" 2>/dev/null) $(tr '\0' ' ' <"$p/cmdline" 2>/dev/null)" \
    "state $(awk '{print $3}' "$p/stat" 2>/dev/null) parent $(awk '{print $4}' "$p/stat" 2>/dev/null)"
done
check "no process left in the sandbox's namespace or root" test $left -eq 0
exec 9<&-
check "no mount left" bash -c "! grep -q '$state' /proc/self/mountinfo"
check "upper layer thrown away" test ! -e "$upper"
check "no listener left" bash -c "! (exec 3<>/dev/tcp/127.0.0.1/$((5400 + offset))) 2>/dev/null"
stop_sandbox
finish
