#!/usr/bin/env python3
"""Gives a movie's first track of a handler type the sync-sample table
listed, as writers whose tables lie do: old phones list every Nth picture
whatever the encoder made of it, some writers list only the first sample
of a sound track.

usage: mp4_sync_table.py IN OUT HANDLER NUMBER...

HANDLER: vide, soun, ...; NUMBER: 1-based sample numbers. That track's
stss is replaced (or added after its stsz); the containers around it grow
or shrink, and when the moov comes before the mdat every chunk offset
moves to match.
"""
import struct
import sys

from mp4_widen import CONTAINERS, atoms


def rebuilt(data, start, end, table, state):
    """The atoms of data[start:end] with the first track of the handler's
    stss replaced by table; state tracks whether we are in that track."""
    out = b""
    for at, size, kind, header in atoms(data, start, end):
        if kind == b"trak":
            hdlr = data.find(b"hdlr", at, at + size)
            state["in"] = not state["done"] and hdlr > 0 and data[hdlr + 12:hdlr + 16] == state["handler"]
        if kind in CONTAINERS:
            body = rebuilt(data, at + header, at + size, table, state)
            out += struct.pack(">I4s", len(body) + 8, kind) + body
            if kind == b"stbl" and state["in"]:
                state["done"] = True
            continue
        if kind == b"stss" and state["in"]:
            continue  # written after the stsz
        out += data[at:at + size]
        if kind == b"stsz" and state["in"]:
            out += table
    return out


def shifted(data, shift):
    """The moov's chunk offsets moved by shift."""
    out = bytearray(data)
    def walk(start, end):
        for at, size, kind, header in atoms(out, start, end):
            if kind in CONTAINERS:
                walk(at + header, at + size)
            elif kind in (b"stco", b"co64"):
                count = struct.unpack_from(">I", out, at + 12)[0]
                form = ">%d%s" % (count, "I" if kind == b"stco" else "Q")
                offsets = struct.unpack_from(form, out, at + 16)
                struct.pack_into(form, out, at + 16, *(o + shift for o in offsets))
    walk(0, len(out))
    return bytes(out)


def main():
    source, target, handler = sys.argv[1], sys.argv[2], sys.argv[3].encode()
    numbers = [int(n) for n in sys.argv[4:]]
    data = open(source, "rb").read()
    table = struct.pack(">I4sII", 16 + 4 * len(numbers), b"stss", 0, len(numbers))
    table += struct.pack(">%dI" % len(numbers), *numbers)
    parts = list(atoms(data, 0, len(data)))
    kinds = [p[2] for p in parts]
    moov, mdat = parts[kinds.index(b"moov")], parts[kinds.index(b"mdat")]
    state = {"video": False, "done": False, "handler": handler}
    new_moov = rebuilt(data, moov[0], moov[0] + moov[1], table, state)
    assert state["done"], "no track of that handler"
    if moov[0] < mdat[0]:
        new_moov = shifted(new_moov, len(new_moov) - moov[1])
    with open(target, "wb") as out:
        out.write(data[:moov[0]] + new_moov + data[moov[0] + moov[1]:])


if __name__ == "__main__":
    main()
