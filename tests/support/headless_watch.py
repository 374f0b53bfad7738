"""The built headless watch from a Python test: a copy of the program folder with a settings file
of its own (English, alarm mode, a start delay of 1 s), and a running watch whose printed lines
are collected with the time each arrived.

  prog, env = headless_watch.setup(tmp, program_dir)
  w = headless_watch.Watch(prog, env, ["--source", url, "--seconds", "20"])
  at, match = w.wait_for(r"movement: .*", 60)     the first line from now on matching
  w.finish(); w.text()

Every process is started through e2e_support.start (it dies with the test) and stopped by its id.
"""
import os
import queue
import re
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import start, stop  # noqa: E402


def setup(tmp, program_dir):
    """A copy of the program folder (without dated picture folders) and the environment of a
    configuration folder of its own; answers (program folder, environment)."""
    prog = os.path.join(tmp, "prog")
    shutil.copytree(program_dir, prog, symlinks=True,
                    ignore=shutil.ignore_patterns("[0-9][0-9]-[0-9][0-9]-[0-9][0-9][0-9][0-9]"))
    cfg = os.path.join(tmp, "cfg")
    os.makedirs(os.path.join(cfg, "Torv Duruvoziruda"))
    with open(os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect v2.ini"), "w", newline="") as f:
        # English: the lines are checked in the words of the English language file.
        f.write("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Anglais\r\nUpdateAtStart=False\r\n"
                "Alarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")
    env = dict(os.environ, XDG_CONFIG_HOME=cfg)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return prog, env


class Watch:
    """A running `TorvDetect --headless` with these arguments."""

    def __init__(self, prog, env, args):
        self.proc = start([os.path.join(prog, "TorvDetect"), "--headless", *args],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines, self.err = [], []
        self.queue = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=lambda: self.err.extend(self.proc.stderr), daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            item = (time.monotonic(), line.rstrip("\n"))
            self.lines.append(item)
            self.queue.put(item)
        self.queue.put(None)

    def wait_for(self, pattern, timeout):
        """(arrival time, match) of the first line from now on matching pattern, or (None, None)."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            try:
                item = self.queue.get(timeout=max(0.1, end - time.monotonic()))
            except queue.Empty:
                break
            if item is None:
                break
            m = re.search(pattern, item[1])
            if m:
                return item[0], m
        return None, None

    def finish(self, timeout=180):
        """Waits for the end (stopping it after timeout); answers its exit status."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            stop(self.proc)
        time.sleep(0.2)  # the readers take the last lines
        return self.proc.returncode

    def text(self):
        return "\n".join(line for _, line in self.lines) + "\n" + "".join(self.err)
