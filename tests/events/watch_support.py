"""What the runs of the headless watch with events share: a mosquitto broker of their own on
127.0.0.1 (its own configuration file, a free port), mosquitto_sub reading topics back, and the
headless watch itself with its printed lines collected as they come.

Every process started here is started through e2e_support.start (it dies with the test) and is
stopped by its own id.
"""
import os
import re
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from e2e_support import start, stop  # noqa: E402,F401


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_until(cond, timeout, step=0.1):
    """True as soon as cond() is; False when the time is up."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if cond():
            return True
        time.sleep(step)
    return cond()


def settings_text(alarme=True, car=1, langue="Anglais"):
    return (f"[Torv - TorvDetect v2.0 - Config]\r\nLangue={langue}\r\nUpdateAtStart=False\r\n"
            f"Alarme={alarme}\r\nCAR={car}\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")


def make_config(folder, alarme=True, car=1, langue="Anglais"):
    """A configuration folder with a settings file (start delay car s); answers XDG_CONFIG_HOME."""
    cfg = os.path.join(folder, "cfg")
    os.makedirs(os.path.join(cfg, "Torv Duruvoziruda"), exist_ok=True)
    with open(os.path.join(cfg, "Torv Duruvoziruda", "TorvDetect v2.ini"), "w", newline="") as f:
        f.write(settings_text(alarme, car, langue))
    return cfg


class Broker:
    """mosquitto on 127.0.0.1 with its own configuration file; stop() and start() again keep the port."""

    def __init__(self, folder, extra="", name="mosquitto"):
        self.port = free_port()
        self.conf = os.path.join(folder, name + ".conf")
        self.log = os.path.join(folder, name + ".log")
        with open(self.conf, "w") as f:
            f.write(f"listener {self.port} 127.0.0.1\nallow_anonymous true\npersistence false\n"
                    "max_queued_messages 10000\n" + extra)
        self.proc = None
        self.start()

    def start(self):
        self.proc = start(["mosquitto", "-c", self.conf], stdout=open(self.log, "a"), stderr=subprocess.STDOUT)
        if not wait_until(self._listening, 20):
            raise RuntimeError("mosquitto did not start; see " + self.log)

    def _listening(self):
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=0.5):
                return True
        except OSError:
            return False

    def stop(self):
        stop(self.proc)
        self.proc = None

    def log_text(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def publish(self, topic, payload, retain=False):
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-q", "1", "-t", topic,
                        "-m", payload] + (["-r"] if retain else []), timeout=30, check=True)


class Subscriber:
    """mosquitto_sub on some topics; messages() gives (topic, payload bytes, retained) in order."""

    def __init__(self, broker, topics, login=()):
        # A probe topic of its own tells when the subscription is made.
        self._probe = f"torv-probe/{os.getpid()}/{id(self)}"
        self.port = broker.port
        # login: ("user", "password") on a broker that asks for them.
        self._login = ["-u", login[0], "-P", login[1]] if login else []
        args = ["mosquitto_sub", "-h", "127.0.0.1", "-p", str(broker.port), "-q", "1",
                "-F", "%t\t%r\t%x", "-t", self._probe] + self._login
        for t in topics:
            args += ["-t", t]
        self.proc = start(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self._messages = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()
        subscribed = False
        for _ in range(60):
            subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(broker.port), "-t", self._probe,
                            "-m", "probe"] + self._login, timeout=30)
            if wait_until(lambda: any(m[0] == self._probe for m in self._all()), 1):
                subscribed = True
                break
        if not subscribed:
            raise RuntimeError("mosquitto_sub did not subscribe")

    def _read(self):
        for raw in self.proc.stdout:
            parts = raw.decode("ascii", "replace").rstrip("\n").split("\t")
            if len(parts) != 3:
                continue
            with self._lock:
                self._messages.append((parts[0], bytes.fromhex(parts[2]), parts[1] == "1"))

    def _all(self):
        with self._lock:
            return list(self._messages)

    def sync(self):
        """Returns once every message the broker took before this call has reached the subscriber."""
        before = len([m for m in self._all() if m[0] == self._probe])
        subprocess.run(["mosquitto_pub", "-h", "127.0.0.1", "-p", str(self.port), "-q", "1", "-t", self._probe,
                        "-m", "probe"] + self._login, timeout=30)
        return wait_until(lambda: len([m for m in self._all() if m[0] == self._probe]) > before, 30)

    def messages(self, topic=None):
        return [m for m in self._all() if m[0] != self._probe and (topic is None or m[0] == topic)]

    def stop(self):
        stop(self.proc)
        self._thread.join(timeout=5)


class Watcher:
    """TorvDetect --headless with its printed lines collected."""

    def __init__(self, program_dir, args, env, user=None, prefix=None):
        # These watches are about the pictures and their lines: the demo camera's clips (on by
        # default in alarm mode, tested in tests/recording) only when asked for.
        if "--clips" not in args:
            args = args + ["--clips", "off"]
        cmd = [os.path.join(program_dir, "TorvDetect"), "--headless"] + args
        if user:
            cmd = ["setpriv", "--reuid=" + user, "--regid=nogroup", "--clear-groups"] + cmd
        if prefix:
            cmd = prefix + cmd
        self.proc = start(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env)
        self.pid = self.proc.pid
        self._lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self._lock:
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def lines(self, pattern=None):
        with self._lock:
            return [line for line in self._lines if pattern is None or re.search(pattern, line)]

    def wait_for(self, pattern, count=1, timeout=60):
        return wait_until(lambda: len(self.lines(pattern)) >= count or self.proc.poll() is not None, timeout) \
            and len(self.lines(pattern)) >= count

    def saved(self):
        return [m.group(1) for m in (re.search(r"saved (.+\.bmp)$", line) for line in self.lines()) if m]

    def terminate(self, timeout=30):
        stop(self.proc, timeout)
        self._thread.join(timeout=5)
        return self.proc.returncode


def headless_env(cfg):
    env = dict(os.environ, XDG_CONFIG_HOME=cfg, QT_QPA_PLATFORM="offscreen")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    return env
