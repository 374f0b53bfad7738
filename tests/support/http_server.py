#!/usr/bin/env python3
"""A small HTTP/1.1 server for the tests, on 127.0.0.1 only.

Serves the files of --root, and a few fixed answers under /_t/ for the download cases:
  /_t/ok            200, Content-Length, body "hello world"
  /_t/404           404 with a body
  /_t/500           500 with a Content-Length and an error page
  /_t/nolength      200, body without Content-Length (connection closed at the end)
  /_t/empty         200, Content-Length 0
  /_t/cut           200, Content-Length 1000, 100 bytes sent, then the connection is cut
  /_t/bytes/N       200, N bytes of a repeating pattern (0x00..0xFF)
  /_t/slow/N        200, N bytes sent in pieces with short pauses
  /_t/hits          200, the number of requests seen so far for each path, one "path count" a line
  /_t/echo          200, the request line and headers as the body
  /_t/agent/NAME    200, "CMV 9.9.9.9;agent;x" when the User-Agent is NAME, else "CMV 0.0.0.1;other;x"
  /_t/redirect?to=U 302 Found, "Location: U" (U as given, percent-decoded)
Hostile answers:
  /_t/length/TEXT   200, "Content-Length: TEXT" as given (a huge number, say), 100 bytes, then closed
  /_t/endless       200, a small Content-Length and a chunked body that never ends (16 KiB every 10 ms)
  /_t/trickle/N     200, Content-Length N, one byte every 100 ms
A request is counted per path (query included) before it is answered.
Prints "PORT <n>" on its first line once it listens (port 0 picks a free one), and writes the
port to --port-file when given. Stops on SIGTERM or when its parent's stdin closes (--watch-stdin).
"""
import argparse
import http.server
import os
import signal
import socketserver
import sys
import threading
import time
import urllib.parse

HITS = {}
HITS_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    root = "."

    def log_message(self, fmt, *args):
        if os.environ.get("TORV_HTTP_LOG"):
            sys.stderr.write("http: " + (fmt % args) + "\n")

    def _count(self):
        with HITS_LOCK:
            HITS[self.path] = HITS.get(self.path, 0) + 1

    def _send(self, status, body, length=True, headers=None):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        for k, v in (headers or {}).items():
            self.send_header(k, v)
        if length:
            self.send_header("Content-Length", str(len(body)))
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_HEAD(self):
        self.do_GET()

    def do_GET(self):
        self._count()
        p = self.path.split("?", 1)[0]
        if p == "/_t/ok":
            return self._send(200, b"hello world")
        if p == "/_t/404":
            return self._send(404, b"<html>not here</html>")
        if p == "/_t/500":
            return self._send(500, b"<html>server error page</html>")
        if p == "/_t/nolength":
            return self._send(200, b"a body without a length", length=False)
        if p == "/_t/empty":
            return self._send(200, b"")
        if p == "/_t/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"x" * 100)
            self.wfile.flush()
            self.close_connection = True
            try:
                self.connection.shutdown(2)
            except OSError:
                pass
            return
        if (p.startswith("/_t/bytes/") or p.startswith("/_t/slow/")) and not p.rsplit("/", 1)[1].isdigit():
            return self._send(404, b"not a number of bytes")
        if p.startswith("/_t/bytes/"):
            n = int(p.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            block = bytes(range(256)) * 4096
            left = n
            try:
                while left > 0:
                    chunk = block[: min(left, len(block))]
                    self.wfile.write(chunk)
                    left -= len(chunk)
            except OSError:
                pass  # the client refused the rest
            return
        if p.startswith("/_t/slow/"):
            n = int(p.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            sent = 0
            while sent < n:
                k = min(512, n - sent)
                self.wfile.write(b"s" * k)
                self.wfile.flush()
                sent += k
                time.sleep(0.01)
            return
        if p == "/_t/hits":
            with HITS_LOCK:
                body = "".join(f"{k} {v}\n" for k, v in sorted(HITS.items())).encode()
            return self._send(200, body)
        if p.startswith("/_t/agent/"):
            wanted = p[len("/_t/agent/"):]
            if self.headers.get("User-Agent") == wanted:
                return self._send(200, b"CMV 9.9.9.9;agent;x\r\n")
            return self._send(200, b"CMV 0.0.0.1;other;x\r\n")
        if p.startswith("/_t/length/"):
            self.send_response(200)
            self.send_header("Content-Length", p[len("/_t/length/"):])
            self.send_header("Connection", "close")
            self.end_headers()
            self.close_connection = True
            self.wfile.write(b"L" * 100)
            return
        if p == "/_t/endless":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.close_connection = True
            chunk = b"%x\r\n" % 16384 + b"e" * 16384 + b"\r\n"
            try:
                while True:
                    self.wfile.write(chunk)
                    self.wfile.flush()
                    time.sleep(0.01)
            except OSError:
                return
        if p.startswith("/_t/trickle/") and p.rsplit("/", 1)[1].isdigit():
            n = int(p.rsplit("/", 1)[1])
            self.send_response(200)
            self.send_header("Content-Length", str(n))
            self.end_headers()
            self.close_connection = True
            try:
                for _ in range(n):
                    self.wfile.write(b"t")
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass
            return
        if p == "/_t/redirect":
            target = urllib.parse.parse_qs(self.path.split("?", 1)[1] if "?" in self.path else "").get("to", ["/"])[0]
            return self._send(302, b"", headers={"Location": target})
        if p == "/_t/echo":
            body = (self.requestline + "\n" + str(self.headers)).encode()
            return self._send(200, body)
        # Static files of the root folder.
        rel = os.path.normpath(p.lstrip("/"))
        if rel.startswith("..") or os.path.isabs(rel):
            return self._send(404, b"outside the root")
        full = os.path.join(self.root, rel)
        if not os.path.isfile(full):
            return self._send(404, b"no such file")
        with open(full, "rb") as f:
            data = f.read()
        return self._send(200, data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--root", default=".")
    ap.add_argument("--port-file")
    ap.add_argument("--watch-stdin", action="store_true")
    a = ap.parse_args()
    Handler.root = os.path.abspath(a.root)
    srv = Server(("127.0.0.1", a.port), Handler)
    port = srv.server_address[1]
    if a.port_file:
        tmp = a.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, a.port_file)
    print(f"PORT {port}", flush=True)
    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=srv.shutdown).start())
    if a.watch_stdin:
        def watch():
            sys.stdin.read()
            srv.shutdown()
        threading.Thread(target=watch, daemon=True).start()
    srv.serve_forever()


if __name__ == "__main__":
    main()
