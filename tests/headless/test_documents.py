#!/usr/bin/env python3
"""Every command that README.md and docs/guide.md show, run as written on a fresh home.

The commands are read from the documents: the lines of their code blocks that start with a
command, and their inline code that is one. Each must be one that this test runs (or that the
test named beside it runs): a command added to a document without a way to run it fails here, as
does a command listed here that the documents no longer hold. Only what points outside the
machine is changed, as in headless_readme: the camera becomes a local RTSP server with the same
user and password, the broker a local mosquitto, systemctl, loginctl and journalctl stand-ins
that record their arguments, and scripts/build.sh (called by scripts/run.sh) a stand-in, since
the test command has built the program already and a build during the tests would relink the
programs that other tests run.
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
from e2e_support import Abort, Desktop, Tally, Xvfb, start, stop  # noqa: E402
import media_servers  # noqa: E402
import watch_support as ws  # noqa: E402
from doc_commands import (GUIDE, README, ROOT, Shell, blocks, calls, commands, fenced, fresh_env,  # noqa: E402
                          read, shape, stand_ins, unit_command, watched_into_broker)

PROGRAM_DIR = os.path.abspath(sys.argv[1])
CAMERA = "rtsp://admin:secret@192.168.1.20:554/stream1"
BROKER = "--mqtt-host 192.168.1.10"
t = Tally()
check = t.check

# The commands that other tests run.
ELSEWHERE = {
    "./scripts/test.sh": "the test command: it runs this test",
    "cmake --build build --target package": "package_unpacks_and_runs makes the package with cpack from the "
                                            "build's configuration, as this target does",
}
MOSQUITTO_SUB = "mosquitto_sub -h BROKER -v -t 'torvdetect/#'"
ESCAPED = "systemctl --user enable --now \"torvdetect-watch@$(systemd-escape 'Porte RTSP')\""
MASKS = ["build/TorvDetect/TorvDetect --headless --mask porch-mask.png",
         "build/TorvDetect/TorvDetect --headless --source Porch --mask porch-mask.txt"]
RUN = "./scripts/run.sh"
UPDATE = ["Update --help", "Update --version"]
PLAY = "TorvDetect --play-sound FILE"


def is_synopsis(command):
    return " [" in command or " | " in command


def the_lists(readme_blocks, guide_service):
    """Every command of both documents has its runner, and every runner its command."""
    shown = commands(README) + commands(GUIDE)
    block_lines = set()
    for block in readme_blocks + [guide_service]:
        block_lines.update(line.strip() for line in re.sub(r"\\\n\s*", "", block).splitlines() if line.strip())
    run_here = set(MASKS + UPDATE + [MOSQUITTO_SUB, ESCAPED, RUN, PLAY])
    unknown = [c for c in shown
               if c not in block_lines and c not in run_here and c not in ELSEWHERE and not is_synopsis(c)]
    check(shown and not unknown, f"every command of the README and the guide is run by a test (not: {unknown})")
    gone = [c for c in sorted(run_here) + list(ELSEWHERE) if c not in shown]
    check(not gone, f"every command run here is still in the documents (gone: {gone})")
    return [c for c in shown if is_synopsis(c)]


def synopsis(lines, prog):
    """The guide's synopsis (the whole block its lines start) names only options that --help lists."""
    lines = [body for _, body in fenced(read(GUIDE)) if any(body.startswith(line) for line in lines)]
    r = subprocess.run([os.path.join(prog, "TorvDetect"), "--help", "--language", "Anglais"], capture_output=True,
                       text=True, timeout=60)
    listed = set(re.findall(r"--[a-z][a-z-]+", r.stdout))
    named = set(re.findall(r"--[a-z][a-z-]+", " ".join(lines)))
    check(lines and r.returncode == 0 and named <= listed,
          f"the synopsis names the options of --help (not listed: {sorted(named - listed)})")


