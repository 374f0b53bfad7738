#!/usr/bin/env python3
"""Plays video files in Debian's Chromium, headless, each in a <video> element, and checks that it
reaches its end with the expected width, height and duration.

  browser_play.py CLIP.mp4 [--width W --height H --duration S] [--tolerance S] [--rate R]

Each file is served by a small HTTP server of its own on 127.0.0.1 that answers byte ranges, as a
web server or Home Assistant's media source would; the page plays the file muted, from its
start, and posts what the browser saw back to the server: the size of the picture, the media
time of the first frame shown (a clip that does not decode from its first frame shows its first
picture late or not at all), the duration, the time reached at the end, and the error of the
element if any. A JSON line per file is printed; the exit status is 0 when every file played.

From Python: `browser_play.play(path, width=..., height=..., duration=...)` answers a Result
(`.ok`, `.problems`, and what the browser reported in `.seen`).

Chromium is started in a session of its own and stopped by its process group's id at the end.
"""
import argparse
import http.server
import json
import math
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading

PAGE = """<!doctype html>
<html><body>
<video id="v" muted playsinline preload="auto"></video>
<script>
const v = document.getElementById('v');
const seen = {firstFrame: null, frames: 0, events: []};
function report(outcome) {
  seen.outcome = outcome;
  seen.width = v.videoWidth;
  seen.height = v.videoHeight;
  seen.duration = Number.isFinite(v.duration) ? v.duration : String(v.duration);
  seen.currentTime = v.currentTime;
  if (v.error) seen.error = {code: v.error.code, message: v.error.message};
  if (v.getVideoPlaybackQuality) {
    const q = v.getVideoPlaybackQuality();
    seen.decodedFrames = q.totalVideoFrames;
    seen.droppedFrames = q.droppedVideoFrames;
  }
  fetch('/result', {method: 'POST', body: JSON.stringify(seen)});
}
// The first frame is shown at the normal rate, so that none is skipped before it is seen; the
// rest plays faster.
function onFrame(now, meta) {
  if (seen.firstFrame === null) {
    seen.firstFrame = meta.mediaTime;
    v.playbackRate = RATE;
  }
  seen.frames++;
  v.requestVideoFrameCallback(onFrame);
}
v.requestVideoFrameCallback(onFrame);
for (const e of ['loadedmetadata', 'loadeddata', 'canplay', 'playing', 'waiting', 'stalled'])
  v.addEventListener(e, () => seen.events.push(e));
v.addEventListener('ended', () => report('ended'));
v.addEventListener('error', () => report('error'));
v.addEventListener('loadeddata', () => {
  v.play().catch(e => { seen.playError = String(e); report('refused'); });
}, {once: true});
v.src = '/clip.mp4';
</script></body></html>
"""


class Result:
    def __init__(self, path, seen, problems):
        self.path = path
        self.seen = seen
        self.problems = problems

    @property
    def ok(self):
        return not self.problems

    def as_json(self):
        return json.dumps({"file": self.path, "ok": self.ok, "problems": self.problems, "seen": self.seen})


def _handler(path, page, done):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, fmt, *args):
            pass

        def _answer(self, status, body, kind, extra=None):
            self.send_response(status)
            self.send_header("Content-Type", kind)
            self.send_header("Content-Length", str(len(body)))
            for k, v in (extra or {}).items():
                self.send_header(k, v)
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def do_GET(self):
            if self.path == "/":
                return self._answer(200, page.encode(), "text/html; charset=utf-8")
            if self.path != "/clip.mp4":
                return self._answer(404, b"", "text/plain")
            size = os.path.getsize(path)
            first, last, status = 0, size - 1, 200
            wanted = self.headers.get("Range", "")
            if wanted.startswith("bytes="):
                a, _, b = wanted[6:].split(",")[0].partition("-")
                try:
                    if a:
                        first, last = int(a), min(int(b) if b else size - 1, size - 1)
                    else:
                        first = max(0, size - int(b))
                except ValueError:
                    return self._answer(416, b"", "text/plain", {"Content-Range": f"bytes */{size}"})
                if first > last:
                    return self._answer(416, b"", "text/plain", {"Content-Range": f"bytes */{size}"})
                status = 206
            with open(path, "rb") as f:
                f.seek(first)
                body = f.read(last - first + 1)
            extra = {"Accept-Ranges": "bytes"}
            if status == 206:
                extra["Content-Range"] = f"bytes {first}-{last}/{size}"
            self._answer(status, body, "video/mp4", extra)

        do_HEAD = do_GET

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length)
            self._answer(204, b"", "text/plain")
            if self.path == "/result" and not done.is_set():
                try:
                    done.seen = json.loads(body)
                except ValueError:
                    done.seen = {"outcome": "unreadable report", "raw": body.decode(errors="replace")}
                done.set()

    return Handler


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # the browser drops connections it no longer needs, at the end above all


