#!/usr/bin/env python3
"""An upstream that misbehaves on purpose, for the proxy's tests.

  /cut/N/L[/...]   a body of L bytes (byte i = i % 251) announced in full, cut
                   after N bytes on a request without Range; a Range request
                   bytes=S- gets 206 with the rest. HEAD answers the headers.
  /redirect        302 with X-Thing: first-hop to /final, which answers 200
                   with X-Thing: 12:30
  /missing         404
  /stall/L         announces L bytes, sends 10 and stalls
  /flip/HOW/L      the first GET: 500 with Last-Modified (HOW = "dated") or
                   also an Expires an hour ahead ("fresh"), L bytes of "e";
                   later: 200 with the L-byte body
  /norange/N/L     the first GET is cut after N bytes; every later request
                   gets 200 and the whole body, Range or not
  /changed/N/L     the first GET (one version, fresh for an hour) is cut
                   after N bytes; later the resource is another version with
                   another Last-Modified: Range gets 206 of it unless
                   If-Range names another date, which gets 200 and all of it
  /version/NAME/N/L  a resource with versions 0, 1, 2...: version v is L bytes
                   (byte i = (i * (2v + 1) + v) % 251) with its own
                   Last-Modified (hour v of 01 Jan 2003) and ETag ("vV"), no
                   Expires; the first GET of version 0 without Range breaks
                   off after N bytes and stays silent until the peer closes;
                   Range gets 206 of the current version when If-Range is
                   absent or names it, else 200 and all of it
  /set/NAME/V      makes version V current for /version/NAME/...
  /trickle/L       the fault body, 64 KiB every 20 ms; Range (with If-Range
                   absent or naming its date) gets 206 with the rest, alike
  /interim/C/L     an interim response C (103 with a Link, or 100) and at
                   once the 200 of /trickle/L
  /barelf/L        the fault body under a header block whose lines end in
                   LF only, fresh for an hour
  /negative/L      announces Content-Length -L, sends L bytes
  /hugehead/L      the fault body after a header block of over 2 MB
  /badpart/HOW/N/L the fault body, fresh for an hour; the first GET is cut
                   after N bytes; a Range request gets a 206 that is not the
                   part asked for, as HOW says: "shifted" (the right count
                   from byte 0), "whole" (all of it, Content-Range 0-), "bare"
                   (all of it, no Content-Range), "newer" (If-Range ignored:
                   the right range of another version, with its own
                   Last-Modified)
  /lower/N/L       the fault body, its header names in lower case; the first
                   GET is cut after N bytes, Range gets 206 with the rest
Each request is logged on stdout as "METHOD PATH RANGE [IF-RANGE]".
"""
import email.utils
import socket
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LAST_MODIFIED = "Wed, 01 Jan 2003 00:00:00 GMT"
CHANGED_LAST_MODIFIED = "Thu, 02 Jan 2003 00:00:00 GMT"
FRESH = "Wed, 01 Jan 2042 00:00:00 GMT"

_seen = set()
_seen_lock = threading.Lock()


def first_get(command, path):
    """True for the first GET of path since the server started."""
    if command != "GET":
        return path not in _seen
    with _seen_lock:
        first = path not in _seen
        _seen.add(path)
        return first


def body_of(length):
    return version_body(0, length)


