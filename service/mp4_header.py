#!/usr/bin/env python3
"""Prints or writes an MP4's companion ".header": its bytes from the start up
to and including the header of its top-level mdat atom.

The client's proxy fetches "<movie>.mp4.header" to plan a seek before it has
the movie itself, so the companion must match the movie byte for byte.

    mp4_header.py MOVIE [OUT]   (without OUT: prints the companion's length)
"""
import struct
import sys


def mdat_header_end(path):
    """Offset just past the mdat atom's header (8 bytes, 16 with a 64-bit size)."""
    with open(path, "rb") as f:
        f.seek(0, 2)
        size = f.tell()
        offset = 0
        while offset + 8 <= size:
            f.seek(offset)
            length, kind = struct.unpack(">I4s", f.read(8))
            header = 8
            if length == 1:  # the real size follows as 64 bits
                (length,) = struct.unpack(">Q", f.read(8))
                header = 16
            elif length == 0:  # runs to the end of the file
                length = size - offset
            if kind == b"mdat":
                return offset + header
            if length < header:
                break  # garbage: stop rather than loop
            offset += length
    raise ValueError(f"{path}: no top-level mdat atom")


def write_header(movie, out):
    end = mdat_header_end(movie)
    with open(movie, "rb") as f:
        data = f.read(end)
    with open(out, "wb") as f:
        f.write(data)
    return end


if __name__ == "__main__":
    if len(sys.argv) not in (2, 3):
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    if len(sys.argv) == 3:
        print(write_header(sys.argv[1], sys.argv[2]))
    else:
        print(mdat_header_end(sys.argv[1]))
