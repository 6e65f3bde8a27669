#!/usr/bin/env python3
"""Seconds for a plain socket to read one whole response: the second clock
of bench/proxy, beside curl's own. Usage: read_time.py PORT PATH"""
import socket
import sys
import time

port, path = int(sys.argv[1]), sys.argv[2]
buffer = bytearray(1 << 20)
view = memoryview(buffer)
start = time.perf_counter()
s = socket.create_connection(("127.0.0.1", port))
s.sendall(("GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n" % path).encode())
total = 0
while True:
    n = s.recv_into(view)
    if n == 0:
        break
    total += n
s.close()
print("%.4f %d" % (time.perf_counter() - start, total))