def version_body(version, length):
    # The bytes repeat every 251, so one period is enough to build them.
    period = bytes((i * (2 * version + 1) + version) % 251 for i in range(251))
    return (period * (length // 251 + 1))[:length]


def version_last_modified(version):
    return "Wed, 01 Jan 2003 %02d:00:00 GMT" % version


_versions = {}
_bodies = {}
_versions_lock = threading.Lock()


def current_version(name):
    with _versions_lock:
        return _versions.get(name, 0)


def cached_version_body(version, length):
    with _versions_lock:
        if (version, length) not in _bodies:
            _bodies[(version, length)] = version_body(version, length)
        return _bodies[(version, length)]


def range_start(rng):
    return int(rng[6:].split("-")[0]) if rng.startswith("bytes=") else None


def changed_body_of(length):
    return bytes((i * 7 + 3) % 251 for i in range(length))


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def headers_for(self, status, length, extra=(), last_modified=LAST_MODIFIED):
        self.send_response(status)
        self.send_header("Content-Length", str(length))
        self.send_header("Last-Modified", last_modified)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Connection", "close")
        self.end_headers()

    def answer(self, with_body):
        rng = self.headers.get("Range", "")
        if_range = self.headers.get("If-Range")
        print(self.command, self.path, rng, *([if_range] if if_range else []), flush=True)
        parts = self.path.split("?")[0].split("/")
        self.close_connection = True
        try:
            self.dispatch(parts, rng, if_range, with_body)
        except (ValueError, IndexError):
            self.not_found(with_body)  # a path of no resource here, such as a movie's companion head
        except OSError:
            pass  # the client left

    def dispatch(self, parts, rng, if_range, with_body):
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
        elif parts[1] == "flip":
            length = int(parts[3])
            if first_get(self.command, self.path):
                extra = [("Expires", FRESH)] if parts[2] == "fresh" else []
                self.headers_for(500, length, extra)
                if with_body:
                    self.wfile.write(b"e" * length)
            else:
                self.headers_for(200, length)
                if with_body:
                    self.wfile.write(body_of(length))
        elif parts[1] == "norange":
            cut, length = int(parts[2]), int(parts[3])
            self.headers_for(200, length)
            if with_body and first_get(self.command, self.path):
                self.wfile.write(body_of(length)[:cut])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            elif with_body:
                self.wfile.write(body_of(length))
        elif parts[1] == "changed":
            cut, length = int(parts[2]), int(parts[3])
            fresh = [("Expires", FRESH)]
            if first_get(self.command, self.path):
                self.headers_for(200, length, fresh)
                if with_body:
                    self.wfile.write(body_of(length)[:cut])
                    self.wfile.flush()
                    self.connection.shutdown(socket.SHUT_RDWR)
                return
            body = changed_body_of(length)
            if rng.startswith("bytes=") and if_range in (None, CHANGED_LAST_MODIFIED):
                start = int(rng[6:].split("-")[0])
                self.headers_for(206, length - start,
                                 fresh + [("Content-Range", "bytes %d-%d/%d" % (start, length - 1, length))],
                                 CHANGED_LAST_MODIFIED)
                if with_body:
                    self.wfile.write(body[start:])
                return
            self.headers_for(200, length, fresh, CHANGED_LAST_MODIFIED)
            if with_body:
                self.wfile.write(body)
        elif parts[1] == "version":
            self.versioned(parts[2], int(parts[3]), int(parts[4]), rng, if_range, with_body)
        elif parts[1] == "set":
            with _versions_lock:
                _versions[parts[2]] = int(parts[3])
            self.headers_for(200, 2)
            if with_body:
                self.wfile.write(b"ok")
        elif parts[1] == "trickle":
            self.trickled(int(parts[2]), rng, if_range, with_body)
        elif parts[1] == "interim":
            code = int(parts[2])
            self.wfile.write(b"HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n" if code == 103
                             else b"HTTP/1.1 100 Continue\r\n\r\n")
            self.trickled(int(parts[3]), "", None, with_body)
        elif parts[1] == "barelf":
            length = int(parts[2])
            expires = email.utils.formatdate(time.time() + 3600, usegmt=True)
            self.wfile.write(("HTTP/1.1 200 OK\nContent-Length: %d\nLast-Modified: %s\nExpires: %s\n"
                              "Connection: close\n\n" % (length, LAST_MODIFIED, expires)).encode())
            if with_body:
                self.wfile.write(body_of(length))
        elif parts[1] == "negative":
            length = int(parts[2])
            self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Length: -%d\r\nLast-Modified: %s\r\n"
                              "Connection: close\r\n\r\n" % (length, LAST_MODIFIED)).encode())
            if with_body:
                self.wfile.write(body_of(length))
        elif parts[1] == "hugehead":
            length = int(parts[2])
            filler = "".join("X-Filler-%d: %s\r\n" % (n, "f" * 1000) for n in range(2100))
            self.wfile.write(("HTTP/1.1 200 OK\r\nContent-Length: %d\r\nLast-Modified: %s\r\n%s"
                              "Connection: close\r\n\r\n" % (length, LAST_MODIFIED, filler)).encode())
            if with_body:
                self.wfile.write(body_of(length))
        elif parts[1] == "badpart":
            self.bad_part(parts[2], int(parts[3]), int(parts[4]), rng, with_body)
        elif parts[1] == "lower":
            self.lower_case(int(parts[2]), int(parts[3]), rng, with_body)
        elif parts[1] == "redirect":
            self.send_response(302)
            self.send_header("X-Thing", "first-hop")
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
            self.not_found(with_body)

    def not_found(self, with_body):
        self.send_response(404)
        self.send_header("Content-Length", "9")
        self.end_headers()
        if with_body:
            self.wfile.write(b"not found")

    def versioned(self, name, cut, length, rng, if_range, with_body):
        version = current_version(name)
        body = cached_version_body(version, length)
        validators = [("ETag", '"v%d"' % version)]
        last_modified = version_last_modified(version)
        start = range_start(rng)
        if start is not None and if_range in (None, last_modified, '"v%d"' % version):
            self.headers_for(206, length - start,
                             validators + [("Content-Range", "bytes %d-%d/%d" % (start, length - 1, length))],
                             last_modified)
            if with_body:
                self.wfile.write(memoryview(body)[start:])
            return
        self.headers_for(200, length, validators, last_modified)
        if not with_body:
            return
        if start is None and version == 0 and first_get(self.command, "/version/%s/v0" % name):
            # Silent rather than closed: the transfer ends when its client
            # leaves, and the entry keeps exactly the N bytes.
            self.wfile.write(memoryview(body)[:cut])
            self.wfile.flush()
            self.connection.settimeout(300)
            while self.connection.recv(4096):
                pass
        else:
            self.wfile.write(body)

    def bad_part(self, how, cut, length, rng, with_body):
        start = range_start(rng)
        fresh = [("Expires", FRESH)]
        if start is None:
            self.headers_for(200, length, fresh)
            if with_body:
                body = body_of(length)
                self.wfile.write(body if not first_get(self.command, self.path) else body[:cut])
                self.wfile.flush()
                self.connection.shutdown(socket.SHUT_RDWR)
            return
        count = length - start
        if how == "shifted":
            body, extra, modified = body_of(length)[:count], [("Content-Range", "bytes 0-%d/%d" % (count - 1, length))], LAST_MODIFIED
        elif how == "whole":
            body, extra, modified = body_of(length), [("Content-Range", "bytes 0-%d/%d" % (length - 1, length))], LAST_MODIFIED
        elif how == "bare":
            body, extra, modified = body_of(length), [], LAST_MODIFIED
        else:  # newer
            body = changed_body_of(length)[start:]
            extra, modified = [("Content-Range", "bytes %d-%d/%d" % (start, length - 1, length))], CHANGED_LAST_MODIFIED
        self.headers_for(206, len(body), fresh + extra, modified)
        if with_body:
            self.wfile.write(body)

    def lower_case(self, cut, length, rng, with_body):
        start = range_start(rng)
        body = body_of(length)
        lines = ["last-modified: " + LAST_MODIFIED, "connection: close"]
        if start is None:
            head = "HTTP/1.1 200 OK\r\ncontent-length: %d\r\n" % length
        else:
            head = "HTTP/1.1 206 Partial Content\r\ncontent-length: %d\r\ncontent-range: bytes %d-%d/%d\r\n" % (
                length - start, start, length - 1, length)
        self.wfile.write((head + "".join(line + "\r\n" for line in lines) + "\r\n").encode())
        if not with_body:
            return
        if start is None and first_get(self.command, self.path):
            self.wfile.write(body[:cut])
            self.wfile.flush()
            self.connection.shutdown(socket.SHUT_RDWR)
        else:
            self.wfile.write(body[start or 0:])

    def trickled(self, length, rng, if_range, with_body):
        start = range_start(rng)
        if start is not None and if_range in (None, LAST_MODIFIED):
            self.headers_for(206, length - start, [("Content-Range", "bytes %d-%d/%d" % (start, length - 1, length))])
        else:
            start = 0
            self.headers_for(200, length)
        if not with_body:
            return
        body = body_of(length)
        for at in range(start, length, 65536):
            self.wfile.write(body[at:at + 65536])
            self.wfile.flush()
            time.sleep(0.02)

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