def chromium_binary():
    for name in ("chromium", "chromium-browser"):
        found = shutil.which(name)
        if found:
            return found
    return None


def _browse(url, profile, log):
    # As root Chromium refuses to start with its sandbox; the page is our own, on 127.0.0.1.
    args = [chromium_binary(), "--headless=new", "--disable-gpu", "--no-first-run", "--no-default-browser-check",
            "--disable-extensions", "--disable-background-networking", "--disable-component-update",
            "--autoplay-policy=no-user-gesture-required", "--mute-audio", "--user-data-dir=" + profile,
            url]
    if os.geteuid() == 0:
        args.insert(1, "--no-sandbox")
    return subprocess.Popen(args, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                            start_new_session=True)


def _stop(proc):
    if proc.poll() is not None:
        return
    try:
        os.killpg(proc.pid, signal.SIGTERM)
        proc.wait(timeout=10)
    except (ProcessLookupError, subprocess.TimeoutExpired):
        pass
    if proc.poll() is None:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
    # The renderer and helpers share the group: make sure none outlives the browser.
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def play(path, width=None, height=None, duration=None, tolerance=None, rate=4.0, timeout=None):
    """Plays path in headless Chromium and checks what it reached. duration: seconds expected
    (tolerance: by default one frame at 10 fps plus 2 %); width/height: the picture's size."""
    if chromium_binary() is None:
        return Result(path, {}, ["chromium is not installed"])
    if tolerance is None:
        tolerance = 0.1 + 0.02 * (duration or 0)
    if timeout is None:
        timeout = 60 + (duration or 120) / rate * 3
    done = threading.Event()
    done.seen = None
    page = PAGE.replace("RATE", repr(float(rate)))
    server = _Server(("127.0.0.1", 0), _handler(os.path.abspath(path), page, done))
    serving = threading.Thread(target=server.serve_forever, daemon=True)
    serving.start()
    profile = tempfile.mkdtemp(prefix="browser-play-")
    log_path = os.path.join(profile, "chromium.log")
    proc = None
    try:
        with open(log_path, "w") as log:
            proc = _browse(f"http://127.0.0.1:{server.server_address[1]}/", profile, log)
            finished = done.wait(timeout)
        seen = done.seen or {}
        problems = []
        if not finished:
            with open(log_path, errors="replace") as f:
                tail = f.read()[-2000:]
            problems.append(f"no report from the browser after {timeout:.0f} s (events: "
                            f"{seen.get('events')}); chromium said: {tail.strip()}")
        else:
            problems += check(seen, width, height, duration, tolerance)
        return Result(path, seen, problems)
    finally:
        if proc is not None:
            _stop(proc)
        server.shutdown()
        server.server_close()
        shutil.rmtree(profile, ignore_errors=True)


def check(seen, width, height, duration, tolerance):
    """The problems of what the browser reported, against what was expected."""
    problems = []
    if seen.get("outcome") != "ended":
        problems.append(f"the video did not reach its end: {seen.get('outcome')} {seen.get('error', '')}"
                        f"{seen.get('playError', '')}")
        return problems
    if width is not None and seen.get("width") != width:
        problems.append(f"width {seen.get('width')}, expected {width}")
    if height is not None and seen.get("height") != height:
        problems.append(f"height {seen.get('height')}, expected {height}")
    reached = seen.get("currentTime")
    told = seen.get("duration")
    if not isinstance(told, (int, float)) or not isinstance(reached, (int, float)):
        problems.append(f"no finite duration ({told}) or end time ({reached})")
        return problems
    if duration is not None:
        for what, value in (("duration", told), ("end reached", reached)):
            if math.fabs(value - duration) > tolerance:
                problems.append(f"{what} {value:.3f} s, expected {duration:.3f} s within {tolerance:.3f} s")
    first = seen.get("firstFrame")
    if first is None:
        problems.append("no frame was shown")
    elif first > 0.5:
        problems.append(f"the first frame shown is at {first:.3f} s, not at the start")
    return problems


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("files", nargs="+")
    ap.add_argument("--width", type=int)
    ap.add_argument("--height", type=int)
    ap.add_argument("--duration", type=float, help="seconds expected")
    ap.add_argument("--tolerance", type=float, help="seconds (default 0.1 + 2 %% of the duration)")
    ap.add_argument("--rate", type=float, default=4.0, help="playback rate (default 4)")
    a = ap.parse_args()
    failed = 0
    for path in a.files:
        r = play(path, a.width, a.height, a.duration, a.tolerance, a.rate)
        print(r.as_json(), flush=True)
        failed += not r.ok
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
