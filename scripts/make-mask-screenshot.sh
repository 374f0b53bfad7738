#!/usr/bin/env bash
# Makes docs/images/detector-mask.png under an Xvfb of its own: the analysis panel of the demo camera
# with its grid, a mask dragged over the middle of the room on the zones view like a person does,
# and the figure crossing it (its movement in the mask is ignored: the region splits in two).
# Usage: scripts/make-mask-screenshot.sh [build-dir]   (default: build; needs scripts/install-deps.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
if ! out=$(cmake --build "$build" -j2 --target TorvDetect torv_assets 2>&1); then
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
from e2e_support import (Desktop, DetectorWindow, Xvfb, copy_program_folder, demo_driver_index,  # noqa: E402
                         program_env, start, start_alarm_detection, stop, temp_folder)

with temp_folder() as tmp:
    prog = copy_program_folder(program_dir, tmp)
    env = program_env(tmp)
    demo = demo_driver_index(prog, env)
    with Xvfb() as x:
        desk = Desktop(x.display, env)
        proc = start([os.path.join(prog, "TorvDetect")], env=desk.env, cwd=tmp)
        try:
            win = DetectorWindow(desk, desk.find_window("^Torv Detect - "))
            connected = time.monotonic()
            start_alarm_detection(desk, win, demo, delay="1")
            win.click("Option2")
            win.click("OptGrille")
            # Drag over the zones of the middle of the room, x 128 to 191, y 24 to 215.
            vx, vy, _, _ = win.view_rect("right")
            desk.xdotool("mousemove", "--sync", str(vx + 136), str(vy + 30))
            desk.xdotool("mousedown", "1")
            desk.xdotool("mousemove", "--sync", str(vx + 160), str(vy + 120))
            desk.xdotool("mousemove", "--sync", str(vx + 184), str(vy + 210))
            desk.xdotool("mouseup", "1")
            desk.xdotool("mousemove", "0", "0")
            # The second crossing, the figure in the middle of the room (7 s into each 10 s).
            time.sleep(max(0.0, connected + 17.1 - time.monotonic()))
            path = os.path.join(images, "detector-mask.png")
            desk.screenshot(path + ".full.png", win.rect())
            subprocess.run(["convert", path + ".full.png", "+dither", "-colors", "256", "-strip", "PNG8:" + path],
                           check=True, timeout=120)
            os.remove(path + ".full.png")
            print(f"{path}: {os.path.getsize(path) // 1024} KB", flush=True)
            desk.key(win.window, "ctrl+q")
            proc.wait(timeout=60)
        finally:
            stop(proc)
PYTHON
