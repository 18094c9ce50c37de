#!/usr/bin/env python3
"""same_frame.py A B IMGTOOL: whether two frame files of one frame hold the same image.

PNG: every chunk byte for byte (pixels, gAMA, the text metadata), except the two that say when
and how fast the file was made: tIME and the RenderTime text. EXR: the header byte for byte
except those two (RenderTime, capDate/utcOffset), and the pixels of every channel through
veltra_imgtool's hash. Exits 0 when the same, 1 (with what differs) otherwise."""
import struct
import subprocess
import sys

WHEN = {b"RenderTime", b"capDate", b"utcOffset"}


def png_chunks(path):
    d = open(path, "rb").read()
    if d[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{path}: not a PNG file")
    out, pos, idat = [], 8, b""
    while pos < len(d):
        (n,) = struct.unpack(">I", d[pos:pos + 4])
        kind, data = d[pos + 4:pos + 8], d[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind == b"tIME" or (kind == b"tEXt" and data.split(b"\0")[0] in WHEN):
            continue
        if kind == b"IDAT":  # the split of the data into chunks is the writer's business
            idat += data
            continue
        out.append((kind, data))
    out.append((b"IDAT", idat))
    return out


def exr_header(path):
    d = open(path, "rb").read()
    if d[:4] != b"\x76\x2f\x31\x01":
        sys.exit(f"{path}: not an EXR file")
    pos, attrs = 8, []
    while d[pos] != 0:
        name_end = d.index(b"\0", pos)
        type_end = d.index(b"\0", name_end + 1)
        (size,) = struct.unpack("<i", d[type_end + 1:type_end + 5])
        name = d[pos:name_end]
        value = d[type_end + 5:type_end + 5 + size]
        if name not in WHEN:
            attrs.append((name, d[name_end + 1:type_end], value))
        pos = type_end + 5 + size
    return attrs


def main():
    a, b, imgtool = sys.argv[1:4]
    if a.lower().endswith(".png"):
        ca, cb = png_chunks(a), png_chunks(b)
        if ca != cb:
            kinds = sorted({k.decode() for (k, v) in set(ca) ^ set(cb)})
            print(f"{a} and {b} differ in: {', '.join(kinds)}")
            return 1
        return 0
    ha, hb = exr_header(a), exr_header(b)
    if ha != hb:
        names = sorted({n.decode() for (n, t, v) in set(ha) ^ set(hb)})
        print(f"{a} and {b} differ in the header attributes: {', '.join(names)}")
        return 1
    pa = subprocess.run([imgtool, "hash", a], capture_output=True, text=True, check=True).stdout
    pb = subprocess.run([imgtool, "hash", b], capture_output=True, text=True, check=True).stdout
    if pa != pb:
        print(f"{a} and {b} differ in their pixels")
        return 1
    return 0


sys.exit(main())
