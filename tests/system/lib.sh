# Shared by the system tests: start and stop the sandbox, run a command inside it, and
# count checks. Source it after setting build, src and chassis.
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then echo "ok: $what"; else fail "$what"; fi; }

# Waits up to $1 tenths of a second for a command to succeed.
wait_for() { local n=$1; shift; for _ in $(seq 1 "$n"); do "$@" && return 0; sleep 0.1; done; "$@"; }

# start_sandbox [sandbox options...]: runs $program (default: the chassis's program); sets tmp, state, sandbox (its pid), pid (the
# program's host pid), install and work (the program's working directory as the host sees
# it, read-only).
start_sandbox() {
  [ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }
  tmp=$(mktemp -d /tmp/quelmar-systest-XXXXXX)
  state=$tmp/sandbox
  "$src/sim/sandbox" --program "${program:-$build/quelmar-$chassis}" \
    --vchassis "$build/sim/vchassis" --portfwd "$build/sim/portfwd" --state "$state" "$@" \
    >"$tmp/sandbox.out" 2>&1 &
  sandbox=$!
  trap stop_sandbox EXIT
  wait_for 300 test -f "$state/ready" || {
    cat "$tmp/sandbox.out" "$state"/run/*.out 2>/dev/null
    fail "sandbox did not become ready"
    exit 1
  }
  pid=$(cat "$state/run/program.hostpid")
  install=$(cat "$state/run/install.dir")
  work=$state/upper$install
}

# What the virtual chassis records as "bad" is something a correct program never sends; a
# test that provokes it on purpose sets allow_bad_records=1.
check_records() {
  local record=${state:-}/run/vchassis.jsonl
  [ -f "$record" ] || return 0
  grep -q '"kind":"bad"' "$record" || return 0
  fail "the virtual chassis recorded what a correct program never sends:"
  grep '"kind":"bad"' "$record" | head -5
}

stop_sandbox() {
  trap - EXIT
  [ "${allow_bad_records:-0}" = 1 ] || check_records
  if [ -n "${sandbox:-}" ]; then
    kill -TERM "$sandbox" 2>/dev/null
    wait "$sandbox" 2>/dev/null
    sandbox=
  fi
  [ -n "${tmp:-}" ] && rm -rf "$tmp"
}

# A seed tree whose marker cuts the start-up's card wait to 5 s; the caller removes it.
short_card_wait_seed() {
  local seed
  seed=$(mktemp -d /tmp/quelmar-seed-XXXXXX)
  mkdir -p "$seed/usr/c17/tmp"
  touch "$seed/usr/c17/tmp/fpga_write_unenable"
  echo "$seed"
}

# Runs a command in the program's namespaces, root and working directory.
inside() { nsenter -t "$pid" -m -n -p -r -w "$@"; }

# start_session: a PC client on the host through the ports forwarded with $offset; requests
# go in one per line on descriptor 3, its replies and events come out as JSON lines in $out
# (the reply to the join's sync read is "n":0). Sets client (its pid); closing descriptor 3
# ends it.
start_session() {
  out=$tmp/session.out
  mkfifo "$tmp/session.in"
  "$build/tests/client/qclient" --port $((5400 + offset)) --udp-port $((3800 + offset)) \
    --timeout 5000 session <"$tmp/session.in" >"$out" 2>&1 &
  client=$!
  exec 3>"$tmp/session.in"
  sent=0
}
# end_session: closes the client's input; it must end well.
end_session() {
  exec 3>&-
  wait "$client"
  check "the client ended with its input" test $? -eq 0
}
reply_line() { grep -m1 "^{\"n\":$1," "$out"; }
replied() { grep -q "^{\"n\":$1," "$out"; }
# ask REQUEST...: sends one request line; its reply line goes to $last.
ask() {
  sent=$((sent + 1))
  echo "$*" >&3
  last=
  wait_for 150 replied "$sent" || return 1
  last=$(reply_line "$sent")
}
# j EXPR [LINE [ARG...]]: EXPR over a JSON line (default $last), r the line, p its payload
# parsed; the ARGs are sys.argv[3:].
j() {
  python3 -c '
import json, sys
r = json.loads(sys.argv[2])
try:
    p = json.loads(r.get("payload") or "null")
except ValueError:
    p = None
v = eval(sys.argv[1])
print(v if isinstance(v, str) else json.dumps(v))' "$1" "${2:-$last}" "${@:3}"
}
holds() { test "$(j "$@")" = true; }

# Events of the session: events_since LINE gives the event lines after line LINE of $out;
# event_since LINE CODE EXPR the first of CODE (base << 8 | sel) for which EXPR holds (r the
# line, p its payload parsed); has_event LINE CODE EXPR whether there is one.
events_since() { tail -n +"$(($1 + 1))" "$out" | grep '^{"event":true'; }
event_since() {
  events_since "$1" | python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    p = json.loads(r["payload"] or "null")
    if (r["base"] << 8 | r["sel"]) == int(sys.argv[1], 0) and eval(sys.argv[2]):
        print(line.strip())
        break' "$2" "$3"
}
has_event() { test -n "$(event_since "$@")"; }

# card_writes [LINE [updates]]: every card write in the chassis's record from line LINE
# (default 1) on, as "slot address data" (address in hex), in order, a Q card's forms taken
# back to the address the program means by the chassis's record query: its 0xEF01xxxx and
# 0xEF00xxxx direct addresses are the 0x0100xxxx and 0x0200xxxx ones, its records at FPGA 0
# and 1 the 0x19 and 0x1A registers. With "updates", each global update is the line "update"
# in its place (the back board's latch going off) and the AUX card's own latch writes before
# it are left out.
card_writes() {
  local kinds='"card"'
  [ "${2:-}" = updates ] && kinds='["card","backboard"]'
  "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" \
    "{\"cmd\":\"records\",\"kind\":$kinds,\"code\":[1,3],\"from\":${1:-1}}" | python3 -c '
import json, sys
for r in json.load(sys.stdin)["records"]:
    if r["kind"] == "backboard":
        if r.get("addr") == 0x2FFFD and r.get("data") == "ff":
            print("update")
        continue
    if sys.argv[1] == "updates" and r.get("sent", r["addr"]) in (0x190000FE, 0x190000FF):
        continue
    print(r["slot"], "%x" % r["addr"], r["data"])' "${2:-}"
}

# mark: the number of the chassis's record's next line, for card_writes.
mark() { echo $(($(wc -l <"$state/run/vchassis.jsonl") + 1)); }
# routes_in_force: the crosspoint routes the chassis holds, as sorted "in>out" words.
routes_in_force() {
  "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" '{"cmd":"routes"}' |
    grep -o '"in":[0-9]*,"out":[0-9]*' | sed 's/"in":\([0-9]*\),"out":\([0-9]*\)/\1>\2/' |
    sort | tr '\n' ' '
}

# test_row CODE JSON: the answer of the system-test group's row CODE (0xEE CODE) to JSON,
# through the panel port forwarded with $offset; interface_row JSON, that of the interface
# row (0x10).
test_row() {
  "$build/tests/client/qclient" --port $((8082 + offset)) write 0xEE "$1" 2 "$2" |
    sed -n 's/.*"ack":\([^,}]*\).*/\1/p' | head -n 1
}
interface_row() { test_row 0x10 "$1"; }
# interface_op NAME SLOT CONNECTOR [JSON [ARGS]]: the operation's answer on (SLOT, CONNECTOR, 0).
interface_op() {
  local json=""
  [ -n "${4:-}" ] && json=",\"json\":$4"
  interface_row "{\"op\":\"$1\",\"slotId\":$2,\"connectorId\":$3,\"splitId\":0$json,\"args\":${5:-[]}}"
}
# answers WANT NAME SLOT CONNECTOR [JSON [ARGS]]: the operation answers WANT.
answers() { local want=$1; shift; test "$(interface_op "$@")" = "$want"; }

program_log() { cat "$state/upper/var/log/apipc/Quelmar.log" 2>/dev/null; }

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    cat "$tmp/sandbox.out" 2>/dev/null
    exit 1
  fi
  echo "all checks passed"
}
