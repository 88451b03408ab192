#!/usr/bin/env python3
"""The background and logo traffic in the virtual chassis's record, for bkg_logo_test.sh.

  bkg_logo_records.py words RECORDS SLOT=BASE...
      One word a line for each request to the output cards' background windows, their
      background compositors and their program logo blenders, in order (RECORDS: the
      answer of the chassis's "records" command, Q requests in their DF form):
        S:cell:T           a 64-byte write to cell T of the window (base + T x 64)
        S:start:DATA       the write to the start and completion byte (base + 0xFFF0)
        S:polls:N          N reads of that byte in a row
        S:window:OFFSET    any other request in the window
        S:config:CH:DATA   a background compositor setting of channel CH
        S:logo:CH:DATA     a program logo blender block of channel CH
  bkg_logo_records.py cells RECORDS SLOT BASE BUFFER IMAGE_ADDR IMAGE_W IMAGE_H SCREEN_W
                      SCREEN_H CANVAS_W CANVAS_H
      The cells written to SLOT's window (base BASE), checked field by field against the
      image (at card-memory address IMAGE_ADDR, IMAGE_W x IMAGE_H), stretched over a
      SCREEN_W x SCREEN_H window, and the channel canvas (CANVAS_W x CANVAS_H pixels at
      BUFFER); one problem a line, nothing when every cell is right.
"""
import json
import sys

DONE = 0xFFF0
WINDOW = 0x10000
CONFIG = 0x2001700  # BKG_SCALER_CONFIG, one address per channel
LOGO = (0x7000100, 0xEF070100)  # LOGO_PGM_BLENDER, DF and Q


def records(path):
    with open(path) as f:
        return json.load(f)["records"]


def bases(args):
    return {int(s): int(b, 0) for s, b in (a.split("=") for a in args)}


def words(recs, windows):
    out = []
    for r in recs:
        slot, addr, data = r.get("slot"), r.get("addr", -1), r.get("data", "")
        write = r.get("code") in (1, 3)
        base = windows.get(slot)
        if base is not None and base <= addr < base + WINDOW:
            at = addr - base
            if not write and at == DONE:
                word = "%d:polls:" % slot
                if out and out[-1][0] == word:
                    out[-1][1] += 1
                else:
                    out.append([word, 1])
                continue
            if write and at == DONE:
                out.append(["%d:start:%s" % (slot, data), None])
            elif write and at % 64 == 0 and len(data) == 128:
                out.append(["%d:cell:%d" % (slot, at // 64), None])
            else:
                out.append(["%d:window:%x" % (slot, at), None])
        elif write and CONFIG <= addr < CONFIG + 8:
            out.append(["%d:config:%d:%s" % (slot, addr - CONFIG, data), None])
        elif write and (addr & ~0xFF) in LOGO and addr & 0xFF < 8:
            out.append(["%d:logo:%d:%s" % (slot, addr & 0xFF, data), None])
    for word, n in out:
        print(word + (str(n) if n is not None else ""))


def u(b, at, n):
    return int.from_bytes(b[at:at + n], "little")


def up16(v):
    return (v + 15) // 16 * 16


def nibble(ratio):
    if ratio == 100:
        return 0
    if ratio >= 85:
        return 3
    if ratio >= 80:
        return 5
    if ratio >= 50:
        return 6
    return 7


def cells(recs, slot, base, buf, img_addr, img_w, img_h, scr_w, scr_h, canvas_w, canvas_h):
    got = [bytes.fromhex(r["data"]) for r in recs
           if r.get("slot") == slot and r.get("code") in (1, 3)
           and base <= r.get("addr", -1) < base + DONE and len(r.get("data", "")) == 128]
    if not got:
        print("no cell")
    rd_pitch, wr_pitch = up16(img_w), up16(canvas_w)
    for t, c in enumerate(got):
        def bad(what, value, want=None):
            print("cell %d: %s %s%s" % (t, what, value, "" if want is None else " (want %s)" % want))
        opt = 2 if t == len(got) - 1 else 0x82
        if c[0] != opt:
            bad("opt_code", c[0], opt)
        # The card's step maps the first and last samples onto each other.
        h_step = ((img_w - 1) << 16) // (scr_w - 1)
        v_step = ((img_h - 1) << 16) // (scr_h - 1)
        if u(c, 1, 3) != h_step:
            bad("h_ratio", u(c, 1, 3), h_step)
        if u(c, 4, 3) != v_step:
            bad("v_ratio", u(c, 4, 3), v_step)
        src_w, src_h, dst_w, dst_h = u(c, 13, 2), u(c, 15, 2), u(c, 17, 2), u(c, 19, 2)
        if not (0 < src_w <= 2048 and 0 < src_h <= 2048 and 0 < dst_w and 0 < dst_h):
            bad("sizes", (src_w, src_h, dst_w, dst_h))
            continue
        lut = nibble(int(100.0 * dst_w / src_w)) | nibble(int(100.0 * dst_h / src_h)) << 4
        if c[37] != lut:
            bad("rec_lut", hex(c[37]), hex(lut))
        rd_h, rd_feed, rd_addr = u(c, 21, 2), u(c, 23, 2), u(c, 25, 4)
        if rd_feed != rd_pitch:
            bad("rd_h_feedwith", rd_feed, rd_pitch)
        line, rest = divmod(rd_addr - img_addr - rd_h // 16 * 8, rd_pitch // 16 * 8)
        if rest or not 0 <= line < img_h or rd_h + src_w > img_w + 3:
            bad("image read", "line %d column %d address 0x%x" % (line, rd_h, rd_addr))
        wr_h, wr_feed, wr_addr = u(c, 29, 2), u(c, 31, 2), u(c, 33, 4)
        if wr_feed != wr_pitch:
            bad("wr_h_feedwith", wr_feed, wr_pitch)
        line, rest = divmod(wr_addr - buf - wr_h // 16 * 8, wr_pitch // 16 * 8)
        if rest or not 0 <= line or line + dst_h > canvas_h or wr_h + dst_w > canvas_w:
            bad("canvas write", "line %d column %d address 0x%x (buffer 0x%x)" % (line, wr_h, wr_addr, buf))
        if any(c[38:]):
            bad("spare", c[38:].hex())


def main():
    mode, path = sys.argv[1], sys.argv[2]
    recs = records(path)
    if mode == "words":
        words(recs, bases(sys.argv[3:]))
    elif mode == "cells":
        cells(recs, *(int(a, 0) for a in sys.argv[3:]))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
