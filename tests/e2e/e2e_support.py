"""What the whole-program runs share: an Xvfb of their own, a person's mouse and keyboard through
xdotool, the clipboard through xclip, a copy of the program folder, a local HTTP server, and the
pass/fail tally.

Every process started here dies with the test process (PR_SET_PDEATHSIG), so a killed test
leaves no Xvfb, program or server behind.
"""
import contextlib
import ctypes
import datetime
import hashlib
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import traceback

# The main window's client area of the detector: 10440 x 5790 twips, 15 twips to the pixel.
DETECTOR_CLIENT = (696, 386)
# The title of the updater's configuration file in the updates published here.
TITLE = "Torv Detect"

_libc = ctypes.CDLL(None, use_errno=True)


def _die_with_parent():
    _libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def start(args, **kwargs):
    """Starts a process that is terminated when the test process ends, however it ends."""
    return subprocess.Popen(args, preexec_fn=_die_with_parent, **kwargs)


def stop(proc, timeout=10):
    """Terminates a process started here (if it still runs) and waits for it."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


class Tally:
    """Counts checks; the last line of a run is "N passed, M failed"."""

    def __init__(self):
        self.passed = 0
        self.failures = []

    def check(self, cond, what):
        if cond:
            self.passed += 1
            print("ok:", what.splitlines()[0], flush=True)
        else:
            self.failures.append(what)
            print("FAIL:", what, flush=True)
        return cond

    def finish(self):
        print(f"{self.passed} passed, {len(self.failures)} failed", flush=True)
        return 1 if self.failures or self.passed == 0 else 0

    def run(self, main):
        """Runs a test's main and exits with its outcome; the tally is the last line printed."""
        try:
            main()
        except Abort as e:
            self.check(False, str(e))
        except Exception:  # an error of the test itself still ends with the tally
            traceback.print_exc()
            self.check(False, "the test ran to its end")
        sys.exit(self.finish())


class Abort(Exception):
    """A step the rest of a run depends on did not happen."""


