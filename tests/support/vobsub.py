#!/usr/bin/env python3
"""Writes a VobSub pair (BASE.idx and BASE.sub): a DVD bitmap subtitle
stream that ffmpeg reads and copies into an MP4, as rips of DVDs carry.

usage: vobsub.py BASE SECONDS...

Each subtitle, shown at one of the times for about half a second, is a
small box of one colour: a subpicture unit (its run-length lines, then its
display control sequences) in a private stream 1 packet of an MPEG program
stream, one 2048-byte pack each, as on a DVD.
"""
import struct
import sys

WIDTH, HEIGHT = 4, 2


def subpicture():
    """One subpicture unit: every line filled with colour 1, shown at once,
    hidden 40 ticks (of 1024/90000 s) later."""
    fill = b"\x00\x01"  # a run to the line's end, colour 1
    top, bottom = fill * ((HEIGHT + 1) // 2), fill * (HEIGHT // 2)
    pixels = top + bottom
    first = 4 + len(pixels)
    x1, y1 = 10, 10
    x2, y2 = x1 + WIDTH - 1, y1 + HEIGHT - 1
    commands = (b"\x01"  # start display
                + b"\x03\x32\x10"  # palette entries
                + b"\x04\xff\xf0"  # contrast
                + bytes([0x05, x1 >> 4, (x1 & 15) << 4 | x2 >> 8, x2 & 255, y1 >> 4, (y1 & 15) << 4 | y2 >> 8, y2 & 255])
                + struct.pack(">BHH", 0x06, 4, 4 + len(top))  # where the two fields' lines start
                + b"\xff")
    second = first + 4 + len(commands)
    body = pixels + struct.pack(">HH", 0, second) + commands + struct.pack(">HH", 40, second) + b"\x02\xff"
    return struct.pack(">HH", 4 + len(body), first) + body


def pack(ticks, payload):
    """A program stream pack holding one private stream 1 packet (substream
    0x20, the first subtitle stream) with its presentation time, padded to 2048 bytes."""
    scr = ticks
    header = b"\x00\x00\x01\xba" + bytes([
        0x44 | (scr >> 27) & 0x38 | (scr >> 28) & 3, (scr >> 20) & 255, (scr >> 12) & 0xf8 | 4 | (scr >> 13) & 3,
        (scr >> 5) & 255, (scr << 3) & 0xf8 | 4, 1, 0x89, 0xc3, 0xf8])
    pts = bytes([0x21 | (ticks >> 29) & 0x0e, (ticks >> 22) & 255, (ticks >> 14) & 0xfe | 1, (ticks >> 7) & 255,
                 (ticks << 1) & 0xfe | 1])
    data = b"\x81\x80\x05" + pts + b"\x20" + payload
    out = header + b"\x00\x00\x01\xbd" + struct.pack(">H", len(data)) + data
    return out + b"\x00" * (-len(out) % 2048)


def main():
    base, times = sys.argv[1], [float(t) for t in sys.argv[2:]]
    sub = b""
    index = "# VobSub index file, v7\nsize: 64x64\npalette: " + ", ".join(["000000", "ffffff"] + ["808080"] * 14) + "\n\n"
    index += "id: en, index: 0\n"
    for t in times:
        ms = int(round(t * 1000))
        index += "timestamp: %02d:%02d:%02d:%03d, filepos: %09x\n" % (
            ms // 3600000, ms // 60000 % 60, ms // 1000 % 60, ms % 1000, len(sub))
        sub += pack(int(t * 90000), subpicture())
    with open(base + ".sub", "wb") as out:
        out.write(sub)
    with open(base + ".idx", "w") as out:
        out.write(index)


if __name__ == "__main__":
    main()
