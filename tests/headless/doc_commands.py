"""The commands of README.md and docs/guide.md as the documents write them, and what runs them on a
fresh home: a bash of its own for a block, and systemctl, loginctl and journalctl stand-ins that
record their arguments (there is no user session manager here).
"""
import json
import os
import re
import signal
import subprocess
import sys
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "events"))
from e2e_support import start  # noqa: E402
import watch_support as ws  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
README = os.path.join(ROOT, "README.md")
GUIDE = os.path.join(ROOT, "docs", "guide.md")

# What a command of the documents starts with: a script of the clone, the program (by its path in
# the clone, in the home or by its name), a tool a user types.
COMMAND = re.compile(r"(\./scripts/\S+|~/TorvDetect/\S+ |build/TorvDetect/\S+ |TorvDetect |Update |mosquitto_sub |"
                     r"systemctl |loginctl |journalctl |cmake |ln |mkdir |cp |printf )")


def read(document):
    with open(document, encoding="utf-8") as f:
        return f.read()


def fenced(text):
    """The code blocks of a Markdown text, as (language, body); a fence may be indented."""
    return re.findall(r"^[ \t]*```([a-z]*)\n(.*?)^[ \t]*```[ \t]*$", text, re.S | re.M)


def blocks(document, title, language="sh"):
    """The blocks of that language ("" for plain text) of the section of that title (## or ###)."""
    section = re.split(r"\n#{2,3} " + re.escape(title) + "\n", read(document), maxsplit=1)[1]
    section = re.split(r"\n## ", section, maxsplit=1)[0]
    return [body for lang, body in fenced(section) if lang == language]


def shape(line):
    """A printed line without what changes from run to run or machine to machine: the time, the
    folder of the pictures, addresses, the device's id, zones."""
    line = re.sub(r"^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d  ", "", line)
    line = re.sub(r"(/…|/\S*?)/\d\d-\d\d-\d{4}/", "DIR/", line)
    line = re.sub(r"rtsp://[^\s\"]+", "URL", line)
    line = re.sub(r"\d+\.\d+\.\d+\.\d+:\d+", "ADDR", line)
    line = re.sub(r"torvdetect/[^/\s]+/", "torvdetect/ID/", line)
    return re.sub(r"zone \d+,\d+", "zone C,R", line)


def commands(document):
    """Every command the document shows: the lines of its code blocks that start with one (a line
    ending in \\ joined with the next) and its inline code that is one (a command with its
    arguments, or a script), in the document's order, each once. Inline code that starts a
    command of a block (`loginctl enable-linger`) names that command."""
    text = read(document)
    found = []
    for _, block in fenced(text):
        for line in re.sub(r"\\\n\s*", "", block).splitlines():
            line = line.strip()
            if COMMAND.match(line):
                found.append(line)
    prose = re.sub(r"^[ \t]*```[a-z]*\n.*?^[ \t]*```[ \t]*$", "", text, flags=re.S | re.M)
    for span in re.findall(r"`([^`\n]+)`", prose):
        span = span.strip()
        if (COMMAND.match(span + " ") and (" " in span or span.startswith("./"))
                and not any(line.startswith(span) for line in found)):
            found.append(span)
    return list(dict.fromkeys(found))


def stand_ins(folder):
    """systemctl, loginctl and journalctl that append their arguments to calls.log."""
    bin_dir = os.path.join(folder, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    for name in ("systemctl", "loginctl", "journalctl"):
        path = os.path.join(bin_dir, name)
        with open(path, "w") as f:
            f.write(f'#!/bin/sh\necho "{name} $*" >> "{folder}/calls.log"\n')
        os.chmod(path, 0o755)
    return bin_dir


def calls(folder):
    """What the stand-ins were asked, in order."""
    path = os.path.join(folder, "calls.log")
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return f.read().splitlines()


def fresh_env(home, bin_dir, lang="C.UTF-8"):
    """A user's environment with that home and no display or session of the test's."""
    env = dict(os.environ, HOME=home, USER="root", LANG=lang, LC_ALL=lang,
               PATH=bin_dir + ":" + os.environ["PATH"])
    for k in ("XDG_CONFIG_HOME", "DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR", "LANGUAGE"):
        env.pop(k, None)
    return env


class Shell(ws.Watcher):
    """A bash running a block in its own process group, its lines collected."""

    def __init__(self, script, env, cwd):  # noqa: super().__init__ starts the watch itself
        self.proc = start(["bash", "-euc", script], env=env, cwd=cwd, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, start_new_session=True)
        self._lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)  # the block's own group: bash and what it runs
            try:
                self.proc.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self._thread.join(timeout=5)
        return "\n".join(self.lines())


def unit_command(unit, home, instance, host):
    """The ExecStart of a unit file as systemd runs it for that instance."""
    with open(unit) as f:
        exec_start = next(line for line in f if line.startswith("ExecStart="))[len("ExecStart="):]
    return exec_start.strip().replace("%h", home).replace("%I", instance).replace("%H", host)


def watched_into_broker(check, what, shell, sub, topic):
    """The watch a block started saves a picture, and the broker gets events naming it."""
    saved = shell.wait_for(r"saved .+\.bmp", 1, 150)
    sub.sync()
    out = shell.stop()
    print(out, flush=True)
    events = [json.loads(m[1]) for m in sub.messages(topic)]
    # A clip's end is an event of its own, naming the clip and not a picture.
    movements = [e for e in events if not e.get("clip_end")]
    check(saved and "secret" not in out, f"{what}: the camera is watched and a picture saved, password hidden")
    check(movements and all(e.get("picture") and os.path.isfile(e["picture"]) for e in movements),
          f"{what}: Home Assistant's broker gets events naming the saved pictures ({events[:1]})")
    check(all(os.path.isfile(e["clip"]) for e in events if e.get("clip")),
          f"{what}: the clips the events name are on disk")
    return out
