#!/usr/bin/env python3
"""The browser check on files whose truth is known: a fragmented MP4 of H.264 as the clips are
written plays to its end in headless Chromium with its size and duration, and the check says so
when the size or the duration is not the one expected, or when the file is no video at all.

  test_browser_play.py WORK_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import browser_play  # noqa: E402
from e2e_support import Tally  # noqa: E402


def fragmented_clip(path, width, height, fps, frames, keyframe_every):
    """H.264 in a fragmented MP4 of 1 s fragments, as GStreamer makes it."""
    cmd = ["gst-launch-1.0", "-q", "videotestsrc", f"num-buffers={frames}", "pattern=ball", "!",
           f"video/x-raw,format=I420,width={width},height={height},framerate={fps}/1", "!",
           "x264enc", "speed-preset=ultrafast", f"key-int-max={keyframe_every}", "!", "h264parse", "!",
           "mp4mux", "fragment-duration=1000", "!", "filesink", f"location={path}"]
    subprocess.run(cmd, check=True, timeout=120)


def main(t):
    work = tempfile.mkdtemp(prefix="browser-", dir=sys.argv[1] if len(sys.argv) > 1 else None)
    try:
        run_cases(t, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run_cases(t, work):
    clip = os.path.join(work, "Intrus0.mp4")
    fragmented_clip(clip, 640, 360, 25, 150, 25)
    junk = os.path.join(work, "Intrus1.mp4")
    with open(junk, "wb") as f:
        f.write(b"\0\0\0\x18ftypisom" + os.urandom(4096))
    # (file, what is expected of it, whether the check must pass, what the problems must name)
    cases = [
        (clip, dict(width=640, height=360, duration=6.0), True, None),
        (clip, dict(width=320, height=240), False, "width 640, expected 320"),
        (clip, dict(duration=8.0), False, "duration 6."),
        (junk, dict(), False, "did not reach its end"),
    ]
    for path, expected, passes, named in cases:
        r = browser_play.play(path, **expected)
        what = f"{os.path.basename(path)} against {expected}: {r.as_json()}"
        if passes:
            t.check(r.ok, "plays to its end as expected: " + what)
        else:
            t.check(not r.ok and any(named in p for p in r.problems), f"refused, naming '{named}': " + what)


if __name__ == "__main__":
    tally = Tally()
    tally.run(lambda: main(tally))
