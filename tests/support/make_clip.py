#!/usr/bin/env python3
"""Makes a video file of the test scene with gst-launch-1.0, at test time.

  make_clip.py OUT.mp4 [--codec h264] [scene options]     H.264 in MP4 (x264enc, mp4mux)
  make_clip.py OUT.avi --codec mjpeg [scene options]      Motion JPEG in AVI (jpegenc, avimux)

The clip shows the scene of scene.py (run `scene.py --help` for its timeline): the box still
for --still seconds, crossing in --move seconds, still for --after seconds, and ends there
(--still + --move + --after seconds). With --repeat it holds one whole cycle (there and back),
so that a player looping it sees no jump at the end.

From Python: `make_clip.make_clip(path, codec="h264", width=320, height=240, still=..., ...)`.
Needs no GObject bindings: the frames go to gst-launch-1.0 through a pipe.
"""
import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import scene as scene_mod  # noqa: E402

ENCODERS = {
    "h264": "x264enc speed-preset=ultrafast key-int-max=30 ! h264parse ! mp4mux",
    "mjpeg": "jpegenc quality=85 ! avimux",
}


def write_clip(path, scene, codec="h264"):
    """Writes the clip of scene to path; raises RuntimeError when gst-launch-1.0 fails."""
    if codec not in ENCODERS:
        raise ValueError(f"codec must be one of {', '.join(ENCODERS)}")
    s = scene
    cmd = ["gst-launch-1.0", "-q", "fdsrc", "fd=0", "!",
           "rawvideoparse", "format=i420", f"width={s.width}", f"height={s.height}",
           f"framerate={s.fps}/1", "!"] + ENCODERS[codec].split() + ["!", "filesink", f"location={path}"]
    proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stderr=subprocess.PIPE)
    frames = round(s.clip_seconds() * s.fps)
    try:
        for n in range(frames):
            proc.stdin.write(s.i420(s.frame_x(n)))
        proc.stdin.close()
    except BrokenPipeError:
        pass
    err = proc.stderr.read().decode(errors="replace")
    if proc.wait() != 0 or not os.path.isfile(path) or os.path.getsize(path) == 0:
        if os.path.exists(path):
            os.remove(path)
        raise RuntimeError(f"gst-launch-1.0 could not make {path}: {err.strip()}")


def make_clip(path, codec="h264", width=320, height=240, fps=30, still=5.0, move=4.0, after=5.0,
              repeat=False, moving=False):
    write_clip(path, scene_mod.Scene(width, height, fps, still, move, after, repeat, moving), codec)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out")
    ap.add_argument("--codec", choices=sorted(ENCODERS), default="h264")
    scene_mod.add_arguments(ap)
    a = ap.parse_args()
    try:
        write_clip(a.out, scene_mod.from_arguments(a), a.codec)
    except RuntimeError as e:
        sys.exit(str(e))


if __name__ == "__main__":
    main()
