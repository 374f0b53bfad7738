#!/usr/bin/python3
"""An RTSP server for the tests and benchmarks, on 127.0.0.1 only (GStreamer's RTSP server).

Mounts:
  rtsp://127.0.0.1:PORT/h264    H.264 (x264enc, zerolatency, a key frame every second)
  rtsp://127.0.0.1:PORT/mjpeg   Motion JPEG (jpegenc, rtpjpegpay)

Both show the scene of scene.py (run `scene.py --help` for its timeline): a white box that
stands still for --still seconds, crosses the picture in --move seconds, then stands still.
Each client gets its own stream, and its timeline starts at its first frame: a client that
reconnects (after a restart of this server, for instance) sees the scene from the start.
That is, a client that was watching the box still at the right sees it at the left again on
reconnection: a detector that compares across the gap would see movement.

With --clip FILE it serves a clip made beforehand instead (H.264 in MP4, as it is, without
encoding again): one mount, rtsp://127.0.0.1:PORT/h264, each client from the clip's start at
the clip's own pace, the clip's last frame ending the stream. --start-file FILE appends one line
per client, the time.monotonic() of its first frame, so a benchmark can tell scene time from
its own clock. --keyint S sets the scene's H.264 key frame interval; --dump FILE appends every
H.264 access unit of the scene as sent (byte-stream), for a test to compare what it received.

Prints "PORT <n>" on its first line once it listens (--port 0, the default, picks a free
port), then one "URL <url>" line per mount, and writes the port to --port-file when given.
--port N starts it again on the port of an earlier run. --user and --password require HTTP
basic authentication. Stops cleanly (exit status 0) on SIGTERM or SIGINT, or when its
parent's stdin closes (--watch-stdin).
"""
import os
import signal
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_common  # noqa: E402

ENCODERS = {
    "h264": "x264enc name=enc tune=zerolatency speed-preset=ultrafast key-int-max={keyint} "
            "! rtph264pay name=pay0 pt=96 config-interval=-1",
    "mjpeg": "jpegenc quality=85 ! rtpjpegpay name=pay0 pt=26",
}


class SceneFactory(GstRtspServer.RTSPMediaFactory):
    """A media factory whose appsrc is fed the scene, frame by frame, from the client's start."""

    def __init__(self, scene, encoder, keyint=1.0, dump=None, start_file=None):
        super().__init__()
        self.scene = scene
        self.dump = dump if encoder == "h264" else None
        self.start_file = start_file
        s = scene
        caps = f"video/x-raw,format=I420,width={s.width},height={s.height},framerate={s.fps}/1"
        self.set_launch(f"( appsrc name=src format=time caps={caps} ! "
                        + ENCODERS[encoder].format(keyint=max(1, round(keyint * s.fps))) + " )")
        self.set_shared(False)
        self.connect("media-configure", self._configure)

    def _configure(self, _factory, media):
        src = media.get_element().get_child_by_name("src")
        state = {"n": 0}
        src.connect("need-data", self._need_data, state)
        if self.dump:
            # Every access unit the encoder gives, in the order sent (byte-stream).
            def dump(pad, info):
                buf = info.get_buffer()
                data = buf.extract_dup(0, buf.get_size())
                caps = pad.get_current_caps()
                if caps and caps.get_structure(0).get_value("stream-format") in ("avc", "avc3"):
                    # x264's units with 4-byte lengths, as the payloader asked: start codes instead.
                    units, i = [], 0
                    while i + 4 <= len(data):
                        n = int.from_bytes(data[i:i + 4], "big")
                        units.append(b"\x00\x00\x00\x01" + data[i + 4:i + 4 + n])
                        i += 4 + n
                    data = b"".join(units)
                with open(self.dump, "ab") as f:
                    f.write(data)
                return Gst.PadProbeReturn.OK
            enc = media.get_element().get_child_by_name("enc")
            enc.get_static_pad("src").add_probe(Gst.PadProbeType.BUFFER, dump)

    def _need_data(self, src, _length, state):
        n = state["n"]
        if n == 0 and self.start_file:
            with open(self.start_file, "a") as f:
                f.write(f"{time.monotonic():.3f}\n")
        s = self.scene
        data = s.i420(s.frame_x(n))
        buf = Gst.Buffer.new_wrapped(data)
        buf.pts = n * Gst.SECOND // s.fps
        buf.duration = Gst.SECOND // s.fps
        state["n"] = n + 1
        src.emit("push-buffer", buf)


class ClipFactory(GstRtspServer.RTSPMediaFactory):
    """A media factory that serves an H.264 MP4 clip as it is; notes when each client starts."""

    def __init__(self, path, start_file):
        super().__init__()
        self.start_file = start_file
        quoted = '"' + path.replace("\\", "\\\\").replace('"', '\\"') + '"'
        self.set_launch(f"( filesrc location={quoted} ! qtdemux ! h264parse "
                        "! rtph264pay name=pay0 pt=96 config-interval=-1 )")
        self.set_shared(False)
        self.connect("media-configure", self._configure)

    def _configure(self, _factory, media):
        if not self.start_file:
            return
        pay = media.get_element().get_child_by_name("pay0")
        pad = pay.get_static_pad("src")
        noted = {"done": False}

        def first_buffer(_pad, _info):
            if not noted["done"]:
                noted["done"] = True
                with open(self.start_file, "a") as f:
                    f.write(f"{time.monotonic():.3f}\n")
            return Gst.PadProbeReturn.REMOVE

        pad.add_probe(Gst.PadProbeType.BUFFER, first_buffer)


