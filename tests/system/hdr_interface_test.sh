#!/bin/bash
# System test of interface HDR in the sandbox on the default chassis, through the test
# group's interface row on the panel port (forwarded to the host):
# - an HDR update of the Q output card's connector 2 sends the card's HDR register block at
#   0x19040000 as register records of the card's first FPGA, in the card's order, then the
#   gamut (only when it changed) and the DRM InfoFrame; the card holds the EOTF tables once
#   the global update has latched them;
# - an input card inserted through the chassis's control socket (a DF 0x770A) is identified
#   and its interfaces become live: connector 2, not live before, gets its own block at
#   0x19242000, plainly addressed, and nothing else; the card holds what the update
#   computed; a refused table write is the update's answer and the rest still go out.
#   hdr_interface_test.sh BUILD_DIR SOURCE_DIR CHASSIS PORT_OFFSET
set -uo pipefail
build=$1 src=$2 chassis=$3 offset=$4
. "$src/tests/system/lib.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the sandbox needs root"; exit 77; }

# C17: the default scenario's Q 0x774C in slot 10, and an empty input slot. C15 has no
# 0x774C: its Q 0x774D in slot 9 has the same block at the same base and the same
# InfoFrame; the input slots there are 0-7, so the inserted card goes to slot 3.
if [ "$chassis" = c17 ]; then
  output=10 input=4
else
  output=9 input=3
fi
connector=2

program=$build/tests/quelmar-$chassis-systest
start_sandbox --forward --port-offset "$offset"
log=$state/upper/var/log/apipc/Quelmar.log
record=$state/run/vchassis.jsonl
check "start-up reaches its end" wait_for 900 grep -q "START: done" "$log"

ctl() { "$build/sim/vchassis-ctl" "$state/run/vchassis.sock" "$1"; }
mark() { echo $(($(wc -l <"$record") + 1)); }
# The card writes to slot $2 after record line $1, one "address data" line each.
writes_since() { card_writes "$1" | awk -v slot="$2" '$1 == slot { print $2, $3 }'; }
# read_mem ARGS: the hex the chassis holds, as the last global update latched it.
read_mem() {
  ctl "{\"cmd\":\"read_mem\",$1,\"applied\":true}" | sed -n 's/.*"data":"\([0-9a-f]*\)".*/\1/p'
}

# What an update sends, by what the unit tests compute for the same settings. The output's
# source (the intermediate format) and this input's source are SDR with gamma 2.2, so the
# EOTF is 65536 x (i / 1024)^2.2 rounded (entry 1023 is 65395); the input's SDR result
# gives the OETF 1024 x (level / 65536)^(1 / 2.2) rounded over the two-segment scan in the
# card's order, last entry 1023; an OOTF is built only for a PQ source. The matrices are
# the fixed BT.709 <-> BT.2020 ones.
expect=$tmp/expect.py
cat >"$expect" <<'PY'
import struct, sys

def eotf():
    return [min(65535, int(65536 * (i / 1024) ** 2.2 + 0.5)) for i in range(1024)]

def oetf():
    scan = lambda e: e if e < 512 else min(512 + (e - 512) * 128, 65408)
    order = [2 * k for k in range(512)] + [2 * k + 1 for k in range(512)]
    t = [min(1023, int(1024 * (scan(e) / 65536) ** (1 / 2.2) + 0.5)) for e in order]
    t[1023] = 1023
    return t

def half(table, n):
    return struct.pack("<512H", *table[512 * n:512 * n + 512]).hex()

def frame(eotf_code, peak, max_cll, max_fall):
    b = bytearray(32)
    b[0:3] = b"\x87\x01\x1a"
    b[4] = eotf_code
    struct.pack_into("<8H", b, 6, 35399, 14599, 8500, 39850, 6550, 2300, 15634, 16450)
    struct.pack_into("<4H", b, 22, peak, 0, max_cll, max_fall)
    b[3] = -sum(b) & 0xFF
    return b.hex()

TO_2020 = (642, 337, 44, 71, 942, 12, 17, 90, 917)
TO_709 = (1700, -601, -74, -127, 1160, -8, -18, -102, 1146)

def block(base, src, dest, max_cll, peak, matrix, oetf_halves):
    config = struct.pack("<BB5H", src, dest, max_cll, 0, peak, 0, 0).hex()
    return [(base + 0x2, config), (base + 0xE, struct.pack("<9h", *matrix).hex()),
            (base + 0x20, half(eotf(), 0)), (base + 0x420, half(eotf(), 1)),
            (base + 0x820, "00" * 1024), (base + 0xC20, "00" * 1024),
            (base + 0x1020, oetf_halves[0]), (base + 0x1420, oetf_halves[1]), (base, "01")]

# An HDR (PQ or HLG) result's OETF inverts the result's curve: checked here for its length
# and its last four entries 1023, its values in the unit tests.
HDR_OETF = ("?", "?1023")

