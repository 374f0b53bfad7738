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
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "events"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from e2e_support import Tally  # noqa: E402
import media_servers  # noqa: E402
import watch_support as ws  # noqa: E402
from doc_commands import (README, Shell, blocks, calls, fresh_env, shape, stand_ins, unit_command,  # noqa: E402
                          watched_into_broker)

PROGRAM_DIR = sys.argv[1]
CAMERA = "rtsp://admin:secret@192.168.1.20:554/stream1"
BROKER = "--mqtt-host 192.168.1.10"
LOGIN = ("torv", "the-broker-password")
QUICK = "Quick start: an RTSP camera into Home Assistant, in one command"
t = Tally()
check = t.check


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
            env = fresh_env(home, stand_ins(tmp))

            def local(block):
                return (block.replace(CAMERA, camera.url("h264"))
                        .replace(BROKER, f"--mqtt-host 127.0.0.1 --mqtt-port {broker.port}"))

            one = blocks(README, QUICK)
            check(len(one) == 1 and CAMERA in one[0] and BROKER in one[0], "the one-command quick start is there")
            sub = ws.Subscriber(broker, ["torvdetect/+/event"], LOGIN)
            out = watched_into_broker(check, "one command", Shell(local(one[0]), env, clone), sub, "torvdetect/" +
                                      socket.gethostname() + "/event")
            sub.stop()
            # The lines the README shows are the watch's own: its first line and MQTT's.
            shown = [shape(line) for line in "".join(blocks(README, QUICK, "")).splitlines()
                     if re.match(r"\S+ \S+  (watching|MQTT)", line)]
            printed = [shape(line) for line in out.splitlines()]
            check(len(shown) == 3 and all(line in printed for line in shown),
                  f"the README shows the lines the watch prints: {[s for s in shown if s not in printed]}")

            service = blocks(README, "Quick start: a service")
            check(len(service) == 1 and "--save-source Porch" in service[0], "the service quick start is there")
            r = subprocess.run(["bash", "-euc", local(service[0])], env=env, cwd=clone, capture_output=True,
                               text=True, timeout=120)
            print(r.stdout + r.stderr, flush=True)
            check(r.returncode == 0 and "secret" not in r.stdout + r.stderr, f"the service steps run (exit {r.returncode})")
            asked = calls(tmp)
            check(asked[:2] == ["systemctl --user daemon-reload", "systemctl --user enable --now torvdetect-watch@Porch"]
                  and any(c.startswith("loginctl enable-linger") for c in asked), f"systemd is asked as written: {asked}")
            unit = os.path.join(home, ".config", "systemd", "user", "torvdetect-watch@.service")
            check(os.path.isfile(unit), "the template unit is installed")
            # ExecStart as systemd runs it for the instance Porch.
            host = socket.gethostname()
            command = unit_command(unit, home, "Porch", host)
            sub = ws.Subscriber(broker, ["torvdetect/+/event"], LOGIN)
            watched_into_broker(check, "the service", Shell("exec " + command, env, home), sub,
                                f"torvdetect/{host}-Porch/event")
            sub.stop()
        finally:
            media_servers.stop(camera)
            broker.stop()


t.run(main)