def add_arguments(ap):
    ap.add_argument("--clip", metavar="FILE", help="serve this H.264 MP4 clip at /h264 instead of the scene")
    ap.add_argument("--start-file", metavar="FILE", help="append the monotonic time of each client's first frame")
    ap.add_argument("--keyint", type=float, default=1.0, metavar="S", help="seconds between H.264 key frames (default 1)")
    ap.add_argument("--dump", metavar="FILE", help="append every H.264 access unit sent (byte-stream) to FILE")
    ap.add_argument("--digest", action="store_true", help="Digest authentication instead of Basic")
    ap.add_argument("--session-timeout", type=int, metavar="S",
                    help="sessions time out after S seconds without a sign of their client")


REQUEST_SIGNALS = ("options-request", "describe-request", "setup-request", "play-request", "pause-request",
                   "teardown-request", "get-parameter-request", "set-parameter-request")


def time_sessions_out(server, factories, seconds):
    """Gives every session the timeout, and closes the connection of a client that has a session
    and gave no sign of life for that long: a request (OPTIONS, GET_PARAMETER ...) or an RTCP
    report, as RTSP counts them.

    The server library never expires a session whose stream goes over the client's own
    connection (interleaved), so the timeout is kept here, as a camera keeps it."""
    last_sign = {}  # client -> monotonic time of its last request or report, once it has a session
    media_client = {}  # media -> the client that plays it (no media is shared)

    def on_session(client, session):
        session.set_timeout(seconds)
        last_sign[client] = time.monotonic()

    def on_request(client, context):
        if client in last_sign:
            last_sign[client] = time.monotonic()
        if context.media is not None:
            media_client[context.media] = client

    def on_client(_server, client):
        client.connect("new-session", on_session)
        for name in REQUEST_SIGNALS:
            client.connect(name, on_request)
        client.connect("closed", lambda c: last_sign.pop(c, None))

    def on_report(media):
        # From a streaming thread: only a time is stored (one assignment, under the GIL).
        client = media_client.get(media)
        if client in last_sign:
            last_sign[client] = time.monotonic()

    def on_prepared(media):
        pipeline = media.get_element().get_parent()
        for element in pipeline.iterate_elements():
            if element.get_factory() is not None and element.get_factory().get_name() == "rtpbin":
                element.connect("on-ssrc-active", lambda _bin, _session, _ssrc: on_report(media))

    def on_media(_factory, media):
        media.connect("prepared", on_prepared)
        media.connect("unprepared", lambda m: media_client.pop(m, None))

    server.connect("client-connected", on_client)
    for f in factories.values():
        f.connect("media-configure", on_media)

    def expire():
        now = time.monotonic()
        for client, at in list(last_sign.items()):
            if now - at > seconds:
                print(f"session timed out: no request or report for {now - at:.1f} s", file=sys.stderr, flush=True)
                del last_sign[client]
                client.close()
        return GLib.SOURCE_CONTINUE

    GLib.timeout_add(200, expire)


def require_login(server, factories, user, password, digest):
    auth = GstRtspServer.RTSPAuth()
    token = GstRtspServer.RTSPToken()
    token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "viewer")
    if digest:
        auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        auth.add_digest(user, password, token)
    else:
        auth.add_basic(GstRtspServer.RTSPAuth.make_basic(user, password), token)
    server.set_auth(auth)
    permissions = GstRtspServer.RTSPPermissions()
    permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_ACCESS, True)
    permissions.add_permission_for_role("viewer", GstRtspServer.RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, True)
    for f in factories.values():
        f.set_permissions(permissions)


def main():
    a, scene = server_common.parse_arguments(__doc__, add_arguments)
    if a.digest and a.user is None:
        sys.exit("--digest needs --user and --password")

    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(a.port))
    mounts = server.get_mount_points()
    if a.clip:
        factories = {"h264": ClipFactory(os.path.abspath(a.clip), a.start_file)}
    else:
        factories = {name: SceneFactory(scene, name, a.keyint, a.dump, a.start_file) for name in ENCODERS}
    if a.user is not None:
        require_login(server, factories, a.user, a.password, a.digest)
    if a.session_timeout is not None:
        time_sessions_out(server, factories, a.session_timeout)
    for name, f in factories.items():
        mounts.add_factory("/" + name, f)

    if server.attach(None) == 0:
        sys.exit(f"cannot listen on 127.0.0.1:{a.port}")
    port = server.get_bound_port()
    server_common.announce(port, a.port_file, [f"rtsp://127.0.0.1:{port}/{n}" for n in factories])

    loop = GLib.MainLoop()

    def stop(*_):
        # Close every client connection, so clients see the server go at once.
        server.client_filter(lambda _srv, _client: GstRtspServer.RTSPFilterResult.REMOVE)
        loop.quit()
        return GLib.SOURCE_REMOVE

    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, stop)
    if a.watch_stdin:
        def watch():
            sys.stdin.read()
            GLib.idle_add(stop)
        threading.Thread(target=watch, daemon=True).start()
    loop.run()


if __name__ == "__main__":
    main()
