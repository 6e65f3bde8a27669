#!/usr/bin/env python3
"""Times MP4 seek replies until a player could start: the reply header, the
movie head through the mdat atom header, and TAIL bytes of media after it.

usage: seek_ready.py ROUNDS WARMUP TAIL NAME=URL [NAME=URL ...]

Each server's ready time is set against the second's.

The servers are asked in turn within each round, so both see the same machine
load; one process does every request, so no process start is timed.
"""
import socket
import statistics
import struct
import sys
import time
from urllib.parse import urlsplit

CHUNK = 1 << 20
# Each request starts on an idle server: the previous reply's sender has
# noticed the closed connection by then.
GAP_SECONDS = 0.1


class Reply:
    def __init__(self):
        self.header_seconds = 0.0
        self.ready_seconds = 0.0
        self.status = ""
        self.head_size = 0  # body bytes through the mdat header
        self.media_size = 0  # body bytes after the mdat header
        self.problem = ""


def header_end(buf, got):
    """End of the header block: the first blank line, CR LF or LF alone."""
    view = bytes(buf[:min(got, 65536)])
    ends = [i + n for i, n in ((view.find(b"\r\n\r\n"), 4), (view.find(b"\n\n"), 2)) if i >= 0]
    return min(ends) if ends else -1


def fetch(url, tail):
    parts = urlsplit(url)
    target = parts.path + ("?" + parts.query if parts.query else "")
    request = (f"GET {target} HTTP/1.1\r\nHost: {parts.netloc}\r\n"
               "User-Agent: seek_ready\r\nConnection: close\r\n\r\n").encode()
    reply = Reply()
    buf = bytearray(8 << 20)
    got = 0
    body = -1  # offset of the body in buf
    atom = -1  # offset of the next top-level atom in buf
    need = -1  # bytes in buf once ready
    length = None
    start = time.perf_counter()
    sock = socket.create_connection((parts.hostname, parts.port or 80))
    try:
        sock.sendall(request)
        while need < 0 or got < need:
            if got + CHUNK > len(buf):
                buf.extend(bytes(len(buf)))
            with memoryview(buf) as view:
                n = sock.recv_into(view[got:got + CHUNK])
            if n == 0:
                reply.problem = f"connection closed after {got} bytes"
                return reply
            got += n
            if body < 0:
                body = header_end(buf, got)
                if body < 0:
                    continue
                reply.header_seconds = time.perf_counter() - start
                lines = bytes(buf[:body]).decode("latin-1").splitlines()
                reply.status = lines[0]
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    if name.strip().lower() == "content-length":
                        length = int(value.strip())
                atom = body
            # Walk the top-level atoms as far as the bytes have come.
            while need < 0 and got >= atom + 8:
                size, kind = struct.unpack_from(">I4s", buf, atom)
                header = 8
                if size == 1:
                    if got < atom + 16:
                        break
                    size = struct.unpack_from(">Q", buf, atom + 8)[0]
                    header = 16
                if kind == b"mdat":
                    reply.head_size = atom + header - body
                    need = atom + header + tail
                    if length is not None:
                        reply.media_size = length - reply.head_size
                    # The mdat must end where the announced body does.
                    if size != 0 and length is not None and atom - body + size != length:
                        reply.problem = f"mdat ends at {atom - body + size}, Content-Length {length}"
                    break
                if size < header:
                    reply.problem = f"atom {kind!r} of size {size} at {atom - body}"
                    return reply
                atom += size
        reply.ready_seconds = time.perf_counter() - start
    finally:
        sock.close()
    if not reply.status.split()[1:2] == ["200"]:
        reply.problem = f"status {reply.status!r}"
    return reply


def main():
    rounds, warmup, tail = (int(a) for a in sys.argv[1:4])
    servers = [arg.split("=", 1) for arg in sys.argv[4:]]
    replies = {name: [] for name, _ in servers}
    for index in range(warmup + rounds):
        for name, url in servers:
            time.sleep(GAP_SECONDS)
            reply = fetch(url, tail)
            if reply.problem:
                sys.exit(f"{name}: {reply.problem}")
            if index >= warmup:
                replies[name].append(reply)

    def ms(seconds):
        return f"{seconds * 1000:.1f} ms"

    ready = {n: statistics.median(r.ready_seconds for r in replies[n]) for n, _ in servers}
    header = {n: statistics.median(r.header_seconds for r in replies[n]) for n, _ in servers}
    first, second = servers[0][0], servers[1][0]
    print(f"--- ready after a seek (reply header, head through the mdat header, {tail // 1024} KiB of media):"
          f" median of {rounds} interleaved rounds after {warmup} warm-up rounds")
    for name, _ in servers:
        times = [r.ready_seconds for r in replies[name]]
        heads = ", ".join(str(s) for s in sorted({r.head_size for r in replies[name]}))
        media = ", ".join(str(s) for s in sorted({r.media_size for r in replies[name]}))
        print(f"{name}: ready {ms(ready[name])} (min {ms(min(times))}, max {ms(max(times))}),"
              f" head {heads} bytes, media after it {media} bytes")
    print(f"ready ratio ({first} time / {second} time): {ready[first] / ready[second]:.2f}")
    for name, _ in servers[2:]:
        print(f"ready ratio ({name} time / {second} time): {ready[name] / ready[second]:.2f}")
    print(f"cross-check, reply header alone (median, same requests): {first} {ms(header[first])},"
          f" {second} {ms(header[second])}, ratio {header[first] / header[second]:.2f}")


if __name__ == "__main__":
    main()
