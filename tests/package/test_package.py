#!/usr/bin/env python3
"""Makes the package with CPack into a temporary folder, unpacks it elsewhere, and checks that
the program folder is whole and that both programs run from it."""
import os
import subprocess
import sys
import tarfile
import tempfile

BUILD = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import Tally  # noqa: E402

t = Tally()
check = t.check


with tempfile.TemporaryDirectory() as out, tempfile.TemporaryDirectory() as unpack:
    r = subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                       capture_output=True, text=True, timeout=500, cwd=BUILD)
    check(r.returncode == 0, f"cpack makes the package ({r.stdout[-800:]}{r.stderr[-800:]})")
    archives = [f for f in os.listdir(out) if f.endswith(".tar.gz")]
    check(len(archives) == 1 and archives[0].startswith("TorvDetect-2.0.0.0-Linux"),
          f"one TorvDetect-2.0.0.0-Linux-*.tar.gz ({archives})")
    if archives:
        with tarfile.open(os.path.join(out, archives[0])) as tar:
            names = set(tar.getnames())
            tar.extractall(unpack)
        folder = os.path.join(unpack, "TorvDetect")
        for name in ["TorvDetect", "TorvDetectMedia.so", "Update", "Update.cfg", "Update.lng", "version.ver", "BugReport.ini",
                     "Langues/Francais.lng", "Langues/Anglais.lng", "Son/Torv.mp3", "Aide/index.html",
                     "Aide/index-en.html", "TorvDetect.desktop", "torvdetect.png", "install-desktop-entry.sh",
                     "torvdetect-watch.service", "LICENSE", "README.md", "docs/images/detector-video.png"]:
            check(f"TorvDetect/{name}" in names, f"the package holds TorvDetect/{name}")
        check(not any(n.split("/")[1:2] and n.split("/")[1][:2].isdigit() for n in names),
              "no picture folder of a test run is packed")
        for program in ("TorvDetect", "Update", "install-desktop-entry.sh"):
            check(os.access(os.path.join(folder, program), os.X_OK), f"{program} is executable")
        env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(unpack, "cfg"), QT_QPA_PLATFORM="offscreen")
        r = subprocess.run([os.path.join(folder, "TorvDetect"), "--list-drivers"], capture_output=True, text=True,
                           timeout=120, env=env)
        check(r.returncode == 0 and "Demo" in r.stdout,
              f"the unpacked detector runs and lists the demo camera ({r.stdout!r} {r.stderr[-300:]!r})")
        check("no cameras" not in r.stderr,
              f"the unpacked detector opens its media module ({r.stderr[-300:]!r})")
        with open(os.path.join(folder, "TorvDetect.desktop")) as f:
            desktop = f.read()
        check("[Desktop Entry]" in desktop and "\nExec=" in desktop and "\nIcon=torvdetect" in desktop,
              "the desktop entry names the program and its icon")
        with open(os.path.join(folder, "torvdetect-watch.service")) as f:
            unit = f.read()
        check("\nExecStart=%h/TorvDetect/TorvDetect --headless" in unit and "\nRestart=on-failure" in unit
              and "\nStandardOutput=journal" in unit, "the user service runs the headless watch, restarted on failure")
        r = subprocess.run([os.path.join(folder, "TorvDetect"), "--version"], capture_output=True, text=True,
                           timeout=60, env=dict(os.environ, DISPLAY=""))
        check(r.returncode == 0 and r.stdout == "Torv Detect 2.0.0.0\n", f"TorvDetect --version ({r.stdout!r})")
        r = subprocess.run(["desktop-file-validate", os.path.join(folder, "TorvDetect.desktop")],
                           capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and "error" not in r.stdout + r.stderr,
              f"the desktop entry passes desktop-file-validate ({r.stdout}{r.stderr})")
        with open(os.path.join(folder, "LICENSE")) as f, \
                open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "LICENSE")) as g:
            check(f.read() == g.read(), "the packaged LICENSE is the repository's")

        # Update answers --help and --version without a display and without Qt's platform.
        bare = {k: v for k, v in os.environ.items()
                if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
        for option, expected in (("--help", "Usage: Update"), ("--version", "Update 2.0.0.0")):
            r = subprocess.run([os.path.join(folder, "Update"), option], capture_output=True, text=True,
                               timeout=60, env=bare)
            check(r.returncode == 0 and r.stdout.startswith(expected) and r.stderr == "",
                  f"Update {option} prints {expected!r} ({r.returncode} {r.stdout[:200]!r} {r.stderr[-300:]!r})")
        home = os.path.join(unpack, "home")
        r = subprocess.run([os.path.join(folder, "install-desktop-entry.sh")], capture_output=True, text=True,
                           timeout=60, env=dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "share")))
        entry = os.path.join(home, "share", "applications", "torvdetect.desktop")
        check(r.returncode == 0 and os.path.isfile(entry), f"install-desktop-entry.sh adds the menu entry ({r.stderr})")
        if os.path.isfile(entry):
            with open(entry) as f:
                check(f'Exec="{folder}/TorvDetect"' in f.read(), "the menu entry names the unpacked program")
            r = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True, timeout=60)
            check(r.returncode == 0 and "error" not in r.stdout + r.stderr,
                  f"the installed menu entry passes desktop-file-validate ({r.stdout}{r.stderr})")

sys.exit(t.finish())