def expected(kind, connector):
    c = int(connector)
    gamut, drm = 0x2002400 + c, 0x2002500 + c
    if kind == "pq-output":  # BT.2020 PQ, MaxCLL 2000 without tone mapping
        return block(0x19040000, 0, 2, 2000, 1000, TO_2020, HDR_OETF) + [
            (gamut, "09"), (drm, frame(2, 1000, 2000, 500))]
    if kind == "hlg-output":  # the same gamut, so no gamut write
        return block(0x19040000, 0, 1, 0, 1000, TO_2020, HDR_OETF) + [
            (drm, frame(3, 1000, 1000, 500))]
    if kind == "sdr-input":  # SDR gamma 2.2 in BT.2020 to the intermediate SDR BT.709
        t = oetf()
        return block(0x19242000, 0, 0, 0, 1000, TO_709, (half(t, 0), half(t, 1)))
    raise SystemExit("unknown kind " + kind)

def matches(want, got):
    if want == "?":
        return len(got) == 2048
    if want == "?1023":
        return len(got) == 2048 and got.endswith("ff03" * 4)
    return got == want

mode = sys.argv[1]
if mode == "eotf":  # half N of the EOTF, as hex
    print(half(eotf(), int(sys.argv[2])))
else:  # check KIND CONNECTOR: stdin holds the writes, "address data" a line
    got = [line.split() for line in sys.stdin if line.strip()]
    want = expected(sys.argv[2], sys.argv[3])
    for n, (addr, data) in enumerate(want):
        if n >= len(got):
            sys.exit("write %d (%x) missing after %d writes" % (n, addr, len(got)))
        if int(got[n][0], 16) != addr or not matches(data, got[n][1]):
            sys.exit("write %d: %s %s..., wanted %x %s..." % (n, got[n][0], got[n][1][:40], addr,
                                                            data[:40]))
    if len(got) > len(want):
        sys.exit("%d writes more than the %d wanted, from %s" % (len(got) - len(want), len(want),
                                                                  got[len(want)][0]))
PY
# block_is KIND SLOT LINE: the writes to SLOT after record line LINE are KIND's.
block_is() { writes_since "$3" "$2" | python3 "$expect" check "$1" "$connector"; }
# The raw requests to slot $2 after record line $1, as "address:code:length", a register
# record's 7-byte head after it.
raw_since() {
  tail -n +"$1" "$record" | python3 -c '
import json, sys
for line in sys.stdin:
    r = json.loads(line)
    if r.get("kind") == "card" and r.get("slot") == int(sys.argv[1]) and r.get("code") in (1, 3):
        head = ":" + r["data"][:14] if r["addr"] == 0xA0000000 else ""
        print("%x:%d:%d%s" % (r["addr"], r["code"], r["len"], head))' "$2" | tr '\n' ' '
}
# The requests of an update as raw_since shows them. "q": the output's, each of the nine
# block writes a register record of FPGA 0 (index 0, the register's low 24 bits, a zero
# byte, the length), then the gamut (with "with-gamut") and the frame at their direct Q
# addresses. "df": the input's, each block write at its plain address.
framed() {
  python3 - "$connector" "$@" <<'PY'
import struct, sys
c, family = int(sys.argv[1]), sys.argv[2]
rows = [(0x2, 12), (0xE, 18), (0x20, 1024), (0x420, 1024), (0x820, 1024), (0xC20, 1024),
        (0x1020, 1024), (0x1420, 1024), (0x0, 1)]
if family == "df":
    out = ["%x:1:%d" % (0x19242000 + reg, n) for reg, n in rows]
else:
    head = lambda reg, n: bytes([0]) + (0x040000 + reg).to_bytes(3, "little") + bytes([0]) + \
        struct.pack("<H", n)
    out = ["a0000000:3:%d:%s" % (n + 7, head(reg, n).hex()) for reg, n in rows]
    out += ["%x:3:1" % (0xEF002400 + c)] if sys.argv[3:] == ["with-gamut"] else []
    out += ["%x:3:32" % (0xEF002500 + c)]
print(" ".join(out) + " ", end="")
PY
}
# True when, after record line $1, a global update (the back-board's 0x2FFFD) follows the
# last request to slot $2.
latched_after() {
  tail -n +"$1" "$record" | python3 -c '
import json, sys
rows = [json.loads(line) for line in sys.stdin]
slot = int(sys.argv[1])
last = max((n for n, r in enumerate(rows) if r.get("kind") == "card" and r.get("slot") == slot),
           default=None)
sys.exit(0 if last is not None and any(r.get("kind") == "backboard" and r.get("addr") == 0x2FFFD
                                       for r in rows[last:]) else 1)' "$2"
}

# The output. Its update with a new gamut: the block, the gamut, the frame, then one
# global update after them.
set_pq='{"colorGamut":{"presetColorGamut":3},"dynamicRange":{"presetDynamicRange":{"type":1,'
set_pq+='"HDR10":{"toneMapping":0,"pqMaxCll":2000,"screenPeakBrightness":1000,"ambientLight":0}}}}'
at=$(mark)
check "$output-$connector: HDR10 in BT.2020: 0" \
  answers 0 DAT_UpdateInterfaceHDR $output $connector "$set_pq"
