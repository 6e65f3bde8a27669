#!/usr/bin/env python3
"""Times MP4 seeks through the proxy at the moments users meet them, beside
nginx's mp4 module on the same file in the same round:

  after download  a seek the moment the movie's download through the proxy
                  has ended (the movie cached just now);
  settled         a seek of the same movie SETTLE seconds later;
  first request   a seek of a movie whose moov follows its mdat, not cached
                  and without a companion head (the proxy asks the upstream
                  for its head by ranges; nginx reads the file it holds);
  during download with JUMP_NAME: a viewer watches a movie (moov first, no
                  companion) through the proxy from an origin limited to a
                  broadband line's rate (nginx's limit_rate under /rated/) for
                  WATCH_SECONDS, then jumps; beside nginx's module serving the
                  same seek at the same rate (/rated-mp4/).

"ready" is seek_ready.py's: reply header, head through the mdat header and
TAIL bytes of media.

usage: seek_after_download.py ROUNDS TAIL PROXY_PORT NGINX_PORT FIRST_NAME MOOVLAST_NAME [JUMP_NAME]

Round r uses the hard links FIRST_NAME-r.mp4, MOOVLAST_NAME-r.mp4 and
JUMP_NAME-r.mp4 (made by the caller), so every round meets a movie the proxy
has not seen.
"""
import os
import socket
import statistics
import sys
import threading
import time

import seek_ready

SETTLE_SECONDS = 2.5
START = 3600


def download(url):
    """The whole body through a plain GET, read and let go; seconds taken."""
    host, _, rest = url[len("http://"):].partition("/")
    name, port = host.split(":")
    start = time.perf_counter()
    with socket.create_connection((name, int(port))) as sock:
        sock.sendall(f"GET /{rest} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
        while sock.recv(1 << 20):
            pass
    return time.perf_counter() - start


WATCH_SECONDS = 3


def watch(url, stop):
    """Reads the movie from its start, as a player does, until stop is set."""
    host, _, rest = url[len("http://"):].partition("/")
    name, port = host.split(":")
    with socket.create_connection((name, int(port))) as sock:
        sock.sendall(f"GET /{rest} HTTP/1.1\r\nHost: {host}\r\nConnection: close\r\n\r\n".encode())
        sock.settimeout(0.2)
        while not stop.is_set():
            try:
                if not sock.recv(1 << 20):
                    return
            except socket.timeout:
                pass


def ready(url, tail):
    reply = seek_ready.fetch(url, tail)
    if reply.problem:
        sys.exit(f"{url}: {reply.problem}")
    return reply.ready_seconds


def main():
    rounds, tail, proxy_port, nginx_port = (int(a) for a in sys.argv[1:5])
    first_name, moovlast_name = sys.argv[5:7]
    jump_name = sys.argv[7] if len(sys.argv) > 7 else ""
    # BASELINE_PORT: another build of the program, measured beside the proxy in every round.
    subjects = {"the proxy": proxy_port}
    if os.environ.get("BASELINE_PORT"):
        subjects["the baseline"] = int(os.environ["BASELINE_PORT"])
    nginx = f"http://127.0.0.1:{nginx_port}/mp4/"
    cases = ["after", "settled", "first"] + (["jump"] if jump_name else [])
    times = {(c, who): [] for c in cases for who in list(subjects) + ["nginx"]}
    for r in range(rounds):
        for who, port in subjects.items():
            proxy = f"http://127.0.0.1:{port}/127.0.0.1:{nginx_port}/"
            if jump_name:
                movie = f"{jump_name}-{r}.mp4"
                stop = threading.Event()
                viewer = threading.Thread(target=watch, args=(proxy + "rated/" + movie, stop))
                viewer.start()
                time.sleep(WATCH_SECONDS)
                times["jump", who].append(ready(proxy + "rated/" + movie + f"?start={START}", tail))
                stop.set()
                viewer.join()
                time.sleep(seek_ready.GAP_SECONDS)
            movie = f"{first_name}-{r}.mp4"
            download(proxy + movie)
            times["after", who].append(ready(proxy + movie + f"?start={START}", tail))
            time.sleep(SETTLE_SECONDS)
            times["settled", who].append(ready(proxy + movie + f"?start={START + 1}", tail))
            late = f"{moovlast_name}-{r}.mp4"
            times["first", who].append(ready(proxy + late + f"?start={START}", tail))
            time.sleep(seek_ready.GAP_SECONDS)
        movie = f"{first_name}-{r}.mp4"
        if jump_name:
            times["jump", "nginx"].append(
                ready(f"http://127.0.0.1:{nginx_port}/rated-mp4/{jump_name}-{r}.mp4?start={START}", tail))
        times["after", "nginx"].append(ready(nginx + movie + f"?start={START}", tail))
        times["settled", "nginx"].append(ready(nginx + movie + f"?start={START + 1}", tail))
        times["first", "nginx"].append(ready(nginx + f"{moovlast_name}-{r}.mp4?start={START}", tail))
        time.sleep(seek_ready.GAP_SECONDS)

    med = {k: statistics.median(v) for k, v in times.items()}
    labels = {"after": "right after the download", "settled": f"settled ({SETTLE_SECONDS} s later)",
              "first": "first request, moov after mdat, not cached",
              "jump": f"jump during the download (origin at 6 MiB/s, {WATCH_SECONDS} s watched)"}
    print(f"--- ready ({tail // 1024} KiB of media) at ?start={START}: median of {rounds} rounds, a new movie each")
    for c in cases:
        n = med[c, "nginx"]
        parts = [f"{who} {med[c, who] * 1000:.1f} ms (ratio {med[c, who] / n:.2f})" for who in subjects]
        print(f"{labels[c]}: " + ", ".join(parts) + f", nginx mp4 module {n * 1000:.1f} ms")
    print(f"right after the download against settled (the proxy): {med['after', 'the proxy'] / med['settled', 'the proxy']:.2f}")


if __name__ == "__main__":
    main()
