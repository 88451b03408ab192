#!/usr/bin/env python3
"""The card writes a screen's steps must produce, and checks of a record against them.

  screen_records.py expect STEPS             the expected writes, "slot address data"
  screen_records.py order WRITES STEPS       they come in this order (others between)
  screen_records.py only WRITES STEPS        they are every card write, in this order
  screen_records.py count WRITES SLOT ADDR   how many writes went to SLOT at ADDR (hex)

WRITES is the output of lib.sh's `card_writes LINE updates`; "order" and "only" also
want a global update after the last expected write. STEPS is a JSON list of steps, each
a list whose first item names it (outputs are objects, see Output):
  ["geometry", output]             crop of every strip, then the four feather sides
  ["aoi_reset", output]            the crop and feather reset of a removed output
  ["ftb", [outputs], mode, pgm]    fade to black of every output
  ["blend", [outputs], pgm]        blend-out channel of every output
  ["mix", [outputs], mix, pgm]     the program/preview mix, one request per output slot
  ["freeze", slot, a, b]           the two freeze masks of a slot
  ["copy_regs", slot, mask]        the copy-mode registers of a card that copies by them
  ["novs_off", output, mask]       the no-signal mask, then the reset pulse
  ["fibre", [outputs], screen]     the fibre parameter block of every output on a fibre
                                   card, then the mode block of each on 0x774C and 0x774D
  ["mvr_scalers", slot, online]    the multiviewer card's scaler set-up; online: per other
                                   output slot (k = 1, 2, ...), whether it holds a card
  ["mvr_scalers_off", slot, n]     its zero blocks when it goes back to plain output, with
                                   n other output slots: every shrink scaler, and the zoom
                                   scalers its set-up may take
  ["mvr_plain", slot, bg_channel]  its background colours (group 0 on bg_channel), blend
                                   channels and blender mode for plain output
  ["write", slot, address, hex]    one write
An output: "slot", "connector", "model", "channels" (1 SL, 2 DL, 4 4K), "choose" (the
card's output-interface choice, 255 none), "width", "height" (its active timing) and the
mosaic item's "pos", "crop" and "feather"; for "fibre" also "timing" (its preset timing as
the interface's file holds it) and "paths" (the widths of the connectors that feed its
card's HDMI and DP paths). A screen: its origin "x", "y", frame "rate" (hundredths of Hz)
and "channels" (2 DL, 4 4K).
"""
import json
import math
import struct
import sys

FEATHER_ENABLE = 0x19030017  # + 0x1000 per channel
FEATHER_ALPHA = 0x190B0000  # + 0x1000 per side, + 0x4000 per channel
FEATHER_ALPHA_TARN = 0x19B00000  # + 0x10000 per side, + 0x40000 per channel
TARN_MODELS = (0x774C, 0x774D, 0x774F)
SCREEN_FTB, BLEND_OUT_CH, PVW2PGM_CARD = 0x2001100, 0x2000D00, 0x2000C00
FREEZE_A, FREEZE_B = 0x19039FF4, 0x1A039FF4
COPY_A, COPY_B = 0x19036080, 0x1A0E0080
NOVS_MASK, NOVS_RESET = 0x19000400, 0x2002600
MIX_MARGIN = {1: 8, 2: 16, 4: 32}  # beyond the active width, by the last output's capacity
FIBRE_PARAM, FIBRE_MODE = 0x2001F00, 0x2002000
FIBRE_MODELS, FIBRE_MODE_MODELS = (0x7747, 0x774C, 0x774D), (0x774C, 0x774D)
SHRINK, ZOOM = 0x2001900, 0x2001A00  # + scaler; + shrink scaler x 16 + zoom scaler
PVW2PGM, BG_COLOR, BLENDER_MODE = 0x2000B00, 0x2000E00, 0x2001C00
MVR_CANVAS, MVR_CANVAS_LOWER, MVR_PICTURE_STEP, MVR_SECOND_BANK = 0x1000000, 0x10FD200, 0x900000, 8


