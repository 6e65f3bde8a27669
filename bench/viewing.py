#!/usr/bin/env python3
"""A viewer who jumps while the movie downloads, through the proxy, beside
nginx's mp4 module on the same file at the same rate, in the same run.

Each run takes a movie the proxy has not seen (a hard link of the same file
under a new name) from an origin limited to a broadband line's rate (nginx's
limit_rate under /rated/), and:

  1. reads it from its start through the proxy (a plain GET) for WATCH s;
  2. jumps to each start of JUMPS in turn while the previous reply is still
     being read: "ready" for the jump (seek_ready.py's: reply header, head
     through the mdat header, TAIL bytes of media), then the previous reply is
     closed, as a player drops the old stream once the new one plays, and the
     jump's reply is read for WATCH s;
  3. for every jump, the same seek against nginx's module (/rated-mp4/, same
     file, same rate), timed the same way, one second into the proxy's
     reading of that jump (after its ready, never during it).

The viewer reads at the line's pace (RATE bytes/s) once a reply is ready;
until then as fast as it comes, as a player fills its buffer to start.

After the viewing (every reply closed, no connection left to the origin):
the origin's body bytes for that movie ($body_bytes_sent of its access log
lines) against the distinct bytes of the movie watched: the union, in the
original file, of [0, bytes read) for the plain GET and, for each jump,
[first media byte of its cut, that + media bytes read]. A cut's place in the
original is found from its chunk offset tables (the last chunk of every track
moves by the same amount) and then checked byte for byte against the file.
The ranges the proxy's entry holds at that moment (its .ranges record, or the
.dat size for a prefix) are printed beside, as a cross-check.

Then the whole movie is fetched through the proxy, and every jump is asked
again: its reply must begin with exactly the bytes the viewer read.

usage: viewing.py RUNS PROXY_PORT NGINX_PORT WWW_DIR CACHE_DIR ACCESS_LOG NAME
Run r uses WWW_DIR/NAME-r.mp4 (made by the caller).
"""
import fcntl
import hashlib
import os
import socket
import statistics
import struct
import sys
import termios
import threading
import time

import seek_ready

WATCH = 3.0
RATE = 6 << 20  # the origin's limit_rate: a broadband line
TAIL = 65536
JUMPS = [3600, 1800, 3700, 10]
NGINX_AFTER = 1.0  # seconds into a jump's reading when nginx's module is asked


