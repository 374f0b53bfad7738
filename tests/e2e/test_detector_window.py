#!/usr/bin/env python3
"""The built detector driven like a person under an Xvfb of its own, on the demo camera.

A fresh configuration folder and a copy of the program folder: Start Video, a start delay of 1 s
typed into its box, alarm mode chosen in the mode box, Démarrage détection; the demo camera's
object enters the room 4 s after the driver connects, so the intruder pictures land in today's
folder; Ctrl+Q quits and the settings file holds the chosen values.

Usage: test_detector_window.py <program folder> [<folder for screenshots of a failure>]
"""
import configparser
import datetime
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Abort, Desktop, DetectorWindow, Tally, Xvfb, copy_program_folder,  # noqa: E402
                         demo_body_pixels, demo_driver_index, drive, eventually, listing, program_env, read_bmp,
                         start, start_alarm_detection, temp_folder, today_folder_name, wait_until,
                         white_stamp_pixels)

PROGRAM_DIR = os.path.abspath(sys.argv[1])
FAILURE_DIR = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.getcwd()
SETTINGS_SECTION = "Torv - TorvDetect v2.0 - Config"
WANTED_PICTURES = 3

t = Tally()
program_before = listing(PROGRAM_DIR)


def settings_values(path):
    parser = configparser.ConfigParser(interpolation=None, comment_prefixes=("#", ";"))
    parser.optionxform = str
    with open(path, encoding="utf-8") as f:
        parser.read_string(f.read())
    return dict(parser[SETTINGS_SECTION])


def pictures_in(folder):
    if not os.path.isdir(folder):
        return []
    return sorted((n for n in os.listdir(folder) if n.startswith("Intrus") and n.endswith(".bmp")),
                  key=lambda n: int(n[6:-4]) if n[6:-4].isdigit() else -1)


def check_picture(path):
    """Checks one saved picture; answers whether it shows the intruder's body."""
    name = os.path.basename(path)
    r = subprocess.run(["identify", "-format", "%m %w %h %z %[channels] %[type]", path], capture_output=True,
                       text=True, timeout=60)
    t.check(r.returncode == 0 and r.stdout.split()[:4] == ["BMP3", "325", "245", "8"]
            and r.stdout.split()[4] == "srgb",
            f"{name}: ImageMagick reads a 325 x 245 bitmap of 8-bit RGB channels ({r.stdout or r.stderr})")
    try:
        width, height, bpp, pixel = read_bmp(path)
    except (ValueError, OSError) as e:
        t.check(False, f"{name}: {e}")
        return False
    t.check((width, height, bpp) == (325, 245, 24), f"{name} is 325 x 245 at 24 bits ({width} x {height} x {bpp})")
    t.check(white_stamp_pixels(pixel) > 20, f"{name} carries the white date and time stamp")
    return demo_body_pixels(pixel, width, height) > 1000


