#!/bin/bash
# System test of what card identification programs on the HDR chassis, in the sandbox with
# writes enabled: the DF and Q HDR input cards, the HDR output cards (one in the multiviewer
# position), 0x774F, the copy-rule models and the AUX card. The chassis's record shows each
# card's slot function from its first layout, with the output-interface choice after it
# where the layout has one; every HDR-capable card's bypass registers written with 1 and
# then its apply registers with 1 at the end of each interface creation (the stored switch
# is off), and on the HDR output cards gamut 2 and the standard-dynamic-range InfoFrame on
# each main HDMI-type connector; nothing of it on the other models.
#   hdr_test.sh BUILD_DIR SOURCE_DIR CHASSIS
set -uo pipefail
build=$1 src=$2 chassis=$3
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# slot:model, as the scenario places them.
if [ "$chassis" = c17 ]; then
  cards="0:7749 1:7709 2:770A 9:774C 10:774D 11:774F 12:7745 13:7747 14:774E 16:774C"
else
  cards="14:7748 0:7709 1:770A 8:774C 9:774F 10:7745 11:7747 12:774E 13:774D"
fi

start_sandbox --scenario "$src/sim/scenarios/$chassis-hdr.json"

# The writes to one slot at the given addresses, as "address=data", one line each, from
# the record as last read into $taken.
taken=$tmp/writes
writes_at() {
  local slot=$1
  shift
  awk -v slot="$slot" -v want="$*" '
    BEGIN { n = split(want, a, " "); for (i = 1; i <= n; i++) keep[a[i]] = 1 }
    $1 == slot && ($2 in keep) { print $2 "=" $3 }' "$taken"
}

# A card is through identification once its clock is set: its slot function and its
# interfaces come before.
all_identified() {
  card_writes 1 >"$taken"
  for c in $cards; do
    test -n "$(writes_at "${c%%:*}" 1000)" || return 1
  done
}
check "every card identified" wait_for 600 all_identified

slot_function=1000300 interface_mode=1000301
# A slot-function table row per connector: index, type, work mode, capacity mode. The
# layouts are the models' first ones; connectors 4-7 are absent on the input cards.
table() {
  local i=0 row
  for row in $1 0/2/255 0/2/255 0/2/255 0/2/255; do
    IFS=/ read -r type work capacity <<<"$row"
    printf '%02x%02x%02x%02x' $i "$type" "$work" "$capacity"
    i=$((i + 1))
  done
}
# model: the slot function's data, and the interface choice (none where the layout has none).
expected_function() {
  case $1 in
    7709) table "8/0/2 6/2/255 0/2/255 0/2/255" ;;
    770A) table "8/0/2 6/2/255 8/0/2 6/2/255" ;;
    774F) echo 02 ;;
    *) echo 00 ;;
  esac
}
expected_choice() { case $1 in 774C | 774D) echo 00 ;; esac; }

# The slot's slot-function and interface-choice writes are $want, then the choice if any;
# the input cards' table may be followed by bytes of the card's own.
function_written() {
  local got want choice
  mapfile -t got < <(writes_at "$1" $slot_function $interface_mode)
  want=$(expected_function "$2") choice=$(expected_choice "$2")
  case ${got[0]:-} in
    "$slot_function=$want") ;;
    "$slot_function=$want"*) [ "${#want}" -eq 64 ] || return 1 ;;
    *) return 1 ;;
  esac
  if [ -n "$choice" ]; then
    [ ${#got[@]} -eq 2 ] && [ "${got[1]}" = "$interface_mode=$choice" ]
  else
    [ ${#got[@]} -eq 1 ]
  fi
}

# After a failed check, what the slot was sent.
seen() { [ "$failures" -eq "$1" ] || echo "  written: $(tr '\n' ' ' <<<"$2" | cut -c1-400)"; }

for c in $cards; do
  slot=${c%%:*} model=${c#*:}
  what="its slot function"
  [ -n "$(expected_choice "$model")" ] && what="$what, then its interface choice"
  before=$failures
  check "slot $slot ($model): $what" function_written "$slot" "$model"
  seen $before "$(writes_at "$slot" $slot_function $interface_mode)"
done

# The standard-dynamic-range InfoFrame (checksum 0x45) and the HDR registers; the gamut and
# InfoFrame of connector c are at 0x2002400 + c and 0x2002500 + c.
sdr=87011a450000478a07393421aa9b9619fc08123d424054000000640032000000
hdr_addresses="19240001 19242001 19240000 19242000 19040001 19040000
  2002400 2002401 2002402 2002403 2002500 2002501 2002502 2002503"
# model: what one bypass of the slot writes, in order (nothing for a model without HDR),
# and how many interfaces the first layout gives it (output cards four, input cards one
# per connector with a type).
bypass_block() {
  case $1 in
    7709) echo "19240001=01 19240000=01" ;;
    770A) echo "19240001=01 19242001=01 19240000=01 19242000=01" ;;
    774C | 774D)
      echo "19040001=01 19040000=01 2002402=02 2002502=$sdr 2002403=02 2002503=$sdr" ;;
    774F) echo "19040001=01 19040000=01" ;;
  esac
}
interfaces() { case $1 in 7709) echo 2 ;; *) echo 4 ;; esac; }
# True when the block $2 starts $3 times in the words of $1, whole each time. Between the
# bypasses come the interfaces' own HDR updates (their blocks end with the same apply
# register), which the interface HDR tests look at.
repeats() {
  local got block i k n=0
  read -ra got <<<"$1"
  read -ra block <<<"$2"
  for i in "${!got[@]}"; do
    [ "${got[$i]}" = "${block[0]}" ] || continue
    for k in "${!block[@]}"; do
      [ "${got[$((i + k))]:-}" = "${block[$k]}" ] || return 1
    done
    n=$((n + 1))
  done
  [ "$n" -eq "$3" ]
}

for c in $cards; do
  slot=${c%%:*} model=${c#*:}
  # shellcheck disable=SC2086
  written=$(writes_at "$slot" $hdr_addresses | tr '\n' ' ')
  one=$(bypass_block "$model")
  if [ -z "$one" ]; then
    before=$failures
    check "slot $slot ($model): no HDR register or announcement" test -z "$written"
    seen $before "$written"
    continue
  fi
  what="bypass 1, then apply 1"
  case $model in 774C | 774D) what="$what, then gamut 2 and the SDR InfoFrame on connectors 2 and 3" ;; esac
  before=$failures
  check "slot $slot ($model): $what, at each of its $(interfaces "$model") interfaces" \
    repeats "$written" "$one" "$(interfaces "$model")"
  seen $before "$written"
done

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