check "$output-$connector: the block at 0x19040000, the gamut, the PQ frame" \
  block_is pq-output $output "$at"
want=$(framed q with-gamut)
check "each as a Q card takes it ($(raw_since "$at" $output | cut -c1-200)...)" \
  test "$(raw_since "$at" $output)" = "$want"
frame_sum() {
  writes_since "$at" $output | tail -n 1 |
    python3 -c 'import sys; print(sum(bytes.fromhex(sys.stdin.read().split()[1])[:31]) % 256)'
}
check "the frame's bytes 0-30 sum to 0 modulo 256 ($(frame_sum))" test "$(frame_sum)" = 0
check "a global update follows the frame" wait_for 50 latched_after "$at" $output
for n in 0 1; do
  got=$(read_mem "\"slot\":$output,\"addr\":$((0x040020 + 0x400 * n)),\"len\":1024,\"fpga\":0")
  check "the card holds EOTF half $n (${got:0:24}...)" test "$got" = "$(python3 "$expect" eotf $n)"
done

# The dynamic range alone: no gamut write.
set_hlg='{"dynamicRange":{"presetDynamicRange":{"type":2,"HLG":{"ambientLight":0,"grade":1000}}}}'
at=$(mark)
check "$output-$connector: HLG, the gamut kept: 0" \
  answers 0 DAT_UpdateInterfaceHDR $output $connector "$set_hlg"
check "$output-$connector: the block and the HLG frame, no gamut" block_is hlg-output $output "$at"

# The input card. Before it is there, connector 2 of its slot is not live: 19, and
# nothing is sent.
set_sdr='{"colorGamut":{"presetColorGamut":3},"dynamicRange":{"presetDynamicRange":{"type":0,'
set_sdr+='"SDR":{"Gamma":220}}}}'
at=$(mark)
check "$input-$connector before its card: 19" \
  answers 19 DAT_UpdateInterfaceHDR $input $connector "$set_sdr"
check "and nothing sent ($(writes_since "$at" $input | cut -c1-80))" \
  test -z "$(writes_since "$at" $input)"

# Identification creates an interface for each of the card's four connectors, each
# creation sending its own HDR block and then the HDR bypass of both blocks (the bypass
# register of the second block is written by nothing else), and sets the card's clock
# after them; the input mosaic then describes the card's pictures to it.
at=$(mark)
ctl "{\"cmd\":\"insert\",\"slot\":$input,\"model\":\"0x770A\",\"family\":\"DF\"}" >/dev/null
identified() {
  local w
  w=$(writes_since "$at" $input)
  [ "$(grep -c '^19242001 01$' <<<"$w")" -eq 4 ] && grep -q '^1000 ' <<<"$w"
}
check "the inserted card identified, its four interfaces created" wait_for 300 identified
# Quiet for a second: what identification sends is all sent.
settled() {
  local n
  n=$(writes_since "$at" $input | wc -l)
  sleep 1
  [ "$n" = "$(writes_since "$at" $input | wc -l)" ]
}
check "and nothing more sent to it" wait_for 20 settled

at=$(mark)
check "$input-$connector: SDR gamma 2.2 in BT.2020: 0" \
  answers 0 DAT_UpdateInterfaceHDR $input $connector "$set_sdr"
check "$input-$connector: its block at 0x19242000, and nothing else" \
  block_is sdr-input $input "$at"
want=$(framed df)
check "each at its plain address ($(raw_since "$at" $input | cut -c1-200)...)" \
  test "$(raw_since "$at" $input)" = "$want"
check "a global update follows the block" wait_for 50 latched_after "$at" $input
for n in 0 1; do
  got=$(read_mem "\"slot\":$input,\"addr\":$((0x19242020 + 0x400 * n)),\"len\":1024")
  check "the card holds EOTF half $n (${got:0:24}...)" test "$got" = "$(python3 "$expect" eotf $n)"
done
# As pinned in the unit tests: entry 0 is 0, entry 1023 is 65395.
got=$(read_mem "\"slot\":$input,\"addr\":$((0x19242020)),\"len\":2")
check "its EOTF entry 0 is 0 ($got)" test "$got" = 0000
got=$(read_mem "\"slot\":$input,\"addr\":$((0x19242420 + 0x3FE)),\"len\":2")
check "its EOTF entry 1023 is 65395 ($got)" test "$got" = 73ff

# The card refuses the second EOTF half once: that is the answer, and every other write
# still goes out.
ctl "{\"cmd\":\"refuse\",\"slot\":$input,\"addr\":$((0x19242420)),\"ack\":52,\"count\":1}" >/dev/null
at=$(mark)
check "$input-$connector: the EOTF half refused: its code 52" \
  answers 52 DAT_UpdateInterfaceHDR $input $connector "$set_sdr"
check "and the block went out whole" block_is sdr-input $input "$at"

check "program still running" test -e "/proc/$pid"

stop_sandbox
finish
