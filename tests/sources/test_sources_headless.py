#!/usr/bin/env python3
"""The headless watch on network cameras and a video file, against the test servers on 127.0.0.1.

For each source (RTSP H.264, RTSP MJPEG, MJPEG over HTTP, an H.264 clip made now) the scene is
"box still, then moving, then still": pictures are saved while it moves and none while it is
still. The RTSP server stopped for a few seconds and started again gives one "signal lost" and
one "signal back" line and no picture from the gap (the stream starts again with the box at its
first place, which a comparison across the gap would take for movement), and detection goes on.
A wrong password, an unknown host and a refused port end at once with a message naming the
source with its password hidden, and so does an H.264 camera where no H.264 decoder is
installed. --list-drivers lists the saved sources, password hidden.
A server that times sessions out after a few seconds is watched for several times that timeout
with no loss (the watch keeps its session alive), and a server that asks for Digest
authentication plays with the right password and refuses a wrong one.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

PROGRAM_DIR = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from e2e_support import Tally, stop  # noqa: E402
import headless_watch  # noqa: E402
import make_clip  # noqa: E402
import media_servers  # noqa: E402

t = Tally()
check = t.check
SECRET = "s3cr3t-pw"
STILL, MOVE = 6.0, 3.0


def setup(tmp):
    prog, env = headless_watch.setup(tmp, PROGRAM_DIR)
    return prog, env["XDG_CONFIG_HOME"], env


class Watch(headless_watch.Watch):
    """A running headless watch in alarm mode on source; its lines with the time each arrived."""

    def __init__(self, prog, env, source, seconds):
        super().__init__(prog, env, ["--mode", "alarm", "--source", source, "--seconds", str(seconds)])

    def wait_for(self, text, timeout):
        """The arrival time of the first line (from now on) holding text, or None."""
        return super().wait_for(re.escape(text), timeout)[0]

    def finish(self, timeout=120):
        return super().finish(timeout)

    def movements(self):
        return [at for at, line in self.lines if "movement:" in line]


def pictures(prog):
    found = []
    for root, _dirs, files in os.walk(prog):
        found += [os.path.join(root, f) for f in files if f.startswith("Intrus") and f.endswith(".bmp")]
    return found


def clear_pictures(prog):
    for p in pictures(prog):
        os.remove(p)


def check_scene(prog, env, name, url):
    """Pictures while the box moves (from STILL to STILL + MOVE after the first frame), none
    while it is still, on both sides."""
    clear_pictures(prog)
    w = Watch(prog, env, url, STILL + MOVE + 7)
    started = w.wait_for("watching with", 60)
    rc = w.finish()
    moves = w.movements()
    text = w.text()
    check(rc == 0 and started is not None, f"{name}: the watch runs to its end\n{text}")
    check(len(moves) >= 2 and len(pictures(prog)) == len(moves),
          f"{name}: pictures are saved while the box moves ({len(moves)} movement lines)\n{text}")
    # The stream's clock starts at its first frame, a little after the watch starts.
    early = [m - started for m in moves if m - started < STILL - 0.5]
    late = [m - started for m in moves if m - started > STILL + MOVE + 4.0]
    check(not early and not late,
          f"{name}: no picture while the box is still (early {early}, late {late})\n{text}")
    check("signal lost" not in text, f"{name}: no loss reported\n{text}")
    # No line from Qt or GStreamer (a clip starting again once set off a GStreamer assertion).
    check(not "".join(w.err).strip(), f"{name}: nothing on standard error\n{''.join(w.err)}")


def check_gap(prog, env):
    """The RTSP server stopped for a few seconds and started again."""
    clear_pictures(prog)
    srv = media_servers.start("rtsp", "--still", "4", "--move", "2", user="cam", password=SECRET)
    try:
        w = Watch(prog, env, srv.url("h264"), 60)
        check(w.wait_for("watching with", 60) is not None, "gap: the watch starts")
        first_move = w.wait_for("movement:", 40)
        check(first_move is not None, f"gap: movement before the gap\n{w.text()}")
        time.sleep(4)  # the box is still at its last place
        before_gap = len(w.movements())
        media_servers.stop(srv)
        lost = w.wait_for("signal lost:", 30)
        check(lost is not None, f"gap: one 'signal lost' line\n{w.text()}")
        time.sleep(4)
        srv = media_servers.restart(srv)
        back = w.wait_for("signal back:", 60)
        check(back is not None, f"gap: one 'signal back' line\n{w.text()}")
        # After the gap the box stands at its first place for 4 s, then moves again.
        after = w.wait_for("movement:", 30)
        check(after is not None and after - back > 3.0,
              f"gap: no picture from the gap, detection goes on after it (back {back}, next movement {after})"
              f"\n{w.text()}")
        stop(w.proc)
        w.finish()
        text = w.text()
        gap_moves = [m for m in w.movements() if lost - 0.1 <= m <= back + 3.0]
        check(not gap_moves and len(w.movements()) > before_gap, f"gap: nothing saved across the gap\n{text}")
        check(text.count("signal lost:") == 1 and text.count("signal back:") == 1,
              f"gap: one line each\n{text}")
        check(SECRET not in text and "cam:***@127.0.0.1" in text, f"gap: the password never shows\n{text}")
    finally:
        media_servers.stop(srv)


def check_refusal(prog, env, url, cause, status=1, lead="cannot watch"):
    """The watch on url ends at once with a message naming the source, password hidden, and cause:
    a source that refuses with 1, an address that can never be watched as a configuration error."""
    began = time.monotonic()
    r = subprocess.run([os.path.join(prog, "TorvDetect"), "--headless", "--source", url, "--seconds", "60"],
                       env=env, capture_output=True, text=True, timeout=120)
    took = time.monotonic() - began
    out = r.stdout + r.stderr
    check(r.returncode == status and cause in r.stderr and lead in r.stderr and took < 30,
          f"{cause}: a clear message at once ({took:.1f} s, exit {r.returncode})\n{out}")
    check(SECRET not in out and ":***@" in out, f"{cause}: the password is hidden\n{out}")


def check_keep_alive(prog, env):
    """A server that ends a session after TIMEOUT s without a sign of its client (a request, or an
    RTCP report): the box stays still for several timeouts, then moves. The watch must still be
    getting the stream then, with no loss on the way."""
    timeout = 10
    still = 3.5 * timeout
    clear_pictures(prog)
    srv = media_servers.start("rtsp", "--session-timeout", str(timeout), "--still", str(still), "--move", str(MOVE))
    try:
        w = Watch(prog, env, srv.url("h264"), still + MOVE + 5)
        started = w.wait_for("watching with", 60)
        rc = w.finish()
    finally:
        media_servers.stop(srv)
    text = w.text()
    check(rc == 0 and started is not None, f"keep-alive: the watch runs to its end\n{text}")
    check("signal lost" not in text, f"keep-alive: no loss in {still + MOVE:.0f} s of a session timing out "
          f"after {timeout} s\n{text}")
    late = [m - started for m in w.movements() if m - started > still - 0.5]
    early = [m - started for m in w.movements() if m - started <= still - 0.5]
    check(late and not early, f"keep-alive: the box's movement after {still:.0f} s is seen, nothing before it "
          f"(early {early}, late {late})\n{text}")


def check_digest(prog, env):
    """A server that asks for Digest authentication (and offers nothing else)."""
    srv = media_servers.start("rtsp", "--digest", "--still", str(STILL), "--move", str(MOVE), user="cam",
                              password=SECRET)
    try:
        check_scene(prog, env, "RTSP H.264 with Digest", srv.url("h264"))
        check_refusal(prog, env, srv.url("h264", password="wrong-" + SECRET),
                      "access refused: wrong user name or password")
    finally:
        media_servers.stop(srv)


def check_bad_input(prog, env):
    srv = media_servers.start("rtsp", user="cam", password=SECRET)
    web = media_servers.start("mjpeg", user="cam", password=SECRET)
    try:
        cases = [
            (srv.url("h264", password="wrong-" + SECRET), "access refused: wrong user name or password"),
            (web.url(password="wrong-" + SECRET), "access refused: wrong user name or password"),
            (web.url().replace("/stream.mjpg", "/nothing.mjpg"), "not found on the server"),
            (f"rtsp://cam:{SECRET}@camera.invalid/live", "unknown host camera.invalid"),
            (f"http://cam:{SECRET}@no-such-camera.invalid/video.mjpg", "unknown host no-such-camera.invalid"),
        ]
        for url, cause in cases:
            check_refusal(prog, env, url, cause)
        check_refusal(prog, env, f"rtsp://cam:{SECRET}@127.0.0.1:{srv.port}:x/h264", "malformed URL", 78,
                      "configuration error")
    finally:
        media_servers.stop(srv)
        media_servers.stop(web)


def check_missing_decoder(prog, env, tmp):
    """GStreamer with no H.264 decoder at all (a plugin folder holding only what reading RTSP
    needs): the watch on an RTSP H.264 camera ends at once, saying that no decoder is installed."""
    info = subprocess.run(["gst-inspect-1.0", "coreelements"], capture_output=True, text=True).stdout
    found = [line.split()[-1] for line in info.splitlines() if line.strip().startswith("Filename")]
    if not found:
        check(False, f"missing decoder: gst-inspect-1.0 does not say where the plugins are\n{info}")
        return
    plugins = os.path.join(tmp, "plugins-without-h264")
    os.makedirs(plugins)
    for name in ("coreelements", "app", "rtsp", "rtp", "rtpmanager", "playback", "typefindfunctions",
                 "videoconvertscale", "udp", "tcp", "videoparsersbad", "pbtypes"):
        path = os.path.join(os.path.dirname(found[0]), f"libgst{name}.so")
        if os.path.exists(path):
            os.symlink(path, os.path.join(plugins, os.path.basename(path)))
    limited = dict(env, GST_PLUGIN_SYSTEM_PATH_1_0=plugins, GST_PLUGIN_PATH_1_0="",
                   GST_REGISTRY_1_0=os.path.join(tmp, "registry-without-h264.bin"))
    srv = media_servers.start("rtsp", user="cam", password=SECRET)
    try:
        r = subprocess.run([os.path.join(prog, "TorvDetect"), "--headless", "--source", srv.url("h264"),
                            "--seconds", "60"], env=limited, capture_output=True, text=True, timeout=120)
        out = r.stdout + r.stderr
        check(r.returncode == 1 and "cannot watch" in r.stderr and "no decoder is installed for H.264" in r.stderr,
              f"missing decoder: named at once (exit {r.returncode})\n{out}")
        check(SECRET not in out, f"missing decoder: the password is hidden\n{out}")
    finally:
        media_servers.stop(srv)


def check_list(prog, env, cfg):
    with open(os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect sources.ini"), "w") as f:
        f.write(f"[Sources]\nCount=2\n[Source1]\nName=Porch\nUrl=rtsp://cam:{SECRET}@10.0.0.9/live\n"
                "[Source2]\nName=Clip\nUrl=/videos/clip.mp4\n")
    # Without a runtime folder named (a cron job, a bare shell), which Qt warned about.
    bare = {k: v for k, v in env.items() if k != "XDG_RUNTIME_DIR"}
    r = subprocess.run([os.path.join(prog, "TorvDetect"), "--list-drivers"], env=bare, capture_output=True,
                       text=True, timeout=60)
    check(r.stderr == "", f"--list-drivers: nothing on standard error\n{r.stderr}")
    lines = r.stdout.splitlines()
    porch = [i for i, line in enumerate(lines) if "Porch rtsp://cam:***@10.0.0.9/live" in line]
    clip = [i for i, line in enumerate(lines) if "Clip /videos/clip.mp4" in line]
    demo = [i for i, line in enumerate(lines) if "Torv Demo Camera" in line]
    check(r.returncode == 0 and porch and clip and demo and porch[0] < clip[0] < demo[0]
          and SECRET not in r.stdout, f"--list-drivers: sources before the demo camera, password hidden\n{r.stdout}")
    os.remove(os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect sources.ini"))


def main():
    with tempfile.TemporaryDirectory() as tmp:
        prog, cfg, env = setup(tmp)
        check_list(prog, env, cfg)
        check_bad_input(prog, env)
        check_missing_decoder(prog, env, tmp)

        srv = media_servers.start("rtsp", "--still", str(STILL), "--move", str(MOVE))
        try:
            check_scene(prog, env, "RTSP H.264", srv.url("h264"))
            check_scene(prog, env, "RTSP MJPEG", srv.url("mjpeg"))
        finally:
            media_servers.stop(srv)
        srv = media_servers.start("mjpeg", "--still", str(STILL), "--move", str(MOVE), user="cam", password=SECRET)
        try:
            check_scene(prog, env, "MJPEG over HTTP", srv.url())
        finally:
            media_servers.stop(srv)
        clip = os.path.join(tmp, "scene.mp4")
        make_clip.make_clip(clip, "h264", still=STILL, move=MOVE, after=30)
        check_scene(prog, env, "H.264 clip", clip)

        check_gap(prog, env)
        check_keep_alive(prog, env)
        check_digest(prog, env)


t.run(main)