def guide_service(service, local, env, clone, tmp, home):
    """The guide's service block from a clone: the settings, the source Porch, the unit, systemd asked."""
    r = subprocess.run(["bash", "-euc", local(service)], env=env, cwd=clone, capture_output=True, text=True,
                       timeout=120)
    print(r.stdout + r.stderr, flush=True)
    check(r.returncode == 0 and "secret" not in r.stdout + r.stderr,
          f"the guide's service steps run (exit {r.returncode})")
    asked = calls(tmp)
    check(asked == ["systemctl --user daemon-reload", "systemctl --user enable --now torvdetect-watch@Porch",
                    "loginctl enable-linger root", "journalctl --user -u torvdetect-watch@Porch -f"],
          f"systemd is asked as the guide writes: {asked}")
    settings = os.path.join(home, ".config", "Torv Duruvoziruda", "TorvDetect v2.ini")
    check(os.path.isfile(settings) and "Langue=Anglais" in read(settings),
          "the guide's --write-settings writes the settings file with its language")


def mosquitto_sub(broker, env, home):
    """The guide's mosquitto_sub, pointed at the local broker, once it is subscribed."""
    sub = Shell(MOSQUITTO_SUB.replace("-h BROKER", f"-h 127.0.0.1 -p {broker.port}"), env, home)
    for _ in range(60):
        broker.publish("torvdetect/probe", "probe")
        if sub.wait_for(r"^torvdetect/probe probe$", 1, 1):
            return sub
    sub.stop()
    raise Abort("the guide's mosquitto_sub did not subscribe")


def service_watch(local_broker, env, home):
    """The unit the guide installed, run for Porch: pictures, events, and mosquitto_sub shows them."""
    host = socket.gethostname()
    unit = os.path.join(home, ".config", "systemd", "user", "torvdetect-watch@.service")
    shown = mosquitto_sub(local_broker, env, home)
    sub = ws.Subscriber(local_broker, ["torvdetect/+/event"])
    try:
        watched_into_broker(check, "the guide's service", Shell("exec " + unit_command(unit, home, "Porch", host),
                                                                env, home), sub, f"torvdetect/{host}-Porch/event")
    finally:
        sub.stop()
        out = shown.stop()
    topic = f"torvdetect/{host}-Porch/"
    check(f"{topic}availability online" in out and re.search("^" + re.escape(topic) + r"event \{.*\"picture\"", out, re.M),
          f"the guide's mosquitto_sub shows the device coming online and its events\n{out[-1500:]}")


def masks(env, clone):
    """The guide's mask commands, with the guide's own text mask and a full-size picture mask."""
    text = next(body for _, body in fenced(read(GUIDE)) if body.startswith("# the tree"))
    with open(os.path.join(clone, "porch-mask.txt"), "w") as f:
        f.write(text)
    # A 1280x720 picture of the camera's full size, its left quarter masked.
    subprocess.run(["convert", "-size", "1280x720", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 319,719",
                    os.path.join(clone, "porch-mask.png")], check=True, timeout=60)
    for command in MASKS:
        shell = Shell(command, env, clone)
        started = shell.wait_for(r"detection started", 1, 90)
        out = shell.stop()
        print(out, flush=True)
        mask = "porch-mask.png" if "png" in command else "porch-mask.txt"
        check(started and re.search(r"mask from \S*" + re.escape(mask), out) and "error" not in out,
              f"{command}: the watch runs with the mask")


def escaped(env, tmp, home):
    before = len(calls(tmp))
    r = subprocess.run(["bash", "-euc", ESCAPED], env=env, cwd=home, capture_output=True, text=True, timeout=60)
    asked = calls(tmp)[before:]
    check(r.returncode == 0 and asked == ["systemctl --user enable --now torvdetect-watch@Porte\\x20RTSP"],
          f"a name with a space is escaped as the guide says: {asked} {r.stderr}")


def programs_by_name(env, prog):
    """The commands the guide gives by the program's name, typed in the program folder."""
    env = dict(env, PATH=prog + ":" + env["PATH"])
    for command in UPDATE:
        r = subprocess.run(["bash", "-euc", command], env=env, cwd=prog, capture_output=True, text=True, timeout=60)
        check(r.returncode == 0 and r.stdout.strip() and not r.stderr.strip(),
              f"{command} prints its text and ends without a display ({r.returncode})\n{r.stdout[:300]}{r.stderr}")
    sound = os.path.join(prog, "Son", "Torv.mp3")
    r = subprocess.run(["bash", "-euc", PLAY.replace("FILE", sound)], env=env, cwd=prog, capture_output=True,
                       text=True, timeout=120)
    check(r.returncode == 0, f"{PLAY} plays the alarm sound and exits 0 ({r.returncode}) {r.stderr}")
    r = subprocess.run(["bash", "-euc", PLAY.replace("FILE", "/nonexistent/sound.mp3")], env=env, cwd=prog,
                       capture_output=True, text=True, timeout=120)
    check(r.returncode == 1 and r.stderr.startswith("TorvDetect: "),
          f"{PLAY} of a file that is not there exits 1 with its reason ({r.returncode}) {r.stderr}")


