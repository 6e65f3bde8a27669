#!/usr/bin/env python3
"""Rewrites a moov-first movie the way a writer does for media past 4 GiB:
64-bit chunk offsets (co64 instead of stco) and a 64-bit mdat size.

usage: mp4_widen.py IN OUT [GAP]

With GAP, the mdat's payload starts with GAP zero bytes, left as a hole of a
sparse file, so the media lie GAP bytes further on (a movie over 4 GiB that
takes almost no disk). Every chunk offset is moved to match.
"""
import struct
import sys

CONTAINERS = {b"moov", b"trak", b"mdia", b"minf", b"stbl"}


def atoms(data, start, end):
    at = start
    while at + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, at)
        header = 8
        if size == 1:
            size = struct.unpack_from(">Q", data, at + 8)[0]
            header = 16
        elif size == 0:
            size = end - at
        yield at, size, kind, header
        at += size


def widened(data, start, end, shift):
    """The atoms in data[start:end] with every stco turned into a co64 and
    every offset moved by shift."""
    out = b""
    for at, size, kind, header in atoms(data, start, end):
        if kind in CONTAINERS:
            body = widened(data, at + header, at + size, shift)
            out += struct.pack(">I4s", len(body) + 8, kind) + body
        elif kind in (b"stco", b"co64"):
            count = struct.unpack_from(">I", data, at + 12)[0]
            width = 4 if kind == b"stco" else 8
            offsets = struct.unpack_from(">%d%s" % (count, "I" if width == 4 else "Q"), data, at + 16)
            body = data[at + 8:at + 16] + struct.pack(">%dQ" % count, *(o + shift for o in offsets))
            out += struct.pack(">I4s", len(body) + 8, b"co64") + body
        else:
            out += data[at:at + size]
    return out


def growth(data, start, end):
    grown = 0
    for at, size, kind, header in atoms(data, start, end):
        if kind in CONTAINERS:
            grown += growth(data, at + header, at + size)
        elif kind == b"stco":
            grown += 4 * struct.unpack_from(">I", data, at + 12)[0]
    return grown


def main():
    source, target = sys.argv[1], sys.argv[2]
    gap = int(sys.argv[3]) if len(sys.argv) > 3 else 0
    data = open(source, "rb").read()
    parts = list(atoms(data, 0, len(data)))
    kinds = [p[2] for p in parts]
    moov = parts[kinds.index(b"moov")]
    mdat = parts[kinds.index(b"mdat")]
    assert moov[0] < mdat[0], "the moov must come first"
    # Everything before the mdat keeps its place but the moov, which grows;
    # the mdat header becomes 16 bytes.
    shift = growth(data, moov[0] + 8, moov[0] + moov[1]) + (16 - mdat[3]) + gap
    new_moov = widened(data, moov[0], moov[0] + moov[1], shift)
    head = data[:moov[0]] + new_moov + data[moov[0] + moov[1]:mdat[0]]
    payload = data[mdat[0] + mdat[3]:mdat[0] + mdat[1]]
    with open(target, "wb") as out:
        out.write(head + struct.pack(">I4sQ", 1, b"mdat", 16 + gap + len(payload)))
        out.seek(gap, 1)
        out.write(payload)
        out.write(data[mdat[0] + mdat[1]:])


if __name__ == "__main__":
    main()
