#!/usr/bin/python3
"""The test media servers and the test clip show the scene they promise, decoded by GStreamer.

For each (the RTSP server's two mounts, the MJPEG-over-HTTP server, an H.264 and an MJPEG
clip): the box is found in every decoded frame and must stand at the left while the scene says
still, cross while it says moving, and stand at the right after. Also: a wrong password is
refused, and the RTSP server stops cleanly and serves again on the same port after a restart.
The RTSP server's options: Digest authentication (offered alone, and it plays), and a session
timeout that it announces and keeps (a client that stays silent is cut off, one that sends
requests is not); a clip served as it is (--clip), each client from its start, the time of each
client's first frame noted (--start-file).
"""
import base64
import os
import re
import socket
import sys
import tempfile
import time
import urllib.error
import urllib.request

import gi

gi.require_version("Gst", "1.0")
from gi.repository import Gst  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import make_clip  # noqa: E402
import media_servers  # noqa: E402
import scene as scene_mod  # noqa: E402
from e2e_support import Tally  # noqa: E402  (media_servers put tests/e2e on the path)

STILL, MOVE, AFTER = 1.5, 1.5, 1.5
SCENE = scene_mod.Scene(320, 240, 30, STILL, MOVE, AFTER)
SCENE_ARGS = ("--still", str(STILL), "--move", str(MOVE), "--after", str(AFTER))
# How far the box may be from where the scene puts it: a frame's worth of travel, timestamps'
# jitter and a lossy encoder's soft edge.
TOLERANCE = 4 + 0.1 * (SCENE.right - SCENE.left) / MOVE

t = Tally()
check = t.check