def wait_until(what, predicate, timeout, interval=0.2):
    """Polls predicate until it answers something true; raises Abort at the deadline."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Abort(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def eventually(predicate, timeout, interval=0.5):
    """Whether predicate answers true before the deadline."""
    try:
        return bool(wait_until("", predicate, timeout, interval))
    except Abort:
        return False


class Xvfb:
    """An X server of the test's own on a free display, stopped when the block ends."""

    def __init__(self, size="1280x1024x24"):
        self.size = size
        self.proc = None
        self.display = None

    def __enter__(self):
        r, w = os.pipe()
        self.proc = start(["Xvfb", "-displayfd", str(w), "-screen", "0", self.size, "-nolisten", "tcp"],
                          pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + 60
        with os.fdopen(r, "rb", buffering=0) as pipe:
            while not number.endswith(b"\n"):
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    stop(self.proc)
                    raise Abort("Xvfb did not start")
                chunk = pipe.read(16)
                if not chunk:
                    stop(self.proc)
                    raise Abort("Xvfb did not report its display")
                number += chunk
        self.display = ":" + number.decode().strip()
        return self

    def __exit__(self, *exc):
        stop(self.proc)
        return False


class Desktop:
    """A person in front of the Xvfb display: finds windows, clicks, types, reads the screen."""

    def __init__(self, display, env):
        self.display = display
        self.env = dict(env, DISPLAY=display)
        self._clip_owner = None

    def run(self, *args, timeout=30, check=True):
        try:
            r = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=timeout)
        except subprocess.TimeoutExpired:
            raise Abort(f"{' '.join(args)} did not end within {timeout} s")
        if check and r.returncode != 0:
            raise Abort(f"{' '.join(args)} failed ({r.returncode}): {r.stderr.strip()}")
        return r.stdout

    def xdotool(self, *args, timeout=30, check=True):
        return self.run("xdotool", *args, timeout=timeout, check=check)

    def visible_windows(self, name_regex):
        out = self.xdotool("search", "--onlyvisible", "--name", name_regex, check=False)
        return [w for w in out.split() if w]

    def find_window(self, name_regex, timeout=60):
        """The one visible top-level window whose name matches, waiting until it is mapped."""
        try:
            self.xdotool("search", "--sync", "--onlyvisible", "--name", name_regex, timeout=timeout)
        except Abort:
            raise Abort(f"no window named {name_regex!r} within {timeout} s")
        return wait_until(f"one window named {name_regex!r}",
                          lambda: (lambda ws: ws[0] if len(ws) == 1 else None)(self.visible_windows(name_regex)),
                          timeout)

    def wait_gone(self, window, timeout=60):
        wait_until(f"window {window} to close",
                   lambda: window not in self.visible_windows(".*"), timeout)

    def name(self, window):
        return self.xdotool("getwindowname", window).strip()

    def geometry(self, window):
        """x, y, width, height of a window on the screen."""
        values = dict(line.split("=", 1) for line in
                      self.xdotool("getwindowgeometry", "--shell", window).split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def click(self, x, y, button=1):
        self.xdotool("mousemove", "--sync", str(x), str(y))
        self.xdotool("click", str(button))

    def open_popup(self, click, timeout=30):
        """Runs click, which opens a pop-up list or menu, and answers the pop-up's window once it
        shows (pop-ups carry no name: it is the one new visible window)."""
        before = set(self.visible_windows(""))
        click()
        return wait_until("a pop-up to show",
                          lambda: (lambda new: new[0] if len(new) == 1 else None)(
                              [w for w in self.visible_windows("") if w not in before]), timeout)

    def focus(self, window):
        # Without a window manager nobody gives the focus: a person's click would.
        self.xdotool("windowfocus", "--sync", window)

    def key(self, window, *keys):
        self.focus(window)
        self.xdotool("key", "--clearmodifiers", *keys)

    def type(self, window, text):
        self.focus(window)
        self.xdotool("type", "--delay", "50", text)

    def clipboard_marker(self, marker):
        """Puts a marker text on the clipboard, so that a failed copy reads as the marker."""
        self.release_clipboard()
        self._clip_owner = start(["xclip", "-quiet", "-selection", "clipboard", "-i"], env=self.env,
                                 stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self._clip_owner.stdin.write(marker.encode())
        self._clip_owner.stdin.close()
        wait_until("the clipboard marker", lambda: self.clipboard() == marker, 20)

    def release_clipboard(self):
        stop(self._clip_owner)
        self._clip_owner = None

    def clipboard(self):
        r = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.env, capture_output=True,
                           timeout=20)
        return r.stdout.decode("utf-8", "replace") if r.returncode == 0 else None

    def pixels(self, rect):
        """The screen's pixels in rect (x, y, w, h): a function (x, y) -> (r, g, b) relative to it."""
        x, y, w, h = rect
        with tempfile.TemporaryDirectory() as tmp:
            raw = os.path.join(tmp, "screen.rgb")
            self.run("import", "-window", "root", "-crop", f"{w}x{h}+{x}+{y}", "+repage", "-depth", "8",
                     f"rgb:{raw}", timeout=60)
            with open(raw, "rb") as f:
                data = f.read()
        return lambda px, py: tuple(data[(py * w + px) * 3:(py * w + px) * 3 + 3])

    def screenshot(self, path, rect=None):
        """Saves the screen, or the rectangle (x, y, w, h) of it, as an image file."""
        args = ["import", "-window", "root"]
        if rect:
            x, y, w, h = rect
            args += ["-crop", f"{w}x{h}+{x}+{y}", "+repage"]
        self.run(*args, path, timeout=60)

    def picture_for_readme(self, path, rect):
        """The rectangle of the screen as a PNG of at most 256 colours, small for the README."""
        self.screenshot(path + ".full.png", rect)
        subprocess.run(["convert", path + ".full.png", "+dither", "-colors", "256", "-strip", "PNG8:" + path],
                       check=True, timeout=120)
        os.remove(path + ".full.png")
        print(f"{path}: {os.path.getsize(path) // 1024} KB", flush=True)


def program_env(tmp):
    """The environment of a program run: its own configuration, cache and runtime folders, X11."""
    env = dict(os.environ)
    for name in ("WAYLAND_DISPLAY", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS", "QT_AUTO_SCREEN_SCALE_FACTOR",
                 "QT_FONT_DPI", "QT_STYLE_OVERRIDE", "QT_QPA_PLATFORMTHEME", "SESSION_MANAGER"):
        env.pop(name, None)
    folders = {}
    for name in ("home", "config", "cache", "data", "runtime"):
        folders[name] = os.path.join(tmp, name)
        os.makedirs(folders[name], mode=0o700, exist_ok=True)
    env.update(QT_QPA_PLATFORM="xcb", HOME=folders["home"], XDG_CONFIG_HOME=folders["config"],
               XDG_CACHE_HOME=folders["cache"], XDG_DATA_HOME=folders["data"],
               XDG_RUNTIME_DIR=folders["runtime"])
    return env


DATED_FOLDER = re.compile(r"^\d\d-\d\d-\d\d\d\d$")


def copy_program_folder(program_dir, tmp):
    """A copy of the built program folder, without the dated picture folders of earlier runs."""
    prog = os.path.join(tmp, "prog")
    shutil.copytree(program_dir, prog, symlinks=True,
                    ignore=lambda d, names: [n for n in names if DATED_FOLDER.match(n)] if d == program_dir else [])
    return prog


def listing(folder):
    """Every path under folder with its size and modification time: to show it was not written."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for n in dirs + files:
            p = os.path.join(root, n)
            st = os.lstat(p)
            out[os.path.relpath(p, folder)] = (st.st_size, st.st_mtime_ns)
    return out


def today_folder_name(day=None):
    return (day or datetime.date.today()).strftime("%m-%d-%Y")


def read_bmp(path):
    """Width, height, bits per pixel and pixel access of a Windows bitmap; raises on anything else."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError("not a bitmap")
    size, = struct.unpack_from("<I", data, 2)
    if size != len(data):
        raise ValueError("size field does not match the file")
    offset, = struct.unpack_from("<I", data, 10)
    width, height, planes, bpp, compression = struct.unpack_from("<iiHHI", data, 18)
    if planes != 1 or compression != 0:
        raise ValueError("not a plain uncompressed bitmap")
    row = (width * bpp // 8 + 3) & ~3
    if offset + row * abs(height) > len(data):
        raise ValueError("pixel data cut")

    def pixel(x, y):
        """(r, g, b) at x, y counted from the top-left corner."""
        r = height - 1 - y if height > 0 else y
        b, g, rr = data[offset + r * row + x * 3: offset + r * row + x * 3 + 3]
        return rr, g, b

    return width, abs(height), bpp, pixel


def white_stamp_pixels(pixel):
    """White pixels where the date stamp is written: the top-left band of the intruder picture."""
    return sum(1 for y in range(8, 24) for x in range(10, 160) if pixel(x, y) == (255, 255, 255))


def demo_body_pixels(pixel, width, height):
    """Pixels of the demo camera's intruder: its body is RGB(40, 200, 232) give or take the noise."""
    return sum(1 for y in range(height) for x in range(width)
               if all(abs(a - b) <= 4 for a, b in zip(pixel(x, y), (40, 200, 232))))


class HttpServer:
    """tests/support/http_server.py serving a folder on 127.0.0.1, on a port it picks."""

    def __init__(self, root):
        self.root = root
        self.proc = None
        self.port = None

    def __enter__(self):
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support", "http_server.py")
        self.proc = start([sys.executable, script, "--root", self.root, "--watch-stdin"], stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, text=True)
        line = self.proc.stdout.readline()
        if not line.startswith("PORT "):
            stop(self.proc)
            raise Abort(f"the HTTP server did not start ({line!r})")
        self.port = int(line.split()[1])
        return self

    def url(self, path):
        return f"http://127.0.0.1:{self.port}{path}"

    def hits(self):
        import urllib.request
        with urllib.request.urlopen(self.url("/_t/hits"), timeout=20) as r:
            return dict((p, int(n)) for p, n in (l.rsplit(" ", 1) for l in r.read().decode().splitlines()))

    def __exit__(self, *exc):
        if self.proc.stdin:
            with contextlib.suppress(OSError):
                self.proc.stdin.close()
        stop(self.proc)
        return False


def temp_folder():
    return tempfile.TemporaryDirectory(prefix="torv-e2e-")


def twips_centre(left, top, width, height):
    """The centre of a control placed in twips, in pixels of its parent."""
    return (left // 15 + (width // 15) // 2, top // 15 + (height // 15) // 2)


class DetectorWindow:
    """The detector's main window on the screen: its controls where the window design puts them,
    below the menu bar."""

    # Places in twips on the client area, as the window design gives them.
    CONTROLS = {
        "cmdCapture": (240, 120, 975, 375),
        "cmdStop": (240, 480, 975, 375),
        "CmdDetection": (1200, 120, 1695, 375),
        "Combo1": (1380, 510, 1335, 315),
        "TxtDelai": (4680, 165, 375, 285),
        "Option1": (3840, 840, 735, 255),
        "Option2": (4680, 840, 855, 255),
        "Option3": (5640, 840, 1095, 255),
        "CmdRAZImage": (7800, 600, 1695, 375),
        # Inside the analysis panel, which lies at 120, 960.
        "OptGrille": (120 + 9000, 960 + 120, 1095, 255),
        # Inside the detection panel, at the same place.
        "CmdClip": (120 + 8700, 960 + 60, 1395, 315),
    }

    def __init__(self, desk, window):
        self.desk = desk
        self.window = window
        self.x, self.y, self.width, self.height = desk.geometry(window)
        self.menu_height = self.height - DETECTOR_CLIENT[1]
        if self.width != DETECTOR_CLIENT[0] or not 10 <= self.menu_height <= 60:
            raise Abort(f"the detector's window is {self.width} x {self.height}: not the designed "
                        f"{DETECTOR_CLIENT[0]} x {DETECTOR_CLIENT[1]} client area below a menu bar")

    def rect(self):
        return (self.x, self.y, self.width, self.height)

    def view_rect(self, side):
        """The drawing area of the left or right view of the panel in front, on the screen."""
        left = (120 + 120 if side == "left" else 120 + 5160) // 15 + 2
        top = (960 + 360) // 15 + 2
        return (self.x + left, self.y + self.menu_height + top, 325, 245)

    def point(self, control):
        cx, cy = twips_centre(*self.CONTROLS[control])
        return self.x + cx, self.y + self.menu_height + cy

    def click(self, control):
        self.desk.click(*self.point(control))

    def menu_titles(self):
        """Screen centres of the menu bar's titles, left to right, found on the screen like a
        person finds them: runs of dark text pixels with a wide gap between them."""
        with tempfile.TemporaryDirectory() as tmp:
            raw = os.path.join(tmp, "bar.gray")
            top = self.y + 3
            rows = max(1, self.menu_height - 6)
            self.desk.run("import", "-window", "root", "-crop", f"{self.width}x{rows}+{self.x}+{top}", "+repage",
                          "-depth", "8", f"gray:{raw}", timeout=60)
            data = open(raw, "rb").read()
        dark = [any(data[r * self.width + c] < 110 for r in range(rows)) for c in range(self.width)]
        titles, start, gap = [], None, 0
        for c, d in enumerate(dark + [False] * 10):
            if d:
                if start is None:
                    start = c
                gap = 0
                end = c
            elif start is not None:
                gap += 1
                if gap >= 8:
                    titles.append((self.x + (start + end) // 2, self.y + self.menu_height // 2))
                    start = None
        return titles


def drive(tally, desk, proc, failure_picture, steps):
    """Runs a person's steps on a started program. A step that fails is counted and the screen
    kept as failure_picture; the program is stopped and its output shown at the end."""
    try:
        steps()
    except Exception as e:
        if not isinstance(e, Abort):
            traceback.print_exc()
        tally.check(False, str(e))
        try:
            desk.screenshot(failure_picture)
            print("screen at the failure:", failure_picture, flush=True)
        except Exception as shot_error:  # the screen only helps to read the failure
            print("no screenshot:", shot_error, flush=True)
    finally:
        desk.release_clipboard()
        stop(proc)
        print("--- program output ---\n" + (proc.stdout.read() if proc.stdout else ""), flush=True)


def language_texts(prog):
    """The texts of the updater's language file, as its window shows them."""
    texts = {}
    with open(os.path.join(prog, "Update.lng"), encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.rstrip("\r\n").partition("=")
            if sep and key not in texts:
                texts[key] = value.replace("%CRLF%", "\n").replace("%TITLE%", TITLE)
    return texts


class UpdateSite:
    """A maker's update server on 127.0.0.1 for the installation in prog: a throwaway minisign key
    pair, the signed update of version 2.0.0.1 (a file, a new version file, a message), and the
    installation's Update.cfg naming the server and the public key. Stopped when the block ends."""

    def __init__(self, tmp, prog):
        self.folder = os.path.join(tmp, "site")
        self.prog = prog
        self.keys = os.path.join(tmp, "keys")
        self.server = HttpServer(self.folder)
        self.payload = os.urandom(300_000)
        self.new_version = b"VER 2.0.0.1"

    def __enter__(self):
        os.makedirs(self.folder)
        os.makedirs(self.keys)
        public, secret = os.path.join(self.keys, "key.pub"), os.path.join(self.keys, "key.sec")
        subprocess.run(["minisign", "-G", "-W", "-p", public, "-s", secret], stdout=subprocess.DEVNULL,
                       check=True, timeout=60)
        with open(public) as f:
            key_line = f.read().splitlines()[1].strip()
        self.server.__enter__()
        url = self.server.url
        for name, data in (("payload.bin", self.payload), ("version.ver", self.new_version)):
            with open(os.path.join(self.folder, name), "wb") as f:
                f.write(data)
        script = (f"MKD \\data\r\n"
                  f"DWN {url('/payload.bin')};\\data\\payload.bin;{hashlib.sha256(self.payload).hexdigest()}\r\n"
                  f"DWN {url('/version.ver')};\\version.ver;{hashlib.sha256(self.new_version).hexdigest()}\r\n"
                  f"MSG Torv Detect 2.0.0.1 is installed.%CRLF%Start the detector again.\r\n")
        # The CMV line carries the SHA-256 of its script, which binds the signed line to it.
        info = (f"CMV 2.0.0.1;Faster detection%CRLF%Fewer false alarms;{url('/s.ups')};"
                f"{hashlib.sha256(script.encode()).hexdigest()}\r\n")
        for name, text in (("s.ups", script), ("update.inf", info)):
            path = os.path.join(self.folder, name)
            with open(path, "w", newline="") as f:
                f.write(text)
            subprocess.run(["minisign", "-S", "-s", secret, "-m", path], stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, check=True, timeout=60)
        with open(os.path.join(self.prog, "Update.cfg"), "w", newline="") as f:
            f.write(f"ADR {url('/update.inf')}\r\nLOC \\version.ver\r\nTIT {TITLE}\r\nKEY {key_line}\r\n")
        return self

    def __exit__(self, *exc):
        return self.server.__exit__(*exc)


class UpdaterWindow:
    """The updater's window: the log fills it, Update and Close sit at the bottom right."""

    # The buttons' row: 100 pixels wide each, 6 apart, 11 from the right and bottom edges.
    def __init__(self, desk, window):
        self.desk = desk
        self.window = window
        self.x, self.y, self.width, self.height = desk.geometry(window)

    def button(self, which):
        right = self.x + self.width - 11 - (0 if which == "close" else 106)
        return right - 50, self.y + self.height - 22

    def read_log(self):
        """The log as a person copies it: click into it, select all, copy."""
        marker = "<nothing was copied>"
        self.desk.clipboard_marker(marker)
        self.desk.click(self.x + self.width // 3, self.y + self.height // 3)
        self.desk.key(self.window, "ctrl+a", "ctrl+c")
        try:
            text = wait_until("the log on the clipboard", lambda: (lambda c: c if c and c != marker else None)(
                self.desk.clipboard()), 20)
        finally:
            self.desk.release_clipboard()
        return text


def demo_driver_index(prog, env):
    """The number of the demo camera among the capture drivers, as the program lists them."""
    out = subprocess.run([os.path.join(prog, "TorvDetect"), "--list-drivers"], env=env, capture_output=True,
                         text=True, timeout=120).stdout
    for line in out.splitlines():
        number, _, name = line.strip().partition(" ")
        if "Demo" in name:
            return int(number)
    raise Abort(f"the demo camera is not among the drivers: {out!r}")


def start_demo_video(desk, win, demo):
    """Video on the demo camera (driver number demo), as a person starts it."""
    # Start Video connects the first driver; another driver is chosen in the Fonctions menu,
    # where the demo camera is the last entry.
    if demo == 0:
        win.click("cmdCapture")
    else:
        menu = desk.open_popup(lambda: desk.click(*win.menu_titles()[1]))
        desk.key(menu, "Up", "Return")


def start_alarm_detection(desk, win, demo, delay):
    """A person's way to detection in alarm mode on the demo camera: video, the start delay
    typed into its box, alarm mode from the mode box, Démarrage détection."""
    start_demo_video(desk, win, demo)
    # Click into the box, select its text, type the new one.
    win.click("TxtDelai")
    desk.key(win.window, "ctrl+a")
    desk.type(win.window, delay)
    # The mode box's list holds Alarme, then Sonnerie (the current one on a first start).
    modes = desk.open_popup(lambda: win.click("Combo1"))
    desk.key(modes, "Up", "Return")
    win.click("CmdDetection")


def answer_box(desk, timeout=120):
    """Waits for the updater's next message box (its caption is the program's name) and answers
    it with Return, its default button."""
    box = desk.find_window("^Update$", timeout=timeout)
    desk.key(box, "Return")
    desk.wait_gone(box)


def install_update(desk, win, prog, answered):
    """Update pressed, then the boxes of the update of UpdateSite answered: what is new,
    install now (Yes), the script's message; waits until the script has run."""
    desk.click(*win.button("update"))
    for what in ("what is new (information)", "install now? (question, Yes by default)",
                 "the update script's MSG line"):
        answer_box(desk)
        answered(what)
    wait_until("the update to end", lambda: not os.path.exists(os.path.join(prog, "Script.ups"))
               and os.path.exists(os.path.join(prog, "data", "payload.bin")), 120)