class Reader:
    """One reply, read on its own thread: as fast as it comes until ready,
    then at RATE, until stop() or the end of the body."""

    def __init__(self, url, pace="after ready", limit=None):
        self.url = url
        self.pace = pace  # "from start", "after ready" or "none"
        self.limit = limit  # body bytes to read at most
        self.buf = bytearray()
        self.body = -1
        self.head_size = -1  # body bytes through the mdat header
        self.status = ""
        self.ready_seconds = None
        self.problem = ""
        self.ended = False
        self.in_flight = 0  # at stop(): bytes sent to the viewer's socket and not read
        self.in_viewer = 0  # of those, the ones in the viewer's receive queue
        self._stop = threading.Event()
        self._ready = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.started = time.perf_counter()
        self._thread.start()
        return self

    def wait_ready(self, timeout=60):
        if not self._ready.wait(timeout):
            raise SystemExit(f"{self.url}: not ready after {timeout} s")
        if self.problem:
            raise SystemExit(f"{self.url}: {self.problem}")
        return self.ready_seconds

    def stop(self):
        self.dropped_at = time.time()
        self._stop.set()
        self._thread.join()
        if self.problem:
            raise SystemExit(f"{self.url}: {self.problem}")

    def join(self):
        self._thread.join()
        if self.problem:
            raise SystemExit(f"{self.url}: {self.problem}")

    def body_bytes(self):
        return bytes(self.buf[self.body:]) if self.body >= 0 else b""

    def _mark_ready(self):
        self.ready_seconds = time.perf_counter() - self.started
        self._ready.set()

    def _look(self):
        if self.body < 0:
            end = seek_ready.header_end(self.buf, len(self.buf))
            if end < 0:
                return
            self.body = end
            self.status = bytes(self.buf[:end]).decode("latin-1").splitlines()[0]
            if self.status.split()[1:2] != ["200"]:
                self.problem = f"status {self.status!r}"
                return
            self._atom = end
        while self.head_size < 0 and len(self.buf) >= self._atom + 16:
            size, kind = struct.unpack_from(">I4s", self.buf, self._atom)
            header = 8
            if size == 1:
                size, header = struct.unpack_from(">Q", self.buf, self._atom + 8)[0], 16
            if kind == b"mdat":
                self.head_size = self._atom + header - self.body
                break
            if size < header:
                self.problem = f"atom {kind!r} of size {size}"
                return
            self._atom += size
        if self.head_size >= 0 and not self._ready.is_set() and \
                len(self.buf) - self.body >= self.head_size + TAIL:
            self._mark_ready()

    def _run(self):
        host, _, rest = self.url[len("http://"):].partition("/")
        name, port = host.split(":")
        paced_since = self.started if self.pace == "from start" else None
        paced_bytes = 0
        try:
            with socket.create_connection((name, int(port))) as sock:
                sock.sendall(f"GET /{rest} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
                sock.settimeout(0.05)
                while not self._stop.is_set():
                    want = 1 << 20
                    if paced_since is not None:
                        # The line's pace: no more than RATE since pacing began.
                        allowed = RATE * (time.perf_counter() - paced_since) - paced_bytes
                        if allowed < 16384:
                            time.sleep(min(0.02, (16384 - allowed) / RATE))
                            continue
                        want = int(min(want, allowed))
                    if self.limit is not None and self.body >= 0:
                        left = self.body + self.limit - len(self.buf)
                        if left <= 0:
                            break
                        want = min(want, left)
                    try:
                        data = sock.recv(want)
                    except socket.timeout:
                        continue
                    if not data:
                        self.ended = True
                        break
                    self.buf += data
                    if paced_since is not None:
                        paced_bytes += len(data)
                    had_ready = self._ready.is_set()
                    self._look()
                    if self.problem:
                        break
                    if not had_ready and self._ready.is_set() and self.pace == "after ready":
                        paced_since, paced_bytes = time.perf_counter(), 0
                if self._stop.is_set():
                    self.in_viewer, self.in_flight = unread(sock, int(port))
        except OSError as error:
            self.problem = f"{error}"
        finally:
            if not self._ready.is_set():
                if not self.problem and not self._stop.is_set():
                    self.problem = f"ended after {len(self.buf)} bytes before ready"
                self._ready.set()


def unread(sock, server_port):
    """What lies between the server and the viewer: the viewer's receive
    queue, and that with the server's send queue on this connection."""
    viewer = struct.unpack("i", fcntl.ioctl(sock, termios.FIONREAD, b"\0\0\0\0"))[0]
    mine = sock.getsockname()[1]
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            cols = row.split()
            if int(cols[1].split(":")[1], 16) == server_port and int(cols[2].split(":")[1], 16) == mine:
                return viewer, viewer + int(cols[4].split(":")[0], 16)
    return viewer, viewer


# --- the chunk offset tables of a movie head

def atoms(data, start, end):
    while start + 8 <= end:
        size, kind = struct.unpack_from(">I4s", data, start)
        header = 8
        if size == 1:
            size, header = struct.unpack_from(">Q", data, start + 8)[0], 16
        elif size == 0:
            size = end - start
        if size < header:
            raise ValueError(f"atom {kind!r} of size {size}")
        yield kind, start + header, start + size
        start += size


def last_chunk_offsets(head):
    """{track id: offset of its last chunk} from a head holding the moov."""
    result = {}
    for kind, s, e in atoms(head, 0, len(head)):
        if kind != b"moov":
            continue
        for kind, ts, te in atoms(head, s, e):
            if kind != b"trak":
                continue
            track, last = None, None
            stack = [(ts, te)]
            while stack:
                a, b = stack.pop()
                for kind, cs, ce in atoms(head, a, b):
                    if kind == b"tkhd":
                        version = head[cs]
                        track = struct.unpack_from(">I", head, cs + (20 if version == 1 else 12))[0]
                    elif kind in (b"mdia", b"minf", b"stbl"):
                        stack.append((cs, ce))
                    elif kind in (b"stco", b"co64"):
                        count = struct.unpack_from(">I", head, cs + 4)[0]
                        if count:
                            if kind == b"stco":
                                last = struct.unpack_from(">I", head, cs + 8 + 4 * (count - 1))[0]
                            else:
                                last = struct.unpack_from(">Q", head, cs + 8 + 8 * (count - 1))[0]
            if track is not None and last is not None:
                result[track] = last
    return result


def cut_origin(original_last, reply):
    """Where, in the original file, the first media byte of a cut reply came from."""
    head = reply.body_bytes()[:reply.head_size]
    shifts = {original_last[t] - off for t, off in last_chunk_offsets(head).items()}
    if len(shifts) != 1:
        raise SystemExit(f"{reply.url}: the tracks' chunks moved by different amounts {sorted(shifts)}")
    return shifts.pop() + reply.head_size


def union_size(ranges):
    total, end = 0, -1
    for a, b in sorted(ranges):
        if b <= end:
            continue
        total += b - max(a, end)
        end = b
    return total


# --- the origin, seen from outside

def origin_lines(log_path, uri):
    """(method and status, range asked, body bytes sent, end time) of every request the origin logged for uri."""
    lines = []
    with open(log_path, encoding="latin-1") as log:
        for line in log:
            fields = line.rstrip("\n").split("\t")
            if len(fields) >= 5 and fields[1] == uri:
                lines.append((fields[0] + " " + fields[2], fields[4], int(fields[3]), float(fields[6])))
    return lines


def connections_to(port):
    """Established TCP connections with port at either end (IPv4)."""
    count = 0
    with open("/proc/net/tcp") as table:
        next(table)
        for row in table:
            cols = row.split()
            local, remote, state = cols[1], cols[2], cols[3]
            if state == "01" and (int(local.split(":")[1], 16) == port or int(remote.split(":")[1], 16) == port):
                count += 1
    return count


def settle(port, log_path, uri):
    """Waits until nothing talks to the origin and its log has the last line."""
    deadline = time.monotonic() + 20
    while connections_to(port) and time.monotonic() < deadline:
        time.sleep(0.05)
    left = connections_to(port)
    time.sleep(0.3)  # nginx logs as it closes
    return origin_lines(log_path, uri), left


def held_ranges(cache_dir, target):
    """The ranges the proxy's entry holds: its .ranges record, else a prefix of the .dat's size."""
    name = hashlib.md5(target.encode()).hexdigest()
    record = os.path.join(cache_dir, name + ".ranges")
    if os.path.exists(record):
        runs = []
        for line in open(record):
            parts = line.split()
            if len(parts) == 2 and parts[0].isdigit() and parts[1].isdigit():
                runs.append((int(parts[0]), int(parts[1])))
        return runs, "record"
    dat = os.path.join(cache_dir, name + ".dat")
    if os.path.exists(dat):
        return [(0, os.path.getsize(dat))], "prefix"
    return [], "none"


def fmt_ranges(runs):
    return " ".join(f"[{a / 1e6:.1f},{b / 1e6:.1f})" for a, b in runs) + " MB"


def main():
    runs, proxy_port, nginx_port = (int(a) for a in sys.argv[1:4])
    www, cache_dir, access_log, name = sys.argv[4:8]
    proxy = f"http://127.0.0.1:{proxy_port}/127.0.0.1:{nginx_port}/rated/"
    module = f"http://127.0.0.1:{nginx_port}/rated-mp4/"
    labels = [f"?start={s}" for s in JUMPS]
    ready = {(j, who): [] for j in range(len(JUMPS)) for who in ("proxy", "nginx")}
    ratios = {j: [] for j in range(len(JUMPS))}
    waste, whole_ratio = [], []
    original = None

    for r in range(runs):
        movie = f"{name}-{r}.mp4"
        path = os.path.join(www, movie)
        if original is None:
            original = open(path, "rb").read()
            head_end = next(e for k, s, e in atoms(original, 0, len(original)) if k == b"moov")
            original_last = last_chunk_offsets(original[:head_end])
        uri = f"/rated/{movie}"

        # 1. from the start, at the line's pace
        first = previous = Reader(proxy + movie, pace="from start").start()
        time.sleep(WATCH)
        replies = []
        for j, start in enumerate(JUMPS):
            # 2. the jump while the previous reply is still read
            jump = Reader(proxy + movie + f"?start={start}").start()
            ready[j, "proxy"].append(jump.wait_ready())
            previous.stop()
            replies.append(jump)
            # 4. the same seek against nginx's module, not during the proxy's jump
            time.sleep(NGINX_AFTER)
            peer = Reader(module + movie + f"?start={start}").start()
            ready[j, "nginx"].append(peer.wait_ready())
            peer.stop()
            ratios[j].append(ready[j, "proxy"][-1] / ready[j, "nginx"][-1])
            rest = WATCH - (time.perf_counter() - jump.started - jump.ready_seconds)
            if rest > 0:
                time.sleep(rest)
            previous = jump
        previous.stop()

        # 5. the origin's bytes against the distinct bytes watched
        lines, left = settle(nginx_port, access_log, uri)
        sent = sum(line[2] for line in lines)
        watched = [(0, len(first.body_bytes()))]
        if first.body_bytes() != original[:len(first.body_bytes())]:
            raise SystemExit(f"run {r}: the plain reply is not the movie's first bytes")
        for reply in replies:
            media = reply.body_bytes()[reply.head_size:]
            at = cut_origin(original_last, reply)
            if original[at:at + len(media)] != media:
                raise SystemExit(f"{reply.url}: its media are not the original's bytes from {at}")
            watched.append((at, at + len(media)))
        distinct = union_size(watched)
        held, how = held_ranges(cache_dir, f"127.0.0.1:{nginx_port}{uri}")
        waste.append(sent / distinct)
        in_flight = first.in_flight + sum(reply.in_flight for reply in replies)
        in_viewer = first.in_viewer + sum(reply.in_viewer for reply in replies)

        # the check: each jump's reply is the whole cached movie's
        whole = Reader(proxy + movie, pace="none").start()
        whole.join()
        if whole.body_bytes() != original:
            raise SystemExit(f"run {r}: the whole movie through the proxy is not the file")
        whole_lines, _ = settle(nginx_port, access_log, uri)
        whole_sent = sum(line[2] for line in whole_lines)
        whole_ratio.append(whole_sent / len(original))
        for j, reply in enumerate(replies):
            read = reply.body_bytes()
            again = Reader(proxy + movie + f"?start={JUMPS[j]}", pace="none", limit=len(read)).start()
            again.join()
            if again.body_bytes() != read:
                raise SystemExit(f"run {r}: {labels[j]} differs from the same seek of the whole cached movie")

        print(f"--- run {r + 1} ({movie}, {len(original)} bytes)")
        for j in range(len(JUMPS)):
            p, n = ready[j, "proxy"][-1], ready[j, "nginx"][-1]
            print(f"  jump {j + 1} {labels[j]}: the proxy {p * 1000:.1f} ms, nginx mp4 module {n * 1000:.1f} ms,"
                  f" ratio {p / n:.2f}")
        print(f"  watched: {fmt_ranges(sorted(watched))}, distinct {distinct} bytes")
        print(f"  the entry held after the viewing ({how}): {fmt_ranges(held)}, {union_size(held)} bytes;"
              f" {union_size(held) - distinct} bytes held and not watched, of which {in_flight} lay between"
              f" the proxy and the viewer when the viewer dropped its replies ({in_viewer} in the viewer's"
              f" receive queues)")
        print(f"  origin: {len(lines)} requests, {sent} body bytes = {sent / distinct:.3f} x distinct watched"
              f"{f', {left} connections still open' if left else ''}")
        drops = [first.dropped_at] + [reply.dropped_at for reply in replies]
        for status, asked, b, ended in lines:
            # How long the origin went on sending after the viewer dropped the reply it fed.
            after = [ended - d for d in drops if 0 <= ended - d < 10]
            lag = f", ended {min(after) * 1000:.0f} ms after a drop" if after and b else ""
            print(f"    {status} {asked or 'no range'}: {b} bytes{lag}")
        print(f"  the whole movie after it: origin {whole_sent} bytes in all = {whole_sent / len(original):.3f} x"
              f" the file; every jump's reply byte-identical to the same seek of the whole cached movie")

    print(f"=== median of {runs} runs, a new movie each (origin at {RATE >> 20} MiB/s, {WATCH:.0f} s read per reply)")
    for j in range(len(JUMPS)):
        p, n = statistics.median(ready[j, "proxy"]), statistics.median(ready[j, "nginx"])
        worst = max(ratios[j])
        print(f"jump {j + 1} {labels[j]}: the proxy {p * 1000:.1f} ms, nginx mp4 module {n * 1000:.1f} ms,"
              f" ratio (median of runs) {statistics.median(ratios[j]):.2f}, worst run {worst:.2f}")
    print(f"origin bytes / distinct bytes watched: median {statistics.median(waste):.3f},"
          f" runs {', '.join(f'{w:.3f}' for w in waste)}")
    print(f"origin bytes / file once the whole movie was fetched: median {statistics.median(whole_ratio):.3f}")
    late = sum(1 for j in range(len(JUMPS)) for x in ratios[j] if x > 1)
    print(f"jumps ready later than nginx's module: {late} of {runs * len(JUMPS)}")


if __name__ == "__main__":
    main()
