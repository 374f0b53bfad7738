#!/usr/bin/env bash
# Makes docs/images/large-frame-before.png and large-frame-after.png: a 1280x720 camera (a clip of
# GStreamer's test pattern with a ball moving near its bottom-right corner, as a video file source)
# watched by the window under an Xvfb of its own, and, for comparison, the part of that frame the
# detector used to watch when it drew large frames unscaled from the top-left (its 325x245 pixels).
# Usage: scripts/make-large-frame-screenshots.sh [build-dir]   (default: build; needs scripts/install-deps.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
if ! out=$(cmake --build "$build" -j2 --target TorvDetect TorvDetectMedia torv_assets 2>&1); then
  echo "$out" >&2
  exit 1
fi
mkdir -p "$repo/docs/images"
exec python3 - "$build/TorvDetect" "$repo/docs/images" "$repo/tests/e2e" <<'PYTHON'
import os
import subprocess
import sys
import time

program_dir, images, support = sys.argv[1:4]
sys.path.insert(0, support)
from e2e_support import (Desktop, DetectorWindow, Xvfb, copy_program_folder, program_env,  # noqa: E402
                         start, start_alarm_detection, stop, temp_folder)


def small_png(full, name):
    path = os.path.join(images, name)
    subprocess.run(["convert", full, "+dither", "-colors", "256", "-strip", "PNG8:" + path], check=True,
                   timeout=120)
    print(f"{path}: {os.path.getsize(path) // 1024} KB", flush=True)


with temp_folder() as tmp:
    clip = os.path.join(tmp, "camera-720p.avi")
    subprocess.run(["gst-launch-1.0", "-q", "compositor", "name=c", "sink_1::xpos=880", "sink_1::ypos=400", "!",
                    "video/x-raw,width=1280,height=720,framerate=15/1", "!", "jpegenc", "!", "avimux", "!",
                    "filesink", "location=" + clip,
                    "videotestsrc", "num-buffers=300", "pattern=smpte", "!",
                    "video/x-raw,width=1280,height=720,framerate=15/1", "!", "c.",
                    "videotestsrc", "num-buffers=300", "pattern=ball", "!",
                    "video/x-raw,width=400,height=320,framerate=15/1", "!", "c."],
                   check=True, timeout=300)
    # What the detector watched of such a frame before: the top-left of the frame, at its own size.
    frame = os.path.join(tmp, "frame.png")
    subprocess.run(["gst-launch-1.0", "-q", "filesrc", "location=" + clip, "!", "avidemux", "!", "jpegdec", "!",
                    "videoconvert", "!", "pngenc", "snapshot=true", "!", "filesink", "location=" + frame],
                   check=True, timeout=120)
    crop = os.path.join(tmp, "crop.png")
    subprocess.run(["convert", frame, "-crop", "325x245+0+0", "+repage", crop], check=True, timeout=120)
    small_png(crop, "large-frame-before.png")

    prog = copy_program_folder(program_dir, tmp)
    env = program_env(tmp)
    sources = os.path.join(env["XDG_CONFIG_HOME"], "Torv Duruvoziruda")
    os.makedirs(sources, exist_ok=True)
    with open(os.path.join(sources, "TorvDetect sources.ini"), "w") as f:
        f.write(f"[Sources]\nCount=1\n\n[Source1]\nName=Camera 720p\nUrl={clip}\nAnalysis=robust\n")
    os.chmod(os.path.join(sources, "TorvDetect sources.ini"), 0o600)
    with Xvfb() as x:
        desk = Desktop(x.display, env)
        proc = start([os.path.join(prog, "TorvDetect")], env=desk.env, cwd=tmp)
        try:
            win = DetectorWindow(desk, desk.find_window("^Torv Detect - "))
            start_alarm_detection(desk, win, 0, delay="1")
            time.sleep(4)
            win.click("Option1")
            time.sleep(1.2)
            desk.xdotool("mousemove", "0", "0")
            shot = os.path.join(tmp, "after.png")
            desk.screenshot(shot, win.rect())
            small_png(shot, "large-frame-after.png")
            desk.key(win.window, "ctrl+q")
            proc.wait(timeout=60)
        finally:
            stop(proc)
PYTHON
