#!/usr/bin/env bash
# Makes docs/images/detector-clip.png under an Xvfb of its own: the detection panel of the window
# watching a network camera (an MJPEG stream of a moving box served on 127.0.0.1 by tests/support)
# in alarm mode while the clip of the movement is written, the pointer on the button that opens
# the last clip, its tip naming the clip.
# Usage: scripts/make-clip-screenshot.sh [build-dir]   (default: build; needs scripts/install-deps.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
if ! out=$(cmake --build "$build" -j2 --target TorvDetect TorvDetectMedia torv_assets 2>&1); then
  echo "$out" >&2
  exit 1
fi
mkdir -p "$repo/docs/images"
exec python3 - "$build/TorvDetect" "$repo/docs/images" "$repo/tests" <<'PYTHON'
import glob
import os
import sys
import time

program_dir, images, tests = sys.argv[1:4]
sys.path.insert(0, os.path.join(tests, "e2e"))
sys.path.insert(0, os.path.join(tests, "support"))
import media_servers  # noqa: E402
from e2e_support import (Desktop, DetectorWindow, Xvfb, copy_program_folder, program_env,  # noqa: E402
                         start, stop, temp_folder, wait_until)

server = media_servers.start("mjpeg", "--size", "640x480", "--moving", "--move", "4")
try:
    with temp_folder() as tmp:
        prog = copy_program_folder(program_dir, tmp)
        env = program_env(tmp)
        folder = os.path.join(env["XDG_CONFIG_HOME"], "Torv Duruvoziruda")
        os.makedirs(folder)
        with open(os.path.join(folder, "TorvDetect v2.ini"), "w", newline="") as f:
            f.write("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Francais\r\nUpdateAtStart=False\r\n"
                    "Alarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")
        with open(os.path.join(folder, "TorvDetect sources.ini"), "w") as f:
            f.write(f"[Sources]\nCount=1\n[Source1]\nName=Porche\nUrl={server.url()}\n")
        os.chmod(os.path.join(folder, "TorvDetect sources.ini"), 0o600)
        with Xvfb() as x:
            desk = Desktop(x.display, env)
            proc = start([os.path.join(prog, "TorvDetect")], env=desk.env, cwd=tmp)
            try:
                win = DetectorWindow(desk, desk.find_window("^Torv Detect - "))
                # No camera here: the source is the first driver, which Start Video connects.
                win.click("cmdCapture")
                win.click("CmdDetection")
                wait_until("the first clip", lambda: glob.glob(os.path.join(prog, "*", "Intrus*.mp4")), 90)
                time.sleep(2)
                win.click("Option3")
                desk.xdotool("mousemove", "--sync", *map(str, win.point("CmdClip")))
                time.sleep(1.5)  # the tip shows after a moment
                desk.picture_for_readme(os.path.join(images, "detector-clip.png"), win.rect())
                desk.key(win.window, "ctrl+q")
                proc.wait(timeout=60)
            finally:
                stop(proc)
finally:
    media_servers.stop(server)
PYTHON
