#!/usr/bin/python3
"""An MJPEG-over-HTTP server for the tests and benchmarks, on 127.0.0.1 only.

  http://127.0.0.1:PORT/stream.mjpg    multipart/x-mixed-replace, one JPEG per part, --fps a second
  http://127.0.0.1:PORT/snapshot.jpg   one JPEG (the scene's first frame)

The stream shows the scene of scene.py (run `scene.py --help` for its timeline): a white box
that stands still for --still seconds, crosses the picture in --move seconds, then stands
still. Each connection has its own timeline, starting at its first frame and following the
wall clock (a client that reads too slowly misses frames rather than falling behind). The
JPEGs are made once per box position by GStreamer's jpegenc and kept, so a still box is the
same bytes in every frame and the server costs little while it serves.

Prints "PORT <n>" on its first line once it listens (--port 0, the default, picks a free
port), then "URL <stream url>", and writes the port to --port-file when given. --user and
--password require HTTP basic authentication (401 otherwise). Stops cleanly (exit status 0)
on SIGTERM or SIGINT, or when its parent's stdin closes (--watch-stdin).
"""
import base64
import hmac
import http.server
import os
import signal
import socketserver
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_common  # noqa: E402

BOUNDARY = "torvframe"


class JpegFrames:
    """JPEG of the scene for each box position, encoded on first use and kept."""

    def __init__(self, scene):
        self.scene = scene
        s = scene
        self.pipeline = Gst.parse_launch(
            f"appsrc name=src format=time caps=video/x-raw,format=I420,width={s.width},"
            f"height={s.height},framerate={s.fps}/1 ! jpegenc quality=85 ! appsink name=sink sync=false")
        self.src = self.pipeline.get_by_name("src")
        self.sink = self.pipeline.get_by_name("sink")
        self.pipeline.set_state(Gst.State.PLAYING)
        self.cache = {}
        self.lock = threading.Lock()

    def at(self, x):
        with self.lock:
            jpeg = self.cache.get(x)
            if jpeg is None:
                self.src.emit("push-buffer", Gst.Buffer.new_wrapped(self.scene.i420(x)))
                sample = self.sink.emit("try-pull-sample", 10 * Gst.SECOND)
                if sample is None:
                    raise RuntimeError("jpegenc gave no picture")
                buf = sample.get_buffer()
                jpeg = buf.extract_dup(0, buf.get_size())
                self.cache[x] = jpeg
            return jpeg


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    frames = None
    credentials = None  # b"user:password" when authentication is on

    def log_message(self, fmt, *args):
        if os.environ.get("TORV_HTTP_LOG"):
            sys.stderr.write("mjpeg: " + (fmt % args) + "\n")

    def _authorised(self):
        if self.credentials is None:
            return True
        given = self.headers.get("Authorization", "")
        if given.startswith("Basic "):
            try:
                if hmac.compare_digest(base64.b64decode(given[6:].strip(), validate=True), self.credentials):
                    return True
            except ValueError:
                pass
        self.send_response(401)
        self.send_header("WWW-Authenticate", 'Basic realm="camera"')
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", "13")
        self.end_headers()
        self.wfile.write(b"unauthorised\n")
        return False

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path not in ("/stream.mjpg", "/snapshot.jpg"):
            self.send_error(404)
            return
        if not self._authorised():
            return
        scene = self.frames.scene
        if path == "/snapshot.jpg":
            jpeg = self.frames.at(scene.frame_x(0))
            self.send_response(200)
            self.send_header("Content-Type", "image/jpeg")
            self.send_header("Content-Length", str(len(jpeg)))
            self.end_headers()
            self.wfile.write(jpeg)
            return
        self.send_response(200)
        self.send_header("Content-Type", f"multipart/x-mixed-replace; boundary={BOUNDARY}")
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        start = time.monotonic()
        n = 0
        try:
            while not Server.stopping.is_set():
                jpeg = self.frames.at(scene.frame_x(n))
                self.wfile.write(
                    f"--{BOUNDARY}\r\nContent-Type: image/jpeg\r\nContent-Length: {len(jpeg)}\r\n\r\n".encode()
                    + jpeg + b"\r\n")
                self.wfile.flush()
                n += 1
                wait = start + n / scene.fps - time.monotonic()
                if wait > 0:
                    time.sleep(wait)
                else:
                    # Behind the clock: skip to the frame of now.
                    n = max(n, int((time.monotonic() - start) * scene.fps))
        except (BrokenPipeError, ConnectionResetError):
            pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    stopping = threading.Event()


def main():
    a, scene = server_common.parse_arguments(__doc__)
    Gst.init(None)
    Handler.frames = JpegFrames(scene)
    if a.user is not None:
        Handler.credentials = f"{a.user}:{a.password}".encode()
    srv = Server(("127.0.0.1", a.port), Handler)
    port = srv.server_address[1]
    server_common.announce(port, a.port_file, [f"http://127.0.0.1:{port}/stream.mjpg"])

    def stop(*_):
        Server.stopping.set()
        threading.Thread(target=srv.shutdown).start()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    if a.watch_stdin:
        def watch():
            sys.stdin.read()
            stop()
        threading.Thread(target=watch, daemon=True).start()
    srv.serve_forever()
    srv.server_close()
    Handler.frames.pipeline.set_state(Gst.State.NULL)


if __name__ == "__main__":
    main()
