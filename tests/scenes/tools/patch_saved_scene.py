#!/usr/bin/env python3
"""Writes a copy of a saved scene (.vsb) with some 4-byte chunk values replaced, and its checksum
table made to match again: a well-formed file whose values a test chooses.

usage: patch_saved_scene.py IN OUT PARENT/CHUNK[@OFFSET]=TYPE:VALUE...

  PARENT  id of the chunk that holds the chunk to patch (hex), e.g. 0x62 for the renderer's
          stored settings, 0x33 for an object's data
  CHUNK   id of the chunk to patch (hex); every 4-byte chunk of that id directly inside such a
          parent is patched, and at least one must be. CHUNK@OFFSET patches the 4 bytes at that
          byte offset (decimal) of a longer chunk's payload instead
  TYPE    i (32-bit integer) or f (32-bit float); VALUE a number ("nan" and "inf" for floats)

Chunks: a 16-bit id and a 32-bit length (header included; the top bit marks a chunk of
chunks), little-endian. The renderer's settings chunk (0x62) holds a chunk stream without that
mark. The checksum table (0xF0) lists (offset, length, CRC-32) records of whole chunks.
"""
import struct
import sys
import zlib

CONTAINER = 0x80000000
CHECKSUMS = 0x00F0
RAW_STREAMS = {0x62}  # payloads that are chunk streams without the container mark


def chunks(data, start, end):
    """(id, header offset, payload offset, end, container) of the chunks in data[start:end]."""
    pos = start
    while pos + 6 <= end:
        cid, raw = struct.unpack_from("<HI", data, pos)
        length = raw & ~CONTAINER
        if length < 6 or pos + length > end:
            raise SystemExit("damaged chunk %#x at offset %d" % (cid, pos))
        yield cid, pos, pos + 6, pos + length, bool(raw & CONTAINER)
        pos += length


def walk(data, start, end, parent, visit):
    for cid, at, payload, stop, container in chunks(data, start, end):
        visit(parent, cid, at, payload, stop)
        if container or cid in RAW_STREAMS:
            walk(data, payload, stop, cid, visit)


def main(argv):
    if len(argv) < 4:
        raise SystemExit(__doc__)
    data = bytearray(open(argv[1], "rb").read())
    for change in argv[3:]:
        where, value = change.split("=", 1)
        where, _, offset = where.partition("@")
        offset = int(offset) if offset else None
        parent, cid = (int(x, 16) for x in where.split("/"))
        kind, number = value.split(":", 1)
        packed = struct.pack("<i", int(number)) if kind == "i" else struct.pack("<f", float(number))
        found = []

        def patch(p, c, at, payload, stop):
            if p != parent or c != cid:
                return
            if offset is None and stop - payload == 4:
                data[payload:stop] = packed
                found.append(at)
            elif offset is not None and payload + offset + 4 <= stop:
                data[payload + offset:payload + offset + 4] = packed
                found.append(at)

        walk(data, 0, len(data), None, patch)
        if not found:
            raise SystemExit("no %s chunk %#x inside a chunk %#x" %
                             ("4-byte" if offset is None else "long enough", cid, parent))

    tables = []
    walk(data, 0, len(data), None, lambda p, c, at, payload, stop: tables.append((payload, stop)) if c == CHECKSUMS else None)
    for payload, stop in tables:
        for rec in range(payload, stop, 12):
            offset, length, _ = struct.unpack_from("<III", data, rec)
            struct.pack_into("<I", data, rec + 8, zlib.crc32(bytes(data[offset:offset + length])) & 0xFFFFFFFF)
    open(argv[2], "wb").write(bytes(data))


if __name__ == "__main__":
    main(sys.argv)
