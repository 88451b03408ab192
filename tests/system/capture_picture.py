#!/usr/bin/env python3
"""The picture a program-output capture must give, from the test's own layout and the
virtual chassis's channel pattern, and its comparison with a captured file.

  capture_picture.py size LAYOUT           the expected file's size in bytes
  capture_picture.py compare LAYOUT FILE   "" when FILE is the picture, else what differs
                                           first (size, or pixel x, y with both bytes)
  capture_picture.py start LAYOUT FILE     the same for a capture cut short: FILE must be
                                           whole lines, the picture's first ones

LAYOUT is JSON: "zoom", the mosaic "window" {"x", "y", "width", "height"} (its x and y are
the screen origin) and "outputs", each {"slot", "channel" (the card's capture channel),
"x", "y", "width", "height"}: single-link outputs, uncropped.

The chassis (docs/vchassis.md, "Program-output capture") streams for each band, line by
line and port by port in the screen's order, width / zoom pixels of each port, pixel k
of line l being the channel's pattern at (k x zoom, first line of the band inside the
port + l x zoom). The capture cuts the window into bands at every output's top and bottom
edge, writes the rows above the first edge as background (00 00 00 FF), then (band height /
zoom) lines per band one after another, each starting as background, places a port's
pixels from (its x / zoom), drops what falls outside the line, repeats a port's last pixel
once after it when the zoom does not divide its width, fills the lines the rounding lost,
down to the last edge, with copies of the last one, and the rows below it as background.
"""
import json
import sys

BACKGROUND = b"\x00\x00\x00\xff"


def pixel(slot, channel, x, y):
    """The chassis's pattern: pixel (x, y) of capture channel `channel` of slot `slot`."""
    return bytes([slot << 2 | channel & 3, x & 255, y & 255, (x >> 8 & 15) << 4 | (y >> 8 & 15)])


class Port:
    def __init__(self, o, window, zoom):
        self.slot, self.channel = o["slot"], o["channel"]
        self.left, self.top = o["x"] - window.get("x", 0), o["y"] - window.get("y", 0)
        self.width, self.height = o["width"], o["height"]
        self.count = self.width // zoom  # pixels streamed per line
        self.first = self.left // zoom  # picture column of the first (floor, as signed)
        self.zoom = zoom

    def put(self, line, y, columns):
        """This port's pixels of port line y into the picture line (a bytearray)."""
        lo, hi = max(self.first, 0), min(self.first + self.count, columns)
        if hi > lo:
            m, k0 = hi - lo, lo - self.first
            seg = bytearray(4 * m)
            seg[0::4] = bytes([self.slot << 2 | self.channel & 3]) * m
            seg[1::4] = bytes((k * self.zoom) & 255 for k in range(k0, k0 + m))
            seg[2::4] = bytes([y & 255]) * m
            seg[3::4] = bytes(((k * self.zoom) >> 8 & 15) << 4 | (y >> 8 & 15) for k in range(k0, k0 + m))
            line[lo * 4:hi * 4] = seg
        after = self.first + self.count
        if self.width % self.zoom and self.count and 0 <= after - 1 < columns and after < columns:
            line[after * 4:after * 4 + 4] = line[(after - 1) * 4:after * 4]


def picture(layout):
    zoom, window = layout["zoom"], layout["window"]
    columns, rows = window["width"] // zoom, window["height"] // zoom
    ports = [Port(o, window, zoom) for o in layout["outputs"]]
    edges = sorted({e for p in ports for e in (p.top, p.top + p.height)})
    lines = [BACKGROUND * columns] * (edges[0] // zoom)
    line = bytearray(BACKGROUND * columns)
    for e0, e1 in zip(edges, edges[1:]):
        band = [p for p in ports if p.top <= e0 and e1 <= p.top + p.height]
        line = bytearray(BACKGROUND * columns)
        for n in range(0, (e1 - e0) // zoom):
            for p in band:
                p.put(line, e0 - p.top + n * zoom, columns)
            lines.append(bytes(line))
    covered = min(rows, edges[-1] // zoom)
    lines += [bytes(line)] * (covered - len(lines))
    lines += [BACKGROUND * columns] * (rows - len(lines))
    return b"".join(lines)


def compare(layout, got, start=False):
    want = picture(layout)
    columns = layout["window"]["width"] // layout["zoom"]
    if start:
        line = columns * 4
        problem = "" if len(got) % line == 0 and len(got) <= len(want) else \
            "%d bytes, not whole lines of %d bytes within %d" % (len(got), line, len(want))
        want = want[:len(got)]
    else:
        problem = "" if len(got) == len(want) else "%d bytes, expected %d" % (len(got), len(want))
    for at in range(0, min(len(got), len(want)), 4):
        if got[at:at + 4] != want[at:at + 4]:
            px = at // 4
            where = "pixel (%d, %d): expected %s, got %s" % (
                px % columns, px // columns, want[at:at + 4].hex(" "), got[at:at + 4].hex(" "))
            return "; ".join(filter(None, [problem, "first difference at " + where]))
    return problem


def main(argv):
    layout = json.loads(argv[2])
    if argv[1] == "size":
        print(len(picture(layout)))
        return 0
    with open(argv[3], "rb") as f:
        problem = compare(layout, f.read(), argv[1] == "start")
    print(problem)
    return 1 if problem else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