def run_sh(env, headless_env, clone):
    """./scripts/run.sh as the README says: the window with a display, the headless watch without
    (each a new user's: the window's first start writes its settings, in its own language)."""
    with Xvfb() as x:
        desk = Desktop(x.display, dict(env, DISPLAY=x.display))
        proc = start([RUN], cwd=clone, env=desk.env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            desk.find_window("^Torv Detect - ", timeout=120)
            shown = True
        except Abort:
            shown = False
        stop(proc, timeout=60)  # run.sh runs the program in its own place: its id is the program's
        out = proc.stdout.read()
        check(shown and proc.returncode == 0, f"{RUN} opens the window, which ends on SIGTERM ({proc.returncode})\n{out}")
    shell = Shell(RUN, headless_env, clone)
    watching = shell.wait_for(r"watching with .*alarm mode", 1, 90)
    out = shell.stop()
    print(out, flush=True)
    check(watching and "No display" in out, f"{RUN} without a display watches headless in alarm mode\n{out}")
    # The guide's first line of a watch is this one: the demo camera, the defaults of a first run.
    shown = [shape(line) for body in blocks(GUIDE, "Without a window: `--headless`", "")
             for line in body.splitlines() if re.match(r"\S+ \S+  watching with driver", line)]
    check(shown and shown[0] in [shape(line) for line in out.splitlines()],
          f"the guide shows the first line the watch prints: {shown[:1]}")


def main():
    readme_blocks = blocks(README, "Quick start: an RTSP camera into Home Assistant, in one command") + \
        blocks(README, "Quick start: a service")
    service = blocks(GUIDE, "As a service")
    check(len(readme_blocks) == 2 and len(service) == 1, "the quick starts and the guide's service steps are there")
    synopsis_lines = the_lists(readme_blocks, service[0])
    with tempfile.TemporaryDirectory() as tmp:
        home = os.path.join(tmp, "home")
        clone = os.path.join(tmp, "clone")
        os.makedirs(home)
        prog = os.path.join(clone, "build", "TorvDetect")
        shutil.copytree(PROGRAM_DIR, prog, symlinks=True,
                        ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
        os.makedirs(os.path.join(clone, "scripts"))
        shutil.copy2(os.path.join(ROOT, "scripts", "run.sh"), os.path.join(clone, "scripts", "run.sh"))
        with open(os.path.join(clone, "scripts", "build.sh"), "w") as f:
            f.write("#!/bin/sh\necho 'build: built by the test command before the tests' >&2\n")
        synopsis(synopsis_lines, prog)
        env = fresh_env(home, stand_ins(tmp))
        broker = ws.Broker(tmp, name="guide")
        camera = media_servers.start("rtsp", "--still", "3", "--move", "3", "--repeat", user="admin",
                                     password="secret")
        try:
            def local(block):
                return (block.replace(CAMERA, camera.url("h264"))
                        .replace(BROKER, f"--mqtt-host 127.0.0.1 --mqtt-port {broker.port}"))

            guide_service(service[0], local, env, clone, tmp, home)
            service_watch(broker, env, home)
            masks(env, clone)
            escaped(env, tmp, home)
            programs_by_name(env, prog)
        finally:
            media_servers.stop(camera)
            broker.stop()
        # New users' homes again.
        homes = [os.path.join(tmp, "home-window"), os.path.join(tmp, "home-headless")]
        for h in homes:
            os.makedirs(h)
        run_sh(fresh_env(homes[0], stand_ins(tmp)), fresh_env(homes[1], stand_ins(tmp)), clone)


t.run(main)
