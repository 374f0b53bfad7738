#!/usr/bin/env python3
"""The media module (TorvDetectMedia.so): the detector links none of the media libraries, and
runs from a program folder without its module, or with a wrong one, saying what is missing."""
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
MODULE = "TorvDetectMedia.so"
# What the window must not load before it shows: Qt Multimedia, Qt Network, GStreamer, mosquitto,
# the sound server's client.
MEDIA_LIBRARIES = ("libQt6Multimedia", "libQt6Network", "libgst", "libmosquitto", "libpulse")


def loaded_libraries(path):
    """name: path of each library that loading path loads."""
    out = subprocess.run(["ldd", path], capture_output=True, text=True, check=True).stdout
    found = {}
    for line in out.splitlines():
        parts = line.split()
        if parts:
            found[parts[0]] = parts[2] if len(parts) > 2 and parts[1] == "=>" else parts[0]
    return found


def program_folder(tmp, name, module):
    """A copy of the program folder; module: True keeps the module, False removes it, or the path
    of a file to put in its place."""
    prog = os.path.join(tmp, name)
    shutil.copytree(PROGRAM_DIR, prog, symlinks=True,
                    ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
    if module is not True:
        os.remove(os.path.join(prog, MODULE))
        if module:
            shutil.copy(module, os.path.join(prog, MODULE))
    return prog


def language_text(prog, langue, section, key):
    """A text of the program folder's language file."""
    current = None
    with open(os.path.join(prog, "Langues", langue + ".lng"), encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line.startswith("["):
                current = line.strip()[1:-1]
            elif current == section and line.startswith(key + "="):
                return line[len(key) + 1:]
    return None


def run(prog, env, *args, timeout=120):
    return subprocess.run([os.path.join(prog, "TorvDetect"), *args], env=env, capture_output=True,
                          text=True, timeout=timeout)


def main():
    detector = os.path.join(PROGRAM_DIR, "TorvDetect")
    linked = loaded_libraries(detector)
    check(not [lib for lib in linked if lib.startswith(MEDIA_LIBRARIES)],
          "TorvDetect loads no media library at start: " + " ".join(lib for lib in linked if lib.startswith(MEDIA_LIBRARIES)))
    module_libs = loaded_libraries(os.path.join(PROGRAM_DIR, MODULE))
    check(all(any(lib.startswith(m) for lib in module_libs) for m in MEDIA_LIBRARIES[:4]),
          "the module brings Qt Multimedia, Qt Network, GStreamer and mosquitto: " + " ".join(module_libs))

    with tempfile.TemporaryDirectory() as tmp:
        cfg = os.path.join(tmp, "cfg")
        os.makedirs(os.path.join(cfg, "Torv Duruvoziruda"))
        with open(os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect v2.ini"), "w", newline="") as f:
            f.write("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Anglais\r\nUpdateAtStart=False\r\n"
                    "Alarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")
        sources = os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect sources.ini")
        with open(sources, "w") as f:
            f.write("[Sources]\nCount=1\n[Source1]\nName=Porch\nUrl=rtsp://admin:secret@127.0.0.1:9/live\n")
        os.chmod(sources, 0o600)
        env = dict(os.environ, XDG_CONFIG_HOME=cfg, QT_QPA_PLATFORM="offscreen")
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        # With the module: the source comes from it, no word of a missing module.
        whole = program_folder(tmp, "whole", True)
        r = run(whole, env, "--list-drivers")
        check(r.returncode == 0 and "Porch rtsp://admin:***@127.0.0.1:9/live" in r.stdout
              and "Torv Demo Camera" in r.stdout and "no cameras" not in r.stderr,
              f"with the module: the source and the demo camera listed\n{r.stdout}{r.stderr}")

        # Without it: the demo camera and the saved source listed, the reason on standard error.
        bare = program_folder(tmp, "bare", False)
        r = run(bare, env, "--list-drivers")
        lines = r.stdout.splitlines()
        check(r.returncode == 0 and any(line.startswith("0  Porch ") for line in lines)
              and any(line.startswith("1  Torv Demo Camera") for line in lines),
              f"without the module: the source and the demo camera listed\n{r.stdout}{r.stderr}")
        check("no cameras and no network sources" in r.stderr and f"{bare}/{MODULE} is missing" in r.stderr,
              f"without the module: --list-drivers names the missing module\n{r.stderr}")

        # The source fails when watched, naming itself (password hidden) and the cause.
        # The cause in the settings file's language, as the whole line.
        cause = language_text(bare, "Anglais", "Torv - TorvDetect - Camera dialogs", "MediaUnavailable")
        r = run(bare, env, "--headless", "--source", "Porch", "--seconds", "30")
        check(r.returncode == 1 and cause and "cannot watch Porch (rtsp://admin:***@127.0.0.1:9/live): "
              + cause.split(" (%1)")[0] in r.stderr and "secret" not in r.stderr + r.stdout,
              f"without the module: a source cannot be watched, and says why\n{r.stdout}{r.stderr}")

        # The sound's player ends with its reason line, which the detector shows.
        sound = os.path.join(bare, "Son", "Torv.mp3")
        r = run(bare, env, "--play-sound", sound)
        reason = [line for line in r.stderr.splitlines() if line.startswith("TorvDetect: ")]
        check(r.returncode == 1 and reason and f"{bare}/{MODULE} is missing" in reason[-1],
              f"without the module: --play-sound exits 1 with the reason\n{r.stderr}")

        # The headless watch runs on the demo camera; MQTT says it cannot be loaded.
        r = run(bare, env, "--headless", "--driver", "1", "--mode", "alarm", "--seconds", "6", "--reserve-mib",
                "0", "--mqtt-host", "127.0.0.1", "--pictures", os.path.join(tmp, "pictures"))
        # Said in the language of the settings file.
        mqtt_said = any("MQTT" in line and f"{MODULE} is missing" in line for line in r.stdout.splitlines())
        check(r.returncode == 0 and mqtt_said
              and 'watching with driver 1 "Torv Demo Camera' in r.stdout
              and "stopped (time is up)" in r.stdout,
              f"without the module: the headless watch runs without MQTT\n{r.stdout}{r.stderr}")

        # A file of that name that is no module of this program is refused with a reason.
        wrong = program_folder(tmp, "wrong", linked["libz.so.1"])
        r = run(wrong, env, "--play-sound", sound)
        check(r.returncode == 1 and "is not a module of this program" in r.stderr,
              f"a foreign library in the module's place is refused\n{r.stderr}")


t.run(main)
