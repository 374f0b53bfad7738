#!/usr/bin/env python3
"""The README's quick starts, run as written on a fresh home: an RTSP camera watched headless
into an MQTT broker in one command, then the same camera as a systemd user service.

The blocks are read from README.md itself. Only what points outside the machine is changed: the
camera's address becomes a local RTSP server with the same user and password, the broker's
address a local mosquitto with the README's user and password, and systemctl, loginctl and
journalctl are stand-ins that record their arguments (there is no user session manager here);
the unit's ExecStart is then run as systemd runs it (headless_service verifies the units). Each watch must save a picture and publish
an MQTT event naming it.
"""
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "events"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from e2e_support import Tally, start  # noqa: E402
import media_servers  # noqa: E402
import watch_support as ws  # noqa: E402

PROGRAM_DIR = sys.argv[1]
README = os.path.join(HERE, "..", "..", "README.md")
CAMERA = "rtsp://admin:secret@192.168.1.20:554/stream1"
BROKER = "--mqtt-host 192.168.1.10"
LOGIN = ("torv", "the-broker-password")
t = Tally()
check = t.check


def blocks(title):
    """The sh blocks of the README's section of that title."""
    with open(README) as f:
        text = f.read()
    section = text.split("\n## " + title + "\n", 1)[1].split("\n## ", 1)[0]
    return re.findall(r"```sh\n(.*?)```", section, re.S)


def stand_ins(folder):
    """systemctl, loginctl and journalctl that append their arguments to calls.log."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir)
    for name in ("systemctl", "loginctl", "journalctl"):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "{name} $*" >> "{folder}/calls.log"\n')
        os.chmod(path, 0o755)
    return bin_dir


class Shell(ws.Watcher):
    """A bash running a README block in its own process group, its lines collected."""

    def __init__(self, script, env, cwd):  # noqa: super().__init__ starts the watch itself
        self.proc = start(["bash", "-euc", script], env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True)
        self._lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)  # the block's own group: bash and the watch
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._thread.join(timeout=5)
        return "\n".join(self.lines())


def watched_into_broker(what, shell, sub, topic):
    saved = shell.wait_for(r"saved .+\.bmp", 1, 150)
    sub.sync()
    out = shell.stop()
    print(out, flush=True)
    events = [json.loads(m[1]) for m in sub.messages(topic)]
    check(saved and "secret" not in out, f"{what}: the camera is watched and a picture saved, password hidden")
    check(events and all(e.get("picture") and os.path.isfile(e["picture"]) for e in events),
          f"{what}: Home Assistant's broker gets events naming the saved pictures ({events[:1]})")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        clone = os.path.join(tmp, "clone")
        os.makedirs(home)
        os.makedirs(os.path.join(clone, "build"))
        shutil.copytree(PROGRAM_DIR, os.path.join(clone, "build", "TorvDetect"), symlinks=True,
                        ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
        # mosquitto started as root reads its password file as the user mosquitto.
        os.chmod(tmp, 0o755)
        passwords = os.path.join(tmp, "mosquitto.passwd")
        subprocess.run(["mosquitto_passwd", "-c", "-b", passwords, *LOGIN], check=True)
        os.chmod(passwords, 0o644)
        broker = ws.Broker(tmp, f"allow_anonymous false\npassword_file {passwords}\n", name="readme")
        camera = media_servers.start("rtsp", "--still", "3", "--move", "3", "--repeat", user="admin",
                                     password="secret")
        try:
            env = dict(os.environ, HOME=home, USER="root", LANG="C.UTF-8", LC_ALL="C.UTF-8",
                       PATH=stand_ins(tmp) + ":" + os.environ["PATH"])
            for k in ("XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"):
                env.pop(k, None)

            def local(block):
                return (block.replace(CAMERA, camera.url("h264"))
                        .replace(BROKER, f"--mqtt-host 127.0.0.1 --mqtt-port {broker.port}"))

            one = blocks("Quick start: an RTSP camera into Home Assistant, in one command")
            check(len(one) == 1 and CAMERA in one[0] and BROKER in one[0], "the one-command quick start is there")
            sub = ws.Subscriber(broker, ["torvdetect/+/event"], LOGIN)
            watched_into_broker("one command", Shell(local(one[0]), env, clone), sub, "torvdetect/" +
                                socket.gethostname() + "/event")
            sub.stop()

            service = blocks("Quick start: a service")
            check(len(service) == 1 and "--save-source Porch" in service[0], "the service quick start is there")
            r = subprocess.run(["bash", "-euc", local(service[0])], env=env, cwd=clone, capture_output=True,
                               text=True, timeout=120)
            print(r.stdout + r.stderr, flush=True)
            check(r.returncode == 0 and "secret" not in r.stdout + r.stderr, f"the service steps run (exit {r.returncode})")
            with open(os.path.join(tmp, "calls.log")) as f:
                calls = f.read().splitlines()
            check(calls[:2] == ["systemctl --user daemon-reload", "systemctl --user enable --now torvdetect-watch@Porch"]
                  and any(c.startswith("loginctl enable-linger") for c in calls), f"systemd is asked as written: {calls}")
            unit = os.path.join(home, ".config", "systemd", "user", "torvdetect-watch@.service")
            check(os.path.isfile(unit), "the template unit is installed")
            # ExecStart as systemd runs it for the instance Porch.
            with open(unit) as f:
                exec_start = next(line for line in f if line.startswith("ExecStart="))[len("ExecStart="):]
            host = socket.gethostname()
            command = exec_start.replace("%h", home).replace("%I", "Porch").replace("%H", host)
            sub = ws.Subscriber(broker, ["torvdetect/+/event"], LOGIN)
            watched_into_broker("the service", Shell("exec " + command, env, home), sub,
                                f"torvdetect/{host}-Porch/event")
            sub.stop()
        finally:
            media_servers.stop(camera)
            broker.stop()


t.run(main)
