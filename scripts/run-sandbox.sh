#!/usr/bin/env bash
# make run: the program in the sandbox against the virtual chassis with the default
# scenario, its control ports forwarded to this machine's 127.0.0.1; runs until Ctrl-C.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
program=$1
state=${QUELMAR_RUN_STATE:-/tmp/quelmar-sandbox}

"$repo/sim/sandbox" --program "$program" --state "$state" --forward --keep &
sandbox=$!
trap 'kill -TERM $sandbox 2>/dev/null; wait $sandbox 2>/dev/null; exit 0' INT TERM
for _ in $(seq 1 300); do [ -f "$state/ready" ] && break; kill -0 $sandbox || exit 1; sleep 0.1; done
[ -f "$state/ready" ] || { echo "the sandbox did not start" >&2; kill $sandbox; exit 1; }

install=$(cat "$state/run/install.dir")
cat <<INFO

$(basename "$program") runs in the sandbox against the virtual chassis.
  program log        $state/upper/var/log/apipc/Quelmar.log
  working directory  $state/upper$install
  tool command log   $state/run/commands.log
  chassis requests   $state/run/vchassis.jsonl
  chassis control    $state/run/vchassis.sock
  control ports      127.0.0.1: TCP 5400, 5200, 8082, UDP 3800 and TFTP on UDP 69
Ctrl-C stops it. The program's log follows.

INFO
tail -n +1 -F "$state/upper/var/log/apipc/Quelmar.log" --pid $sandbox 2>/dev/null &
wait $sandbox
