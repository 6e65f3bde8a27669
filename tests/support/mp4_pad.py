#!/usr/bin/env python3
"""Puts an atom that players pass over (free, skip, uuid, ...) in front of a
moov-first movie's mdat, as some writers leave room there.

usage: mp4_pad.py IN OUT KIND SIZE

The new atom is SIZE bytes, header included; its payload is left as a hole of
a sparse file, so a padding of hundreds of megabytes takes no disk. Every
chunk offset is moved by SIZE.
"""
import struct
import sys

from mp4_widen import CONTAINERS, atoms


def shifted(data, start, end, shift):
    """data[start:end] with every chunk offset of its atoms moved by shift."""
    out = bytearray(data[start:end])
    for at, size, kind, header in atoms(data, start, end):
        if kind in CONTAINERS:
            out[at - start + header:at - start + size] = shifted(data, at + header, at + size, shift)
        elif kind in (b"stco", b"co64"):
            count = struct.unpack_from(">I", data, at + 12)[0]
            form = ">%d%s" % (count, "I" if kind == b"stco" else "Q")
            offsets = struct.unpack_from(form, data, at + 16)
            struct.pack_into(form, out, at - start + 16, *(o + shift for o in offsets))
    return bytes(out)


def main():
    source, target, kind, size = sys.argv[1], sys.argv[2], sys.argv[3].encode(), int(sys.argv[4])
    assert len(kind) == 4 and 8 <= size < 1 << 32
    data = open(source, "rb").read()
    parts = list(atoms(data, 0, len(data)))
    kinds = [p[2] for p in parts]
    moov, mdat = parts[kinds.index(b"moov")], parts[kinds.index(b"mdat")]
    assert moov[0] < mdat[0], "the moov must come first"
    head = data[:moov[0]] + shifted(data, moov[0], moov[0] + moov[1], size) + data[moov[0] + moov[1]:mdat[0]]
    with open(target, "wb") as out:
        out.write(head + struct.pack(">I4s", size, kind))
        out.seek(size - 8, 1)
        out.write(data[mdat[0]:])


if __name__ == "__main__":
    main()
