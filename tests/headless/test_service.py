#!/usr/bin/env python3
"""The user services of the headless watch, and saved sources named on the command line.

Both unit files pass `systemd-analyze --user verify` (the template through an instance whose
name has a space, as `systemd-escape` makes it). The template's ExecStart, split and expanded
as systemd does (words first, then specifiers), watches the saved source of its instance. A
saved name is found in any case, its own case first. Every source points at a closed port of
127.0.0.1, so each run ends at once saying which address it tried: that names the source used.
"""
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile

PROGRAM_DIR = sys.argv[1]
SOURCES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import Tally  # noqa: E402

t = Tally()
check = t.check
SECRET = "unit-s3cret"


def closed_ports(n):
    """n ports of 127.0.0.1 that nothing listens on (bound, then released)."""
    socks = [socket.socket() for _ in range(n)]
    for s in socks:
        s.bind(("127.0.0.1", 0))
    ports = [s.getsockname()[1] for s in socks]
    for s in socks:
        s.close()
    return ports


def unit_file(name):
    return os.path.join(SOURCES, "packaging", name)


def check_units(tmp, home):
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("SKIP: systemd-analyze is missing (package systemd): the unit files are not verified")
        return
    units = os.path.join(tmp, "units")
    runtime = os.path.join(tmp, "run")
    os.makedirs(units)
    os.makedirs(runtime, mode=0o700)
    shutil.copy(unit_file("torvdetect-watch.service"), units)
    shutil.copy(unit_file("torvdetect-watch@.service"), units)
    instance = subprocess.run(["systemd-escape", "--template=torvdetect-watch@.service", "Porte RTSP"],
                              capture_output=True, text=True).stdout.strip()
    os.symlink("torvdetect-watch@.service", os.path.join(units, instance))
    env = dict(os.environ, HOME=home, XDG_RUNTIME_DIR=runtime)
    for name in ["torvdetect-watch.service", instance]:
        r = subprocess.run([analyze, "--user", "verify", os.path.join(units, name)], env=env,
                           capture_output=True, text=True, timeout=120)
        check(r.returncode == 0 and not r.stderr.strip() and not r.stdout.strip(),
              f"systemd-analyze verify {name}: clean (exit {r.returncode})\n{r.stdout}{r.stderr}")


def exec_start(instance, home):
    """The template's ExecStart for an instance: words split first, then %h, %H, %I, %i."""
    with open(unit_file("torvdetect-watch@.service")) as f:
        line = next(l for l in f if l.startswith("ExecStart="))
    escaped = subprocess.run(["systemd-escape", instance], capture_output=True, text=True).stdout.strip()
    values = {"h": home, "H": socket.gethostname(), "I": instance, "i": escaped, "%": "%"}
    words = []
    for word in shlex.split(line[len("ExecStart="):]):
        out, k = "", 0
        while k < len(word):
            if word[k] == "%":
                out += values[word[k + 1]]
                k += 2
            else:
                out += word[k]
                k += 1
        words.append(out)
    return words


def run(args, env):
    r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=120)
    return r.returncode, r.stdout + r.stderr


def main():
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        prog = os.path.join(home, "TorvDetect")
        shutil.copytree(PROGRAM_DIR, prog, symlinks=True,
                        ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
        check_units(tmp, home)

        cfg = os.path.join(tmp, "cfg")
        os.makedirs(os.path.join(cfg, "Torv Duruvoziruda"))
        porte, lower, upper = closed_ports(3)
        with open(os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect sources.ini"), "w") as f:
            f.write("[Sources]\nCount=3\n"
                    f"[Source1]\nName=Porte RTSP\nUrl=rtsp://cam:{SECRET}@127.0.0.1:{porte}/live\n"
                    f"[Source2]\nName=garage\nUrl=rtsp://127.0.0.1:{lower}/live\n"
                    f"[Source3]\nName=GARAGE\nUrl=rtsp://127.0.0.1:{upper}/live\n")
        env = dict(os.environ, XDG_CONFIG_HOME=cfg, HOME=home)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)

        # The template unit's own command line for the instance "Porte RTSP".
        args = exec_start("Porte RTSP", home)
        check(args[0] == os.path.join(prog, "TorvDetect") and "Porte RTSP" in args,
              f"the template watches its instance's source as one argument: {args}")
        code, out = run(args, env)
        check(code == 1 and f"127.0.0.1:{porte}" in out and SECRET not in out,
              f"the template's watcher opens the saved source Porte RTSP (exit {code})\n{out}")

        # Saved names in any case; a name saved in the very case typed wins.
        for typed, port in [("porte rtsp", porte), ("PORTE rtsp", porte), ("GARAGE", upper),
                            ("garage", lower), ("Garage", lower)]:
            code, out = run([os.path.join(prog, "TorvDetect"), "--headless", "--source", typed], env)
            check(code == 1 and f"127.0.0.1:{port}" in out and "file not found" not in out,
                  f"--source '{typed}' opens the saved source on port {port} (exit {code})\n{out}")


t.run(main)