def box_x(gray, width, height):
    """Left edge of the bright box on the middle row of a GRAY8 frame (None when absent)."""
    row = gray[(height // 2) * width : (height // 2 + 1) * width]
    for x, v in enumerate(row):
        if v > 140:
            return x
    return None


def decode(source, seconds, timeout=60):
    """Decodes a source (a pipeline description up to its decoder) for seconds of its own time.

    Answers [(time from the first frame, box x)], or the error GStreamer reported as a text.
    """
    w, h = SCENE.width, SCENE.height
    pipeline = Gst.parse_launch(
        f"{source} ! videoconvert ! videoscale ! video/x-raw,format=GRAY8,width={w},height={h} "
        "! appsink name=sink sync=false max-buffers=1000")
    sink = pipeline.get_by_name("sink")
    bus = pipeline.get_bus()
    pipeline.set_state(Gst.State.PLAYING)
    frames, first, error = [], None, None
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            msg = bus.pop_filtered(Gst.MessageType.ERROR)
            if msg is not None:
                error = msg.parse_error()[0].message
                break
            sample = sink.emit("try-pull-sample", Gst.SECOND // 10)
            if sample is None:
                if sink.get_property("eos"):
                    break
                continue
            buf = sample.get_buffer()
            if buf.pts == Gst.CLOCK_TIME_NONE:
                continue  # a live HTTP stream may hand over a frame without a time under load
            first = buf.pts if first is None else first
            ts = (buf.pts - first) / Gst.SECOND
            frames.append((ts, box_x(buf.extract_dup(0, buf.get_size()), w, h)))
            if ts >= seconds:
                break
    finally:
        pipeline.set_state(Gst.State.NULL)
    return error if error is not None else frames


def follows_scene(frames, lag=0.0):
    """The frames' box positions match the scene's timeline; answers the first mismatch or ''.

    lag: how far a frame's time may be from the scene's time of its picture, for a stream whose
    frames carry no time of their own (their arrival is their time, and a loaded machine delays
    some of them, the first one included)."""
    if not frames:
        return "no frame decoded"
    steps = int(lag * SCENE.fps)
    for ts, x in frames:
        times = [ts + k / SCENE.fps for k in range(-steps, steps + 1)]
        if x is None or all(abs(x - SCENE.box_x(t)) > TOLERANCE for t in times):
            return f"at {ts:.2f} s the box is at {x}, the scene puts it at {SCENE.box_x(ts)} (lag allowed {lag} s)"
    return ""


def check_stream(what, frames, seconds, lag=0.0):
    if isinstance(frames, str):
        check(False, f"{what}: decoding failed: {frames}")
        return
    mismatch = follows_scene(frames, lag)
    check(not mismatch, f"{what}: the box follows the scene ({len(frames)} frames) {mismatch}")
    check(frames[-1][0] >= seconds - 0.2, f"{what}: {seconds} s of the stream decoded (last {frames[-1][0]:.2f} s)")
    fps = (len(frames) - 1) / frames[-1][0] if frames[-1][0] > 0 else 0
    low, high = (25, 35) if lag == 0 else (15, 45)  # arrival times: bunched or thinned under load
    check(low <= fps <= high, f"{what}: about 30 frames a second ({fps:.1f})")


def rtsp_source(url):
    depay = "rtph264depay ! avdec_h264" if url.endswith("/h264") else "rtpjpegdepay ! jpegdec"
    return f"rtspsrc location={url} latency=200 ! {depay}"


def test_rtsp():
    srv = media_servers.start("rtsp", *SCENE_ARGS, user="viewer", password="s3cret:/@")
    seconds = STILL + MOVE + AFTER
    for mount in ("h264", "mjpeg"):
        check_stream(f"RTSP {mount}", decode(rtsp_source(srv.url(mount)), seconds), seconds)
    refused = decode(rtsp_source(srv.url("h264", password="wrong")), 1, timeout=30)
    check(isinstance(refused, str) and "Unauthorized" in refused,
          f"RTSP: a wrong password is refused ({refused if isinstance(refused, str) else 'frames came'})")

    status = media_servers.stop(srv)
    check(status == 0, f"RTSP: the server ends cleanly on SIGTERM (status {status})")
    gone = decode(rtsp_source(srv.url("h264")), 1, timeout=30)
    check(isinstance(gone, str), "RTSP: nothing answers while the server is stopped")
    srv = media_servers.restart(srv)
    try:
        check_stream("RTSP h264 after a restart on the same port", decode(rtsp_source(srv.url("h264")), 2), 2)
    finally:
        media_servers.stop(srv)


class RtspProbe:
    """A bare RTSP client over one connection: requests by hand, the stream read and thrown away."""

    def __init__(self, port):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=30)
        self.buffer = b""
        self.cseq = 0
        self.session = None

    def request(self, method, path, headers=""):
        """Sends a request and answers the response's head (skipping interleaved data before it)."""
        self.cseq += 1
        session = f"Session: {self.session}\r\n" if self.session else ""
        self.sock.sendall(f"{method} rtsp://127.0.0.1:{self.port}{path} RTSP/1.0\r\nCSeq: {self.cseq}\r\n"
                          f"{session}{headers}\r\n".encode())
        while True:
            while self.buffer[:1] == b"$" and len(self.buffer) >= 4:
                size = 4 + int.from_bytes(self.buffer[2:4], "big")
                if len(self.buffer) < size:
                    break
                self.buffer = self.buffer[size:]
            if self.buffer.startswith(b"RTSP/1.0") and b"\r\n\r\n" in self.buffer:
                head, _, rest = self.buffer.partition(b"\r\n\r\n")
                head = head.decode()
                length = re.search(r"(?im)^Content-Length:\s*(\d+)", head)
                body = int(length.group(1)) if length else 0
                if len(rest) >= body:
                    self.buffer = rest[body:]
                    return head
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError(f"the server closed the connection during {method}")
            self.buffer += chunk

    def play(self, mount):
        self.request("DESCRIBE", f"/{mount}", "Accept: application/sdp\r\n")
        head = self.request("SETUP", f"/{mount}/stream=0", "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n")
        found = re.search(r"(?im)^Session:\s*([^;\r\n]+)(?:;\s*timeout=(\d+))?", head)
        self.session = found.group(1)
        self.request("PLAY", f"/{mount}")
        return int(found.group(2)) if found.group(2) else None

    def read_until_closed(self, seconds, keep_alive_every=None):
        """Reads for up to seconds; answers when the server closed the connection (None if not)."""
        began = time.monotonic()
        next_keep_alive = began + keep_alive_every if keep_alive_every else None
        self.sock.settimeout(0.2)
        while time.monotonic() - began < seconds:
            if next_keep_alive and time.monotonic() >= next_keep_alive:
                self.sock.sendall(f"GET_PARAMETER rtsp://127.0.0.1:{self.port}/h264 RTSP/1.0\r\n"
                                  f"CSeq: {self.cseq + 1}\r\nSession: {self.session}\r\n\r\n".encode())
                self.cseq += 1
                next_keep_alive += keep_alive_every
            try:
                if not self.sock.recv(65536):
                    return time.monotonic() - began
            except socket.timeout:
                pass
            except ConnectionResetError:
                return time.monotonic() - began
        return None

    def close(self):
        self.sock.close()


def test_rtsp_options():
    srv = media_servers.start("rtsp", "--digest", *SCENE_ARGS, user="viewer", password="s3cret:/@")
    try:
        probe = RtspProbe(srv.port)
        head = probe.request("DESCRIBE", "/h264", "Accept: application/sdp\r\n")
        probe.close()
        challenges = re.findall(r"(?im)^WWW-Authenticate:\s*(\S+)", head)
        check(head.startswith("RTSP/1.0 401") and challenges == ["Digest"],
              f"RTSP --digest: a request without a password is asked for Digest alone\n{head}")
        seconds = STILL + MOVE + AFTER
        check_stream("RTSP h264 with Digest", decode(rtsp_source(srv.url("h264")), seconds), seconds)
        refused = decode(rtsp_source(srv.url("h264", password="wrong")), 1, timeout=30)
        check(isinstance(refused, str) and "Unauthorized" in refused,
              f"RTSP --digest: a wrong password is refused ({refused if isinstance(refused, str) else 'frames came'})")
    finally:
        media_servers.stop(srv)

    timeout = 2
    srv = media_servers.start("rtsp", "--session-timeout", str(timeout))
    try:
        silent = RtspProbe(srv.port)
        announced = silent.play("h264")
        check(announced == timeout, f"RTSP --session-timeout: SETUP announces timeout={timeout} ({announced})")
        cut = silent.read_until_closed(timeout + 10)
        check(cut is not None and timeout - 0.5 <= cut <= timeout + 5,
              f"RTSP --session-timeout: a silent client is cut off after {timeout} s ({cut})")
        silent.close()
        talking = RtspProbe(srv.port)
        talking.play("h264")
        kept = talking.read_until_closed(3 * timeout, keep_alive_every=timeout / 3)
        check(kept is None, f"RTSP --session-timeout: a client that sends requests keeps its session ({kept})")
        talking.close()
    finally:
        media_servers.stop(srv)


def read_parts(url, user, password, count):
    """The first count JPEGs of a multipart stream, read by hand (not through GStreamer)."""
    req = urllib.request.Request(url)
    req.add_header("Authorization", "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode())
    parts = []
    with urllib.request.urlopen(req, timeout=30) as r:
        ctype = r.headers["Content-Type"]
        while len(parts) < count:
            line = r.readline()
            if line.lower().startswith(b"content-length:"):
                length = int(line.split(b":")[1])
                r.readline()
                parts.append(r.read(length))
    return ctype, parts


def test_mjpeg():
    srv = media_servers.start("mjpeg", *SCENE_ARGS, user="viewer", password="pw")
    try:
        seconds = STILL + MOVE + AFTER
        url = srv.url(bare=True)
        src = f"souphttpsrc location={url} user-id=viewer user-pw=pw is-live=true do-timestamp=true ! multipartdemux ! jpegdec"
        check_stream("MJPEG over HTTP", decode(src, seconds), seconds, lag=0.4)

        ctype, parts = read_parts(url, "viewer", "pw", 10)
        check(ctype.startswith("multipart/x-mixed-replace; boundary="), f"MJPEG: the stream's type ({ctype})")
        check(all(p[:2] == b"\xff\xd8" for p in parts) and len(set(parts)) == 1,
              "MJPEG: the frames of a still box are JPEGs, the same bytes each time")
        try:
            read_parts(url, "viewer", "wrong", 1)
            check(False, "MJPEG: a wrong password is refused")
        except urllib.error.HTTPError as e:
            check(e.code == 401 and "Basic" in e.headers.get("WWW-Authenticate", ""),
                  f"MJPEG: a wrong password is refused with 401 ({e.code})")
    finally:
        status = media_servers.stop(srv)
    check(status == 0, f"MJPEG: the server ends cleanly on SIGTERM (status {status})")


def test_clips():
    with tempfile.TemporaryDirectory(prefix="torv-clip-") as tmp:
        for codec, name in (("h264", "clip.mp4"), ("mjpeg", "clip.avi")):
            path = os.path.join(tmp, name)
            make_clip.write_clip(path, SCENE, codec)
            seconds = SCENE.clip_seconds()
            frames = decode(f"filesrc location={path} ! decodebin", seconds + 10)
            check_stream(f"{codec} clip", frames, seconds - 1 / SCENE.fps)
            if not isinstance(frames, str):
                check(len(frames) == round(seconds * SCENE.fps),
                      f"{codec} clip: {len(frames)} frames, {seconds} s at 30 a second")


def test_rtsp_clip():
    with tempfile.TemporaryDirectory(prefix="torv-clip-") as tmp:
        clip = os.path.join(tmp, "clip.mp4")
        make_clip.write_clip(clip, SCENE, "h264")
        starts = os.path.join(tmp, "starts.txt")
        srv = media_servers.start("rtsp", "--clip", clip, "--start-file", starts)
        try:
            seconds = SCENE.clip_seconds() - 2 / SCENE.fps
            for client in ("first", "second"):
                before = time.monotonic()
                frames = decode(rtsp_source(srv.url("h264")), seconds)
                check_stream(f"RTSP clip, {client} client", frames, seconds)
                with open(starts) as f:
                    noted = [float(v) for v in f.read().split()]
                check(len(noted) == (1 if client == "first" else 2) and before <= noted[-1] <= time.monotonic(),
                      f"RTSP clip: the {client} client's start noted while it played ({noted}, began {before:.3f})")
        finally:
            status = media_servers.stop(srv)
        check(status == 0, f"RTSP clip: the server ends cleanly on SIGTERM (status {status})")


def main():
    Gst.init(None)
    test_clips()
    test_rtsp_clip()
    test_mjpeg()
    test_rtsp()
    test_rtsp_options()


t.run(main)
