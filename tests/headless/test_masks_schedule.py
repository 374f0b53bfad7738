#!/usr/bin/env python3
"""The headless watch with a mask (saved for the camera in the options file, or --mask) and with
an arming schedule, on the demo camera: its figure crosses the room (rows 68 to 199, the whole
width) from 4 s to 10 s after the driver connects."""
import datetime
import os
import shutil
import subprocess
import sys
import tempfile

PROGRAM_DIR = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import Tally  # noqa: E402

t = Tally()
check = t.check


def setup(tmp):
    """A copy of the program folder, and a configuration folder with a start delay of 1 s."""
    prog = os.path.join(tmp, "prog")
    shutil.copytree(PROGRAM_DIR, prog, symlinks=True,
                    ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
    cfg = os.path.join(tmp, "cfg", "Torv Duruvoziruda")
    os.makedirs(cfg)
    with open(os.path.join(cfg, "TorvDetect v2.ini"), "w", newline="") as f:
        f.write("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Anglais\r\nUpdateAtStart=False\r\n"
                "Alarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")
    env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(tmp, "cfg"))
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return prog, cfg, env


def pictures(prog):
    return [os.path.join(root, f) for root, _, files in os.walk(prog) for f in files
            if f.startswith("Intrus") and f.endswith(".bmp")]


def watch(prog, env, *args, seconds):
    p = subprocess.run([os.path.join(prog, "TorvDetect"), "--headless", "--seconds", str(seconds), *args],
                       env=env, capture_output=True, text=True, timeout=seconds + 60)
    print(p.stdout + p.stderr, flush=True)
    return p


with tempfile.TemporaryDirectory() as tmp:
    prog, cfg, env = setup(tmp)
    options = os.path.join(cfg, "TorvDetect v2 options.ini")
    with open(options, "w") as f:
        f.write("[Options]\n[Masks]\nCamera1=Torv Demo Camera\nMask1=0,60,320,150\n")

    # The mask saved for the camera covers every place the figure walks: no picture.
    p = watch(prog, env, seconds=13)
    check(p.returncode == 0, f"the masked watch ends normally ({p.returncode})")
    check("mask saved for the camera: 63 % of the picture ignored" in p.stdout, "the saved mask is said")
    check("detection started" in p.stdout, "detection ran")
    check(not pictures(prog), f"a figure walking only in the masked area gives no picture ({pictures(prog)})")

    # --mask comes instead of the saved mask: the ceiling alone masked, the figure gives pictures.
    ceiling = os.path.join(tmp, "ceiling.txt")
    with open(ceiling, "w") as f:
        f.write("# the ceiling\n0 0 320 40\n")
    p = watch(prog, env, "--mask", ceiling, seconds=13)
    check(f"mask from {ceiling}: 17 % of the picture ignored" in p.stdout, "the --mask file is said")
    check(len(pictures(prog)) >= 2, f"walking outside the mask gives pictures ({len(pictures(prog))})")

    bad = os.path.join(tmp, "bad.txt")
    with open(bad, "w") as f:
        f.write("0 0 320\n")
    p = watch(prog, env, "--mask", bad, seconds=5)
    check(p.returncode == 78 and f"TorvDetect: configuration error: {bad}: line 1: a rectangle is four whole numbers"
          in p.stderr, f"a mask file that does not read ends the watch at once ({p.returncode})")

    # The schedule: armed now (an hour each side), or not before two hours from now.
    now = datetime.datetime.now()
    hhmm = lambda d: (now + datetime.timedelta(hours=d)).strftime("%H:%M")  # noqa: E731
    p = watch(prog, env, "--schedule", f"{hhmm(-1)}-{hhmm(1)}", seconds=4)
    check(f"armed {hhmm(-1)}-{hhmm(1)}, detection starts 1 s after arming" in p.stdout
          and "schedule: armed, detection starts in 1 s" in p.stdout and "detection started" in p.stdout,
          "inside the schedule's window detection is armed at start")
    p = watch(prog, env, "--schedule", f"{hhmm(2)}-{hhmm(3)}", seconds=4)
    check(f"schedule: waiting to arm ({hhmm(2)}-{hhmm(3)})" in p.stdout and "detection started" not in p.stdout
          and "after 0 ticks" in p.stdout, "outside the schedule's window detection waits")
    p = watch(prog, env, "--schedule", "tonight", seconds=4)
    check(p.returncode == 78 and '--schedule: "tonight" is not valid (HH:MM-HH:MM' in p.stderr,
          "a schedule that does not read is refused")

sys.exit(t.finish())
