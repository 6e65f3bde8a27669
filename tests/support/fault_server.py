#!/usr/bin/env python3
"""An upstream that misbehaves on purpose, for the proxy's tests.

  /cut/N/L[/...]   a body of L bytes (byte i = i % 251) announced in full, cut
                   after N bytes on a request without Range; a Range request
                   bytes=S- gets 206 with the rest. HEAD answers the headers.
  /redirect        302 to /final, which answers 200 with X-Thing: 12:30
  /missing         404
  /stall/L         announces L bytes, sends 10 and stalls
Each request is logged on stdout as "METHOD PATH RANGE".
"""
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAST_MODIFIED = "Wed, 01 Jan 2003 00:00:00 GMT"


def body_of(length):
    return bytes(i % 251 for i in range(length))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def headers_for(self, status, length, extra=()):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        self.send_header("Last-Modified", LAST_MODIFIED)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()

    def answer(self, with_body):
        rng = self.headers.get("Range", "")
        print(self.command, self.path, rng, flush=True)
        parts = self.path.split("?")[0].split("/")
        self.close_connection = True
        if parts[1] == "cut":
            cut, length = int(parts[2]), int(parts[3])
            body = body_of(length)
            if rng.startswith("bytes="):
                start = int(rng[6:].split("-")[0])
                self.headers_for(206, length - start, [("Content-Range", "bytes %d-%d/%d" % (start, length - 1, length))])
                if with_body:
                    self.wfile.write(body[start:])
                return
            self.headers_for(200, length)
            if with_body:
                self.wfile.write(body[:cut])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
        elif parts[1] == "redirect":
            self.send_response(302)
            self.send_header("Location", "/final")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts[1] == "final":
            self.headers_for(200, 2, [("X-Thing", "12:30")])
            if with_body:
                self.wfile.write(b"ok")
        elif parts[1] == "stall":
            self.headers_for(200, int(parts[2]))
            if with_body:
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                time.sleep(3600)
        else:
            self.send_response(404)
            self.send_header("Content-Length", "9")
            self.end_headers()
            if with_body:
                self.wfile.write(b"not found")

    def do_GET(self):
        self.answer(True)

    def do_HEAD(self):
        self.answer(False)


def main():
    server = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    server.daemon_threads = True
    print("READY", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
