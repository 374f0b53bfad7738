#!/usr/bin/env python3
"""Runs TorvDetect --headless from a copy of the program folder on the demo camera.

The demo camera's object enters the room 4 s after the driver connects, so a run with a start
delay of 1 s and enough seconds sees movement whatever the load of the machine.
"""
import datetime
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

PROGRAM_DIR = sys.argv[1]
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import Tally  # noqa: E402

t = Tally()
check = t.check


def settings_text(alarme, car=1):
    return ("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Anglais\r\nUpdateAtStart=False\r\n"
            f"Alarme={alarme}\r\nCAR={car}\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")


def sound_players(prog):
    """Processes playing the sound of the program folder prog (TorvDetect --play-sound)."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        if len(args) > 1 and args[0].decode(errors="replace").startswith(prog) and args[1] == b"--play-sound":
            found.append(int(pid))
    return found


def setup(tmp, alarme):
    prog = os.path.join(tmp, "prog")
    shutil.copytree(PROGRAM_DIR, prog, symlinks=True,
                    ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
    cfg = os.path.join(tmp, "cfg")
    os.makedirs(os.path.join(cfg, "Torv Duruvoziruda"))
    ini = os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect v2.ini")
    with open(ini, "w", newline="") as f:
        f.write(settings_text(alarme))
    env = dict(os.environ, XDG_CONFIG_HOME=cfg)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return prog, ini, env


def read_bmp(path):
    """Width, height and bits per pixel of a Windows bitmap; raises on anything else."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:2] == b"BM", "not a bitmap"
    size, = struct.unpack_from("<I", data, 2)
    assert size == len(data), "size field does not match the file"
    offset, = struct.unpack_from("<I", data, 10)
    width, height, planes, bpp = struct.unpack_from("<iiHH", data, 18)
    row = (width * bpp // 8 + 3) & ~3
    assert offset + row * abs(height) <= len(data), "pixel data cut"
    return width, height, bpp, data, offset, row


def white_pixels_in_stamp(info):
    width, height, bpp, data, offset, row = info
    count = 0
    for y in range(8, 24):            # the stamp's line, from the top
        r = height - 1 - y if height > 0 else y
        for x in range(10, 160):
            b, g, rr = data[offset + r * row + x * 3: offset + r * row + x * 3 + 3]
            if (b, g, rr) == (255, 255, 255):
                count += 1
    return count


exe = os.path.join(PROGRAM_DIR, "TorvDetect")

# --help and a wrong option.
r = subprocess.run([exe, "--help"], capture_output=True, text=True, timeout=60)
check(r.returncode == 0 and "--headless" in r.stdout, "--help prints the usage and exits 0")
r = subprocess.run([exe, "--no-such-option"], capture_output=True, text=True, timeout=60)
check(r.returncode == 2 and "unknown option --no-such-option" in r.stderr, "an unknown option exits 2 with a reason")
r = subprocess.run([exe, "--driver", "0"], capture_output=True, text=True, timeout=60)
check(r.returncode == 2, "--driver without --headless is refused")

# Alarm mode: pictures in today's folder, each a valid 24-bit bitmap with the white stamp.
with tempfile.TemporaryDirectory() as tmp:
    prog, ini, env = setup(tmp, "True")
    before = open(ini, "rb").read()
    r = subprocess.run([os.path.join(prog, "TorvDetect"), "--headless", "--seconds", "12"],
                       capture_output=True, text=True, timeout=120, env=env, cwd=tmp)
    print(r.stdout, flush=True)
    check(r.returncode == 0, f"alarm run exits 0 (got {r.returncode}; stderr: {r.stderr[-500:]})")
    today = datetime.date.today().strftime("%m-%d-%Y")
    folder = os.path.join(prog, today)
    files = sorted(os.listdir(folder)) if os.path.isdir(folder) else []
    pictures = [p for p in files if p.endswith(".bmp")]
    check(len(pictures) >= 1, f"pictures were saved in {today}/ (got {files})")
    # The demo camera's clips (on by default in alarm mode) beside the pictures they are named after.
    clips = [p for p in files if p.endswith(".mp4")]
    check(all(c[:-4] + ".bmp" in pictures for c in clips) and len(clips) + len(pictures) == len(files),
          f"beside the pictures only their clips ({files})")
    check(all(p == f"Intrus{i}.bmp" for i, p in enumerate(sorted(pictures, key=lambda n: int(n[6:-4])))),
          "pictures are numbered Intrus0.bmp, Intrus1.bmp ... without gaps")
    saved_lines = [l for l in r.stdout.splitlines() if "movement:" in l and ", saved " in l]
    check(len(saved_lines) == len(pictures), "one line per saved picture")
    for p in pictures:
        try:
            info = read_bmp(os.path.join(folder, p))
            check(info[:3] == (325, 245, 24), f"{p} is a 325 x 245 24-bit bitmap (got {info[:3]})")
            check(white_pixels_in_stamp(info) > 20, f"{p} carries the white date stamp")
        except AssertionError as e:
            check(False, f"{p}: {e}")
    check("stopped (time is up)" in r.stdout, "the run ends with its closing line")
    check(open(ini, "rb").read() == before, "the settings file is only read")

# Ring mode chosen on the command line over the settings' alarm mode: no pictures, a line per
# movement; SIGTERM stops it cleanly.
with tempfile.TemporaryDirectory() as tmp:
    prog, ini, env = setup(tmp, "True")
    p = subprocess.Popen([os.path.join(prog, "TorvDetect"), "--headless", "--mode", "ring"], stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True, env=env, cwd=tmp)
    lines = []
    deadline = time.time() + 90
    while time.time() < deadline:
        line = p.stdout.readline()
        if not line:
            break
        lines.append(line)
        if "alarm sound" in line:
            break
    players = []
    deadline = time.time() + 10
    while not players and time.time() < deadline:
        players = sound_players(prog)
        time.sleep(0.05)
    check(players, "ring mode plays the sound in a child process (TorvDetect --play-sound)")
    p.send_signal(signal.SIGTERM)
    try:
        out, err = p.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        p.kill()
        out, err = p.communicate()
    lines += out.splitlines(keepends=True)
    text = "".join(lines)
    print(text, flush=True)
    check(any("alarm sound" in l for l in lines), "ring mode reports the alarm sound on movement")
    check(p.returncode == 0, f"SIGTERM ends the watch with exit code 0 (got {p.returncode}; {err[-500:]})")
    check("stopped (signal)" in text, "SIGTERM ends the watch with its closing line")
    check(not any(n[:2].isdigit() and "-" in n for n in os.listdir(prog)), "ring mode saves no pictures")
    # Stopped while its sound plays, the watch ends the player too.
    check(not sound_players(prog), f"no sound player is left after the watch ends ({sound_players(prog)})")

sys.exit(t.finish())
