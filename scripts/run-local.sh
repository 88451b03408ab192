#!/usr/bin/env bash
# Starts one program in a scratch working directory, seeded like the install tree, and
# follows its log until interrupted. Its log goes into that directory, not the host's.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
prog=$(realpath "$1")
work=$(mktemp -d /tmp/quelmar-run-XXXXXX)
mkdir -p "$work/log"
sed "s|/var/log/apipc/|$work/log/|g" "$repo/config/zlog.conf" >"$work/zlog.conf"
cp -r "$repo/node" "$work/node"

cd "$work"
"$prog" &
pid=$!
stop() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "stopped; working directory and log kept in $work"
}
trap stop EXIT
trap 'exit 0' INT TERM
echo "$(basename "$prog") (pid $pid) runs in $work; its log follows (Ctrl-C stops it)"
touch "$work/log/Quelmar.log"
tail -n +1 -F "$work/log/Quelmar.log" --pid "$pid"
