#!/usr/bin/env python3
"""The clips the built headless watch makes play in a browser: Debian's Chromium, headless, plays
each to its end in a <video> element, at the stream's size, for the duration the watch said.

  test_browser_clips.py PROGRAM_DIR

The streams are served on 127.0.0.1 as the sources benchmark serves them (tests/support), a box
that never stops moving at 640x480: RTSP H.264 (the camera's own pictures copied into the clip)
and MJPEG over HTTP (encoded to H.264). The watch runs in alarm mode long enough to cut one clip
at the maximum length and to end the next when it stops; every clip it wrote is played.
"""
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

PROGRAM_DIR = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import browser_play  # noqa: E402
import media_servers  # noqa: E402
from e2e_support import Tally, start, stop  # noqa: E402

CLIP_ENDED = re.compile(r"clip (\S+\.mp4) ended: ([\d.]+) s")
MAX_LENGTH = 10
# Long enough for a whole clip cut at the maximum length and a part of the next, with the start
# of the source and the start delay before them.
WATCH_SECONDS = 24


def watch(tmp, url):
    """Runs the headless watch on url to its end; answers its output and the pictures folder."""
    cfg = os.path.join(tmp, "cfg")
    os.makedirs(os.path.join(cfg, "Torv Duruvoziruda"), exist_ok=True)
    with open(os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect v2.ini"), "w", newline="") as f:
        f.write("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Anglais\r\nUpdateAtStart=False\r\n"
                "Alarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")
    env = dict(os.environ, XDG_CONFIG_HOME=cfg)
    for name in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(name, None)
    pictures = tempfile.mkdtemp(prefix="pictures-", dir=tmp)
    proc = start([os.path.join(PROGRAM_DIR, "TorvDetect"), "--headless", "--mode", "alarm", "--source", url,
                  "--seconds", str(WATCH_SECONDS), "--pictures", pictures, "--reserve-mib", "0",
                  "--clips", "on", "--pre-roll", "1", "--post-roll", "1", "--clip-max", str(MAX_LENGTH)],
                 env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        out, _ = proc.communicate(timeout=WATCH_SECONDS + 120)
    finally:
        stop(proc)
    return out, pictures


def main(t):
    tmp = tempfile.mkdtemp(prefix="browser-clips-")
    try:
        for kind, mount, what in (("rtsp", "h264", "RTSP H.264, copied"), ("mjpeg", None, "MJPEG, encoded")):
            server = media_servers.start(kind, "--size", "640x480", "--moving")
            try:
                out, pictures = watch(tmp, server.url(mount) if mount else server.url())
            finally:
                media_servers.stop(server)
            ended = {os.path.realpath(m.group(1)): float(m.group(2)) for m in CLIP_ENDED.finditer(out)}
            clips = sorted(glob.glob(os.path.join(pictures, "*", "Intrus*.mp4")))
            t.check(len(clips) >= 2, f"{what}: a clip cut at {MAX_LENGTH} s and the next: {clips}\n{out}")
            for clip in clips:
                name = f"{what}: {os.path.basename(clip)}"
                seconds = ended.get(os.path.realpath(clip))
                if not t.check(seconds is not None, f"{name}: its end is said\n{out}"):
                    continue
                r = browser_play.play(clip, width=640, height=480, duration=seconds)
                t.check(r.ok, f"{name} plays to its end in Chromium, 640x480, {seconds} s: {r.as_json()}")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    tally = Tally()
    tally.run(lambda: main(tally))
