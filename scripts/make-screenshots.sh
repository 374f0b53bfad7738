#!/usr/bin/env bash
# Makes the README's pictures in docs/images/ under an Xvfb of its own: the detector's three panels
# while detection runs on the demo camera with the object in view, and the updater after it has
# installed a signed update from a local server. Both programs run from a temporary copy of the
# program folder with a fresh configuration folder, driven like a person with xdotool.
# Usage: scripts/make-screenshots.sh [build-dir]   (default: build; needs scripts/install-deps.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build}" && pwd)
if ! out=$(cmake --build "$build" -j2 --target TorvDetect Update torv_assets 2>&1); then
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
from e2e_support import (TITLE, Abort, Desktop, DetectorWindow, UpdateSite, UpdaterWindow, Xvfb,  # noqa: E402
                         copy_program_folder, demo_driver_index, install_update, language_texts, program_env,
                         start, start_alarm_detection, stop, temp_folder, wait_until)

# The demo camera's object crosses the room from 4 s to 10 s after the driver connects, every 10 s:
# in the middle of the room at 7 s. The pictures are taken in the second crossing, when detection
# has been running for a while.
PANEL_TIMES = (("Option1", "detector-video.png", 16.6),
               ("Option2", "detector-analysis.png", 17.0),
               ("Option3", "detector-detection.png", 17.4))


def save(desk, rect, name):
    """The window's rectangle of the screen as a PNG of at most 256 colours, small for the README."""
    path = os.path.join(images, name)
    desk.screenshot(path + ".full.png", rect)
    subprocess.run(["convert", path + ".full.png", "+dither", "-colors", "256", "-strip", "PNG8:" + path],
                   check=True, timeout=120)
    os.remove(path + ".full.png")
    print(f"{path}: {os.path.getsize(path) // 1024} KB", flush=True)


def detector():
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
                for option, name, at in PANEL_TIMES:
                    time.sleep(max(0.0, connected + at - time.monotonic()))
                    win.click(option)
                    time.sleep(0.25)
                    desk.xdotool("mousemove", "0", "0")
                    save(desk, win.rect(), name)
                desk.key(win.window, "ctrl+q")
                proc.wait(timeout=60)
            finally:
                stop(proc)


def updater():
    with temp_folder() as tmp:
        prog = copy_program_folder(program_dir, tmp)
        env = program_env(tmp)
        with UpdateSite(tmp, prog):
            with Xvfb() as x:
                desk = Desktop(x.display, env)
                proc = start([os.path.join(prog, "Update")], env=desk.env, cwd=tmp)
                try:
                    win = UpdaterWindow(desk, desk.find_window(f"^{TITLE} - Update$"))
                    install_update(desk, win, prog, lambda what: None)
                    last = language_texts(prog)["UpdateInformationsFileEndScanMessage"]
                    wait_until("the log's closing line", lambda: win.read_log().endswith("\n" + last), 120)
                    # A click in the log takes away the selection that reading it left.
                    desk.click(win.x + win.width // 2, win.y + win.height // 2)
                    desk.xdotool("mousemove", "0", str(win.y + win.height + 50))
                    time.sleep(0.25)
                    save(desk, (win.x, win.y, win.width, win.height), "updater.png")
                finally:
                    desk.release_clipboard()
                    stop(proc)


try:
    detector()
    updater()
except Abort as e:
    sys.exit(f"make-screenshots: {e}")
PYTHON