def blending_curve(width):
    """The edge-blending ramp y[0..width-1], rising to 1."""
    pi = 3.141592654
    n10, n3, n2, n15 = width // 10, width // 3, width // 2, width // 15
    y = [0.0] * width

    def c(j, p):
        return 1 - math.cos((j / width) * pi / 2) ** p

    def join(s, e):
        if not y[s] < y[s - 1]:
            return
        k = next((k for k in range(s, e) if y[k] > y[s - 1]), None)
        if k is None:
            return
        t = min(k + n15 - 1, width - 1)
        step = (y[t] - y[s - 1]) / (t - (s - 1))
        for j in range(s - 1, t):
            y[j + 1] = y[j] + step

    for i in range(1, n10):
        y[i] = c(i, 2.3)
    for i in range(n10, n3):
        y[i] = c(i + 1, 2.1)
    if n10 > 0:
        join(n10, n3)
    for i in range(n3, n2):
        y[i] = c(i + 1, 2.0)
    if n3 > 0 and n3 != n2:
        join(n3, n2)
    for i in range(n2, width - 1):
        y[i] = c(i + 1, 1.95)
    y[width - 1] = 1.0
    if n2 > 0:
        join(n2, width)
    return y


def gamma_map(side, width, gamma):
    """The side's map: 4096 is full, rising on the top and left, falling on the others."""
    g = gamma / 100
    out = []
    for v in blending_curve(width):
        z = (v if side in (0, 2) else 1 - v) ** (1 / g)
        out.append(int(math.floor(z * 4096 + 0.5)))
    return out


def u16s(values):
    return b"".join(struct.pack("<H", v & 0xFFFF) for v in values)


