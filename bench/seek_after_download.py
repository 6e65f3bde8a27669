#!/usr/bin/env python3
"""Times MP4 seeks through the proxy at the moments users meet them, beside
nginx's mp4 module on the same file in the same round:

  after download  a seek the moment the movie's download through the proxy
                  has ended (the movie cached just now);
  settled         a seek of the same movie SETTLE seconds later;
  first request   a seek of a movie whose moov follows its mdat, not cached
                  and without a companion head (the proxy asks the upstream
                  for its head by ranges; nginx reads the file it holds).

"ready" is seek_ready.py's: reply header, head through the mdat header and
TAIL bytes of media.

usage: seek_after_download.py ROUNDS TAIL PROXY_PORT NGINX_PORT FIRST_NAME MOOVLAST_NAME

Round r uses the hard links FIRST_NAME-r.mp4 and MOOVLAST_NAME-r.mp4 (made
by the caller), so every round meets a movie the proxy has not seen.
"""
import socket
import statistics
import sys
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


def ready(url, tail):
    reply = seek_ready.fetch(url, tail)
    if reply.problem:
        sys.exit(f"{url}: {reply.problem}")
    return reply.ready_seconds


def main():
    rounds, tail, proxy_port, nginx_port = (int(a) for a in sys.argv[1:5])
    first_name, moovlast_name = sys.argv[5:7]
    proxy = f"http://127.0.0.1:{proxy_port}/127.0.0.1:{nginx_port}/"
    nginx = f"http://127.0.0.1:{nginx_port}/mp4/"
    times = {k: [] for k in ("after", "after_nginx", "settled", "settled_nginx", "first", "first_nginx")}
    for r in range(rounds):
        movie = f"{first_name}-{r}.mp4"
        download(proxy + movie)
        times["after"].append(ready(proxy + movie + f"?start={START}", tail))
        times["after_nginx"].append(ready(nginx + movie + f"?start={START}", tail))
        time.sleep(SETTLE_SECONDS)
        times["settled"].append(ready(proxy + movie + f"?start={START + 1}", tail))
        times["settled_nginx"].append(ready(nginx + movie + f"?start={START + 1}", tail))
        late = f"{moovlast_name}-{r}.mp4"
        times["first"].append(ready(proxy + late + f"?start={START}", tail))
        times["first_nginx"].append(ready(nginx + late + f"?start={START}", tail))
        time.sleep(seek_ready.GAP_SECONDS)

    med = {k: statistics.median(v) for k, v in times.items()}

    def line(label, key):
        p, n = med[key], med[key + "_nginx"]
        print(f"{label}: the proxy {p * 1000:.1f} ms (min {min(times[key]) * 1000:.1f}), nginx mp4 module"
              f" {n * 1000:.1f} ms, ratio {p / n:.2f}")

    print(f"--- ready ({tail // 1024} KiB of media) at ?start={START}: median of {rounds} rounds, a new movie each")
    line("right after the download", "after")
    line(f"settled ({SETTLE_SECONDS} s later)", "settled")
    line("first request, moov after mdat, not cached", "first")
    print(f"right after the download against settled (the proxy): {med['after'] / med['settled']:.2f}")


if __name__ == "__main__":
    main()