def main():
    with temp_folder() as tmp:
        prog = copy_program_folder(PROGRAM_DIR, tmp)
        env = program_env(tmp)
        settings_file = os.path.join(env["XDG_CONFIG_HOME"], "Torv Duruvoziruda", "TorvDetect v2.ini")
        demo = demo_driver_index(prog, env)

        with Xvfb() as x:
            desk = Desktop(x.display, env)
            proc = start([os.path.join(prog, "TorvDetect")], env=desk.env, cwd=tmp,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            drive(t, desk, proc, os.path.join(FAILURE_DIR, "detector-failure.png"),
                  lambda: run_detector(desk, proc, prog, demo))

        # The settings the person chose, written at the end of the run.
        if t.check(os.path.isfile(settings_file), "the settings file was written in the configuration folder"):
            values = settings_values(settings_file)
            t.check(values.get("CAR") == "1", f"CAR=1 (the start delay typed) ({values.get('CAR')!r})")
            t.check(values.get("Alarme") == "True", f"Alarme=True (alarm mode chosen) ({values.get('Alarme')!r})")
            t.check({k: values.get(k) for k in ("Langue", "UpdateAtStart", "Seuil", "FrameRate", "Resolution")} ==
                    {"Langue": "Francais", "UpdateAtStart": "False", "Seuil": "30", "FrameRate": "30",
                     "Resolution": "20"}, f"the other settings keep their first-start values ({values})")

    t.check(listing(PROGRAM_DIR) == program_before, "the build's program folder was not written")


def run_detector(desk, proc, prog, demo):
    win = DetectorWindow(desk, desk.find_window("^Torv Detect - "))
    t.check(desk.name(win.window) == "Torv Detect - Détection de mouvement",
            f"the window's caption carries the French title ({desk.name(win.window)!r})")

    folder_day = datetime.date.today()
    connected = time.monotonic()
    start_alarm_detection(desk, win, demo, delay="1")

    def folder():
        # Alarm mode takes the date when it is entered; a run across midnight may use either day.
        for day in (folder_day, datetime.date.today()):
            f = os.path.join(prog, today_folder_name(day))
            if os.path.isdir(f):
                return f
        return None

    pictures_folder = wait_until("today's picture folder", folder, 60)
    print("alarm mode made the folder", os.path.basename(pictures_folder), flush=True)
    wait_until(f"{WANTED_PICTURES} intruder pictures",
               lambda: proc.poll() is None and len(pictures_in(pictures_folder)) >= WANTED_PICTURES
               or proc.poll() is not None, 120)
    if proc.poll() is not None:
        raise Abort(f"the detector ended during detection (exit code {proc.returncode})")
    print(f"{len(pictures_in(pictures_folder))} pictures {time.monotonic() - connected:.1f} s after Start Video",
          flush=True)

    # The option buttons bring each panel to the front while detection goes on; its left view
    # tells which: the target marker (green), the stamp (white), or the live room without a stamp.
    def left_view():
        pixel = desk.pixels(win.view_rect("left"))
        colours = [pixel(x, y) for y in range(245) for x in range(325)]
        wall = sum(1 for c in colours if all(abs(a - b) <= 4 for a, b in zip(c, (168, 152, 136))))
        return {"green": colours.count((0, 255, 0)), "white": colours.count((255, 255, 255)), "wall": wall}

    for option, what, shows in (
            ("Option2", "the analysis panel shows the green target marker", lambda v: v["green"] > 20),
            ("Option3", "the detection panel shows the stamped intruder picture", lambda v: v["white"] > 20),
            ("Option1", "the video panel shows the room without a stamp",
             lambda v: v["wall"] > 5000 and v["white"] == 0 and v["green"] == 0)):
        win.click(option)
        t.check(eventually(lambda: shows(left_view()), 30), what)

    # Quit with Ctrl+Q, like a person at the keyboard.
    desk.key(win.window, "ctrl+q")
    try:
        rc = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise Abort("the detector did not end within 60 s of Ctrl+Q")
    t.check(rc == 0, f"the detector exits with code 0 after Ctrl+Q (got {rc})")

    names = pictures_in(pictures_folder)
    t.check(len(names) >= WANTED_PICTURES, f"intruder pictures were saved ({names})")
    t.check(names == [f"Intrus{i}.bmp" for i in range(len(names))],
            "the pictures are Intrus0.bmp, Intrus1.bmp ... without a gap")
    # Clips are on by default in alarm mode: the demo camera's clip of the burst beside its first picture.
    clips = sorted(n for n in os.listdir(pictures_folder) if n.endswith(".mp4"))
    t.check(clips and all(c[:-4] + ".bmp" in names for c in clips),
            f"the burst's clip is named after one of its pictures ({clips})")
    t.check(sorted(os.listdir(pictures_folder)) == sorted(names + clips),
            "the folder holds nothing but the pictures and their clips")
    # The last picture of a crossing may show the room the intruder has just left.
    showing = [n for n in names if check_picture(os.path.join(pictures_folder, n))]
    t.check(showing, f"the pictures show the intruder (in {showing} of {names})")


if __name__ == "__main__":
    t.run(main)