class Output:
    def __init__(self, o):
        self.slot, self.connector, self.model = o["slot"], o["connector"], o["model"]
        self.channels, self.choose = o["channels"], o.get("choose", 255)
        self.width, self.height = o["width"], o["height"]
        pos, crop = o.get("pos", {}), o.get("crop", {})
        self.px, self.py = pos.get("x", 0), pos.get("y", 0)
        self.cx, self.cy = crop.get("x", 0), crop.get("y", 0)
        self.cw, self.ch = crop.get("width", 0), crop.get("height", 0)
        self.feather = [{"enable": 0, "gamma": 220, "width": 0} for _ in range(4)]
        for f in o.get("feather", []):
            s = f["type"]
            w = f.get("width", 0)
            w = min(w, self.height // 2 if s < 2 else self.width // 2)
            self.feather[s] = {"enable": f.get("enable", 0), "gamma": f.get("gamma", 220), "width": w}

    def channel(self, k):
        if self.channels == 4:
            return k
        if self.channels == 2:
            if self.choose in (0, 1):
                return self.connector % 2 + 2 * k
            return self.connector // 2 * 2 + k
        return self.connector

    def strips(self):
        """Each strip's channel, visible crop and feather widths, left to right."""
        w = self.width // self.channels
        cx, cw = self.cx, self.cw
        left, right = self.feather[2]["width"], self.feather[3]["width"]
        for k in range(self.channels):
            start, end = k * w, (k + 1) * w
            if cx + cw <= start or cx >= end:
                crop_x, crop_w = 0, 0
            elif cx < start < cx + cw <= end:
                crop_x, crop_w = 0, cx + cw - start
            elif cx >= start and cx + cw <= end:
                crop_x, crop_w = cx - start, cw
            elif start <= cx < end < cx + cw:
                crop_x, crop_w = cx - start, end - cx
            else:
                crop_x, crop_w = 0, w
            a, b = start + crop_x, start + crop_x + crop_w
            lw = 0 if cx + left <= a else (cx + left - a if cx + left <= b else crop_w)
            rw = 0 if cx + cw - right >= b else (crop_w if cx + cw - right < a else b - (cx + cw - right))
            yield {"k": k, "channel": self.channel(k), "crop_x": crop_x, "crop_w": crop_w,
                   "widths": [self.feather[0]["width"], self.feather[1]["width"], lw, rw]}

    def block(self, strip, widths=(0, 0, 0, 0), enable=0):
        return struct.pack("<HHBHHHHHHHHB", self.height, self.width // self.channels, 1,
                           strip["crop_x"], self.cy, strip["crop_w"], self.ch, *widths, enable)

    def enables(self):
        return sum(1 << s for s in range(4) if self.feather[s]["enable"] == 1)


def geometry(o):
    writes = []
    strips = list(o.strips())
    for s in strips:
        writes.append((o.slot, FEATHER_ENABLE + 0x1000 * s["channel"], o.block(s)))
    for side in range(4):
        f = o.feather[side]
        full = gamma_map(side, f["width"], f["gamma"]) if f["width"] else []
        offset = 0  # where the left or right band goes on in the next strip
        for s in strips:
            writes.append((o.slot, FEATHER_ENABLE + 0x1000 * s["channel"],
                           o.block(s, s["widths"], o.enables())))
            n = s["widths"][side]
            if n == 0:
                continue
            part = full[offset:offset + n] if side >= 2 else full[:n]
            if side >= 2:
                offset += n
            if o.model in TARN_MODELS:
                addr = FEATHER_ALPHA_TARN + 0x10000 * side + 0x40000 * s["channel"]
            else:
                addr = FEATHER_ALPHA + 0x1000 * side + 0x4000 * s["channel"]
            writes.append((o.slot, addr, u16s(part)))
    return writes


def aoi_reset(o):
    parts = o.channels
    w = o.width // parts
    return [(o.slot, FEATHER_ENABLE + 0x1000 * o.channel(i),
             struct.pack("<HHBHHHHHHHHB", o.height, w, 0, 0, 0, w, o.height, 0, 0, 0, 0, 0))
            for i in range(parts)]


def mix(outputs, m, pgm):
    first = outputs[0]
    t = m if pgm == 0 else int(128.0 - m)
    effect = struct.pack("<BBBHHHHHHHHB", 1, 0, t, 0, first.width + MIX_MARGIN[outputs[-1].channels],
                         0, first.height + 8, 0, 0, 0, 0, 0)
    writes = []
    for slot in sorted({o.slot for o in outputs}):
        used = [0, 0, 0, 0]
        for o in outputs:
            if o.slot == slot:
                used[o.connector] = 1
        writes.append((slot, PVW2PGM_CARD, effect + bytes(used)))
    return writes


def fibre(outputs, screen):
    """Each output's parameter block on its fibre card, then the mode blocks."""
    writes = []
    fibres = [o for o in outputs if o["model"] in FIBRE_MODELS]
    seen = {}
    for o in fibres:
        slot, c, t = o["slot"], o["connector"], o["timing"]
        h, v = t["horizontal"], t["vertical"]
        w, hgt = o["width"], o["height"]
        n = sum(1 for f in fibres if f["slot"] == slot)
        k = seen.get(slot, 0)
        seen[slot] = k + 1
        pos, crop = o.get("pos", {}), o.get("crop", {})
        dx, dy = max(0, pos.get("x", 0) - screen["x"]), max(0, pos.get("y", 0) - screen["y"])
        cx, cy = crop.get("x", 0), crop.get("y", 0)
        model = 0x774C if o["model"] == 0x774D else o["model"]
        block = struct.pack(
            "<HHBBHHHHHHHHHHHHHHHHBHBHHHHHHHHBBH", model, 0, 1, 0, w, hgt, screen["rate"] & 0xFFFF,
            4, 1, 0, 0, n << 8 | k, dx, (pos.get("width", w) + dx) & 0xFFFF, dy,
            (pos.get("height", hgt) + dy) & 0xFFFF, cx, cx + crop.get("width", 0), cy,
            cy + crop.get("height", 0), 0, 0, 0x12 if screen["channels"] == 4 else 0x11,
            h["totalTime"], h["sync"], h["frontPorch"], h["totalTime"] - h["sync"] - h["frontPorch"] - w,
            v["totalTime"], v["sync"], v["frontPorch"], v["totalTime"] - v["sync"] - v["frontPorch"] - hgt,
            0, 0, 1)
        channel = c - 2 if o["model"] in FIBRE_MODE_MODELS and c >= 2 else c
        writes.append((slot, FIBRE_PARAM + channel, block))
    for o in fibres:
        if o["model"] not in FIBRE_MODE_MODELS:
            continue
        if screen["channels"] == 4:
            mode, hdmi, dp = (1, 4, 0), o["width"], o["width"]
        else:
            (hdmi, dp), mode = o["paths"], (0, 2, 2)
        writes.append((o["slot"], FIBRE_MODE, struct.pack("<BBBHHHH", *mode, hdmi, dp, hdmi, dp)))
    return writes


def mvr_shrink(width, height, base):
    return struct.pack("<IIIIHHHHHHHHBHIBBB", 0x10000, 0x10000, 0, 0, width, height, width, height,
                       0, 0, width, height, 0, 1920, base, 0, 0, 0)


def mvr_zoom(base, priority):
    return struct.pack("<IIIIHHHHHHHHIIBBBBHHHHIIHHHHIIIIIBB", 0x10000, 0x10000, 0, 0, 1920, 1080, 1920,
                       1080, 4, 4, 1920, 0, base, 0, 0, 1, 128, priority, 0, 0, 1920, 1080,
                       0, 0, 4, 4, 1924, 1084, 0, 0, 0, 0, 0, 1, 1)


def mvr_scalers(slot, online):
    shrink = lambda s, b: (slot, SHRINK + s, b)
    zoom = lambda s, z, b: (slot, ZOOM + s * 16 + z, b)
    bank = MVR_SECOND_BANK
    writes = [shrink(0, mvr_shrink(1920, 2160, MVR_CANVAS)), shrink(bank, mvr_shrink(1920, 2160, MVR_CANVAS))]
    for k, card in enumerate(online, 1):
        if card:
            picture = mvr_shrink(1920, 1080, MVR_CANVAS + k * MVR_PICTURE_STEP)
            writes += [shrink(k, picture), shrink(k + bank, picture)]
    # Zoom 1 of scaler 0 reads the canvas's lower half.
    writes += [zoom(0, 0, mvr_zoom(MVR_CANVAS, 7)), zoom(0, 1, mvr_zoom(MVR_CANVAS_LOWER, 7)),
               zoom(bank, 2, mvr_zoom(MVR_CANVAS, 7))]
    for k, card in enumerate(online, 1):
        if card:
            picture = mvr_zoom(MVR_CANVAS + k * MVR_PICTURE_STEP, 7 - k)
            writes += [zoom(k, 0, picture), zoom(k + bank, 1, picture)]
        else:
            writes += [shrink(k, bytes(42)), shrink(k + bank, bytes(42)), zoom(k, 0, bytes(90)),
                       zoom(k + bank, 1, bytes(90))]
    return writes


def mvr_scalers_off(slot, n):
    zero = lambda s, z: (slot, ZOOM + s * 16 + z, bytes(90))
    writes = [(slot, SHRINK + s, bytes(42)) for s in range(16)]
    writes += [zero(k, 0) for k in range(n + 1)] + [zero(0, 1)]
    writes += [zero(k + MVR_SECOND_BANK, 1) for k in range(1, n + 1)] + [zero(MVR_SECOND_BANK, 2)]
    return writes


def mvr_plain(slot, bg_channel):
    blend = lambda ch, b: (slot, PVW2PGM + ch, struct.pack("<BBBHHHHHHHHB", 1, 0, 0x80 if b else 0, 0, 1928,
                                                            0, 1088, 0, 0, 0, 0, 0))
    return ([(slot, BG_COLOR + ch, bytes(4)) for ch in (bg_channel, 5, 6)] +
            [blend(0, 1), blend(1, 0), blend(2, 1), (slot, BLENDER_MODE + 1, b"\0")])


def expected(steps):
    writes = []
    for step in steps:
        name, args = step[0], step[1:]
        if name == "geometry":
            writes += geometry(Output(args[0]))
        elif name == "aoi_reset":
            writes += aoi_reset(Output(args[0]))
        elif name == "ftb":
            writes += [(o["slot"], SCREEN_FTB + o["connector"], bytes([args[2], args[1]])) for o in args[0]]
        elif name == "blend":
            writes += [(o["slot"], BLEND_OUT_CH + o["connector"], bytes([args[1]])) for o in args[0]]
        elif name == "mix":
            writes += mix([Output(o) for o in args[0]], args[1], args[2])
        elif name == "freeze":
            writes += [(args[0], FREEZE_A, bytes([args[1]])), (args[0], FREEZE_B, bytes([args[2]]))]
        elif name == "copy_regs":
            writes += [(args[0], COPY_A, bytes([args[1]])), (args[0], COPY_B, bytes([args[1]]))]
        elif name == "novs_off":
            o = args[0]
            reset = NOVS_RESET + o["connector"]
            writes += [(o["slot"], NOVS_MASK, bytes([args[1]])), (o["slot"], reset, b"\0"),
                       (o["slot"], reset, b"\1")]
        elif name == "fibre":
            writes += fibre(args[0], args[1])
        elif name == "mvr_scalers":
            writes += mvr_scalers(args[0], args[1])
        elif name == "mvr_scalers_off":
            writes += mvr_scalers_off(args[0], args[1])
        elif name == "mvr_plain":
            writes += mvr_plain(args[0], args[1])
        elif name == "write":
            writes.append((args[0], int(args[1], 0) if isinstance(args[1], str) else args[1],
                           bytes.fromhex(args[2])))
        else:
            raise SystemExit("unknown step " + name)
    return [(slot, addr, data.hex()) for slot, addr, data in writes]


def read_writes(path):
    entries = []
    for line in open(path):
        f = line.split()
        if f == ["update"]:
            entries.append(None)
        elif len(f) in (2, 3):
            entries.append((int(f[0]), int(f[1], 16), f[2].lower() if len(f) == 3 else ""))
    return entries


def show(w):
    return "%d %x %s" % (w[0], w[1], w[2] if len(w[2]) <= 64 else w[2][:64] + "...(%d bytes)" % (len(w[2]) // 2))


def updated_after(entries, at):
    return any(e is None for e in entries[at + 1:])


def check_order(entries, want):
    at = -1
    for n, w in enumerate(want):
        hit = next((i for i in range(at + 1, len(entries)) if entries[i] == w), None)
        if hit is None:
            same = [show(e) for e in entries[at + 1:] if e is not None and e[:2] == w[:2]]
            return "expected write %d of %d missing: %s; to that address after the last match: %s" % (
                n + 1, len(want), show(w), "; ".join(same[:3]) or "none")
        at = hit
    if not updated_after(entries, at):
        return "no global update after the last expected write"
    return ""


def check_only(entries, want):
    got = [e for e in entries if e is not None]
    for n, (g, w) in enumerate(zip(got, want)):
        if g != w:
            return "write %d is %s, expected %s" % (n + 1, show(g), show(w))
    if len(got) != len(want):
        extra = got[len(want):] or want[len(got):]
        return "%d writes, expected %d; %s: %s" % (
            len(got), len(want), "more" if len(got) > len(want) else "missing",
            "; ".join(show(e) for e in extra[:3]))
    last = max((i for i, e in enumerate(entries) if e is not None), default=-1)
    if not updated_after(entries, last):
        return "no global update after the last write"
    return ""


def main(argv):
    if argv[1] == "expect":
        for w in expected(json.loads(argv[2])):
            print(show(w) if len(argv) > 3 else "%d %x %s" % w)
        return 0
    entries = read_writes(argv[2])
    if argv[1] == "count":
        slot, addr = int(argv[3]), int(argv[4], 16)
        print(sum(1 for e in entries if e is not None and e[:2] == (slot, addr)))
        return 0
    want = expected(json.loads(argv[3]))
    problem = (check_order if argv[1] == "order" else check_only)(entries, want)
    print(problem)
    return 1 if problem else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
