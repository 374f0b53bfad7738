#!/usr/bin/env python3
"""The clips of the built headless watch, on the test servers of tests/support on 127.0.0.1.

A table of cases, each a stream served as the sources benchmark serves it:
- pre-roll: RTSP H.264 with a key frame every 1, 4 and 10 s; the clip starts on a key frame with
  its parameter sets, between the pre-roll and the pre-roll plus one interval before the first
  movement tick, and its coded pictures are byte for byte those the server sent;
- kill -9 at a moment of a clip: after the next start the file plays to its end in Chromium,
  loses at most about a second, no stray file;
- a reconnect mid-clip: the clip ends at the loss, playable, and the return starts a new clip
  only with new movement;
- the reserve reached mid-clip (a disk said full by a preloaded statvfs): the clip ends cleanly
  and plays, said once; detection goes on, and the pictures and the next clip once space is back;
- the maximum length: a long burst goes on in the next clip, 0 lost and 0 doubled pictures;
- MJPEG over HTTP and RTSP MJPEG encoded to H.264; an H.264 file copied;
- the demo camera: its pictures compressed and encoded, with the pre-roll, played in Chromium.
Files are checked with ffprobe and ffmpeg; every wait is on a line or a file, never a fixed sleep.
"""
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

PROGRAM_DIR = sys.argv[1] if len(sys.argv) > 1 else None
FAKE_FULL_DISK = sys.argv[2] if len(sys.argv) > 2 else None  # fake_full_disk.so
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from e2e_support import Tally, stop  # noqa: E402
import browser_play  # noqa: E402
import headless_watch  # noqa: E402
import make_clip  # noqa: E402
import media_servers  # noqa: E402

t = Tally()
check = t.check
FPS = 10
PRE, POST = 3, 2
CLIP_NAME = re.compile(r"^Intrus\d+(-\d+)?\.(bmp|jpg|mp4)$")


class Watch(headless_watch.Watch):
    """A watch in alarm mode writing its pictures and clips under pictures/ (emptied first)."""

    def __init__(self, prog, env, pictures, source, seconds, *options, keep=False):
        self.pictures = pictures
        if not keep:
            shutil.rmtree(pictures, ignore_errors=True)
            os.makedirs(pictures)
        super().__init__(prog, env, ["--mode", "alarm", *(["--source", source] if source else []),
                                     "--seconds", str(seconds),
                                     "--pictures", pictures, "--reserve-mib", "0", "--pre-roll", str(PRE),
                                     "--post-roll", str(POST), *options])

    def clips_ended(self):
        """path -> seconds of the lines "clip PATH ended: S s"."""
        return {m.group(1): float(m.group(2)) for _, line in self.lines
                for m in [re.search(r"clip (\S+\.mp4) ended: ([\d.]+) s", line)] if m}


def run(*cmd):
    return subprocess.run(cmd, capture_output=True, timeout=120)


def probe(path):
    """(codec, width, height, [(pts, key)], decode errors) of a clip."""
    info = run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
               "stream=codec_name,width,height", "-of", "csv=p=0", path).stdout.decode().strip().split(",")
    frames = []
    for line in run("ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                    "frame=key_frame,pts_time", "-of", "csv=p=0", path).stdout.decode().split():
        key, pts = line.split(",")[:2]
        frames.append((float(pts), key == "1"))
    # Decoded whole at the file's own times, in its own time base (no frame rate guessed for a
    # camera's irregular frames and imposed on them).
    errors = run("ffmpeg", "-v", "error", "-i", path, "-fps_mode", "passthrough", "-enc_time_base", "-1",
                 "-f", "null", "-").stderr.decode().strip()
    if len(info) < 3:
        return None, 0, 0, frames, errors or "no video stream"
    return info[0], int(info[1]), int(info[2]), frames, errors


def slices(stream):
    """The coded pictures (slice NAL units without their start codes) of an H.264 byte-stream."""
    out = []
    parts = re.split(b"\x00\x00\x01", stream)
    for p in parts[1:]:
        p = p.rstrip(b"\x00") if p.endswith(b"\x00") else p
        if p and 1 <= (p[0] & 0x1F) <= 5:
            out.append(p)
    return out


def clip_slices(path):
    return slices(run("ffmpeg", "-v", "error", "-i", path, "-c", "copy", "-bsf:v", "h264_mp4toannexb",
                      "-f", "h264", "-").stdout)


def sets_before_keyframes(path):
    """Whether every IDR picture of the clip comes after an SPS and a PPS (annex B as stored)."""
    stream = run("ffmpeg", "-v", "error", "-i", path, "-c", "copy", "-bsf:v", "h264_mp4toannexb",
                 "-f", "h264", "-").stdout
    types = [p[0] & 0x1F for p in re.split(b"\x00\x00\x01", stream)[1:] if p]
    seen = set()
    for ty in types:
        if ty in (7, 8):
            seen.add(ty)
        elif ty == 5:
            if seen != {7, 8}:
                return False
        elif 1 <= ty <= 4:
            seen = set()
    return 5 in types


def run_of(part, whole):
    """Index where part appears as a contiguous run of whole, or -1."""
    if not part:
        return -1
    for i in range(len(whole) - len(part) + 1):
        if whole[i] == part[0] and whole[i:i + len(part)] == part:
            return i
    return -1


def stray_files(folder):
    return [os.path.join(r, f) for r, _d, files in os.walk(folder) for f in files if not CLIP_NAME.match(f)]


def started_clip(w, what):
    """(arrival, path) of the clip the watch's first movement line names; (None, None), the watch
    stopped, when none starts."""
    moved, m = w.wait_for(r"movement: .*, clip (\S+\.mp4)", 60)
    check(moved is not None, f"{what}: a clip starts\n{w.text()}")
    if moved is None:
        stop(w.proc)
        return None, None
    return moved, m.group(1)


def check_pre_roll(prog, env, tmp, keyint):
    name = f"key frame every {keyint} s"
    dump, starts = os.path.join(tmp, f"sent{keyint}.h264"), os.path.join(tmp, f"start{keyint}.txt")
    for f in (dump, starts):
        if os.path.exists(f):
            os.remove(f)
    still = PRE + keyint + 4
    srv = media_servers.start("rtsp", "--still", str(still), "--move", "3", "--fps", str(FPS),
                              "--keyint", str(keyint), "--dump", dump, "--start-file", starts)
    try:
        w = Watch(prog, env, os.path.join(tmp, "pictures"), srv.url("h264"), still + 3 + POST + 6)
        moved, m = w.wait_for(r"movement: .*, clip (\S+\.mp4)", still + 60)
        rc = w.finish()
    finally:
        media_servers.stop(srv)
    text = w.text()
    check(rc == 0 and moved is not None, f"{name}: a movement line names its clip\n{text}")
    if moved is None:
        return
    clip = m.group(1)
    ended = w.clips_ended()
    codec, width, height, frames, errors = probe(clip)
    check(codec == "h264" and (width, height) == (320, 240) and not errors and frames,
          f"{name}: the clip plays whole ({codec} {width}x{height}, {len(frames)} frames, errors {errors!r})")
    check(frames and frames[0][1] and abs(frames[0][0]) < 0.01 and sets_before_keyframes(clip),
          f"{name}: it starts at 0 s on a key frame with its parameter sets")
    check(clip in ended and frames and abs(ended[clip] - len(frames) / FPS) < 0.25,
          f"{name}: its end is said with its duration ({ended}, {len(frames)} frames)\n{text}")
    sent = slices(open(dump, "rb").read())
    got = clip_slices(clip)
    at = run_of(got, sent)
    check(at >= 0, f"{name}: the clip's {len(got)} slices are those sent, byte for byte, in a row")
    if at < 0 or not frames:
        return
    with open(starts) as f:
        first_frame = float(f.readline())
    tick = moved - first_frame  # the first movement tick, on the scene's clock
    lead = tick - at / (len(got) / len(frames)) / FPS  # the sent pictures before the clip's first
    check(PRE - 0.5 <= lead <= PRE + keyint + 1.0,
          f"{name}: the first frame is {lead:.2f} s before the first movement tick "
          f"(between {PRE} and {PRE + keyint} s)")


def check_kill(prog, env, tmp, rounds=3):
    """kill -9 at a random moment of a clip, rounds times; the next start mends the clip (cut back
    to its last whole fragment if a write was cut), which then plays to its end in Chromium.
    Answers a row per round: (seconds held, seconds expected, whether it played, mended)."""
    rows = []
    # Still for longer than the pre-roll: the clip then starts the pre-roll before the movement.
    srv = media_servers.start("rtsp", "--still", str(PRE + 2), "--move", "10", "--fps", str(FPS))
    try:
        for k in range(rounds):
            pictures = os.path.join(tmp, "pictures")
            w = Watch(prog, env, pictures, srv.url("h264"), 120)
            moved, clip = started_clip(w, f"kill {k}")
            if moved is None:
                continue
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and not (os.path.exists(clip) and os.path.getsize(clip) > 0):
                time.sleep(0.05)
            first_bytes = time.monotonic() - moved
            time.sleep(random.uniform(1.0, 6.0))  # a random moment of the clip
            killed = time.monotonic()
            w.proc.send_signal(signal.SIGKILL)
            w.finish()
            # The next start mends what the kill left unfinished before it watches.
            again = Watch(prog, env, pictures, srv.url("h264"), 1, keep=True)
            again.finish()
            mended = any("cut back to its last whole second" in line for _, line in again.lines)
            codec, _w, _h, frames, errors = probe(clip)
            duration = len(frames) / FPS
            expected = killed - moved + PRE
            check(codec == "h264" and frames and frames[0][1],
                  f"kill {k}: the clip plays from a key frame after kill -9 ({len(frames)} frames; {errors!r})")
            check(duration >= expected - 1.0 - 0.5,  # a fragment, and the movement line's delay
                  f"kill {k}: it loses at most about a second ({duration:.1f} s of about {expected:.1f} s)")
            played = browser_play.play(clip, width=320, height=240, duration=duration, tolerance=0.25)
            check(played.ok, f"kill {k}: it plays to its end in Chromium ({duration:.1f} s): {played.as_json()}")
            check(first_bytes <= 1.5 + 1.0, f"kill {k}: first bytes {first_bytes:.2f} s after the movement line")
            check(not stray_files(pictures), f"kill {k}: no stray file {stray_files(pictures)}")
            rows.append((duration, expected, played.ok, mended))
    finally:
        media_servers.stop(srv)
    return rows


def check_reconnect(prog, env, tmp):
    srv = media_servers.start("rtsp", "--still", "2", "--move", "8", "--fps", str(FPS))
    try:
        w = Watch(prog, env, os.path.join(tmp, "pictures"), srv.url("h264"), 90)
        moved, first = started_clip(w, "reconnect")
        if moved is None:
            return
        media_servers.stop(srv)
        lost, _ = w.wait_for(r"clip \S+ ended at the loss of the signal", 30)
        check(lost is not None, f"reconnect: the clip ends at the loss\n{w.text()}")
        srv = media_servers.restart(srv)
        back, _ = w.wait_for(r"signal back", 60)
        again, m2 = w.wait_for(r"movement: .*, clip (\S+\.mp4)", 60)
        check(back is not None and again is not None and again - back > 1.0 and m2.group(1) != first,
              f"reconnect: a new clip starts only with new movement after the return\n{w.text()}")
        stop(w.proc)
        w.finish()
        for clip in [first] + ([m2.group(1)] if again else []):
            codec, _w, _h, frames, errors = probe(clip)
            pts = [p for p, _k in frames]
            check(codec == "h264" and frames and frames[0][1] and not errors and pts == sorted(pts),
                  f"reconnect: {os.path.basename(clip)} plays, its time only forward ({len(frames)} frames, {errors!r})")
    finally:
        media_servers.stop(srv)


def check_reserve(prog, env, tmp):
    """The free-space reserve reached mid-clip (a disk said full while a flag file exists): the
    clip ends cleanly and plays, the line is said once, detection goes on, and once space is
    back the pictures and the burst's next clip do too."""
    if not FAKE_FULL_DISK:
        check(False, "reserve: no fake full disk library given")
        return
    reserve_mib = 50
    st = os.statvfs(tmp)
    if st.f_bavail * st.f_frsize < 4 * reserve_mib * 1024 * 1024:
        check(False, f"reserve: less than {4 * reserve_mib} MiB free here to run the case")
        return
    flag = os.path.join(tmp, "disk-full")
    full_env = dict(env, LD_PRELOAD=FAKE_FULL_DISK, TORV_TEST_FULL_FLAG=flag)
    srv = media_servers.start("rtsp", "--moving", "--fps", str(FPS))
    try:
        pictures = os.path.join(tmp, "pictures")
        shutil.rmtree(pictures, ignore_errors=True)
        w = headless_watch.Watch(prog, full_env, ["--mode", "alarm", "--source", srv.url("h264"), "--seconds", "30",
                                                  "--pictures", pictures, "--reserve-mib", str(reserve_mib),
                                                  "--pre-roll", str(PRE), "--post-roll", str(POST),
                                                  "--clip-max", "12"])
        moved, clip = started_clip(w, "reserve")
        if moved is None:
            return
        for _ in range(4):  # a few seconds of the clip written first
            w.wait_for(r"movement: ", 30)
        open(flag, "w").close()
        ended, _ = w.wait_for(r"clip \S+ ended: less than the free-space reserve", 30)
        check(ended is not None, f"reserve: the clip ends at the reserve\n{w.text()}")
        # Detection goes on while the disk is full.
        during, _ = w.wait_for(r"movement: ", 30)
        os.remove(flag)
        check(during is not None, f"reserve: detection goes on at the reserve\n{w.text()}")
        saved, _ = w.wait_for(r"movement: .*saved ", 30)
        check(saved is not None, f"reserve: pictures go on once space is back\n{w.text()}")
        w.finish()  # its time is up: the clip going on then ends
    finally:
        media_servers.stop(srv)
        if os.path.exists(flag):
            os.remove(flag)
    said = [line for _, line in w.lines if "less than the free-space reserve" in line]
    check(len(said) == 1, f"reserve: said once ({said})")
    codec, _w, _h, frames, errors = probe(clip)
    check(codec == "h264" and frames and frames[0][1] and not errors,
          f"reserve: the clip ended at the reserve plays ({len(frames)} frames, {errors!r})")
    if frames:
        played = browser_play.play(clip, width=320, height=240, duration=len(frames) / FPS, tolerance=0.25)
        check(played.ok, f"reserve: it plays to its end in Chromium: {played.as_json()}")
    later = sorted(p for p in os.listdir(os.path.dirname(clip)) if p.endswith(".mp4") and p != os.path.basename(clip))
    check(later, f"reserve: the burst's next clip is written once space is back ({later})\n{w.text()}")
    for name in later:
        codec, _w, _h, frames, errors = probe(os.path.join(os.path.dirname(clip), name))
        check(codec == "h264" and frames and frames[0][1] and not errors,
              f"reserve: {name} plays ({len(frames)} frames, {errors!r})")
    check(not stray_files(pictures), f"reserve: no stray file {stray_files(pictures)}")


def check_max_length(prog, env, tmp):
    dump = os.path.join(tmp, "sent-long.h264")
    srv = media_servers.start("rtsp", "--moving", "--fps", str(FPS), "--dump", dump)
    try:
        w = Watch(prog, env, os.path.join(tmp, "pictures"), srv.url("h264"), 28, "--clip-max", "10")
        rc = w.finish()
    finally:
        media_servers.stop(srv)
    ended = w.clips_ended()
    first = sorted(c for c in ended if re.search(r"Intrus\d+\.mp4$", c))
    check(rc == 0 and first, f"max length: clips were written\n{w.text()}")
    if not first:
        return
    base = first[0][:-4]
    parts = [first[0]] + sorted((c for c in ended if c.startswith(base + "-")),
                                key=lambda c: int(c[len(base) + 1:-4]))
    check(len(parts) >= 2 and all(8.5 <= ended[c] <= 11.5 for c in parts[:-1]),
          f"max length: the burst goes on in the next clips of at most about 10 s ({ended})")
    got = []
    for c in parts:
        _c, _w, _h, frames, errors = probe(c)
        check(frames and frames[0][1] and not errors, f"max length: {os.path.basename(c)} starts on a key frame")
        got += clip_slices(c)
    check(run_of(got, slices(open(dump, "rb").read())) >= 0,
          f"max length: the {len(parts)} clips hold the pictures sent in a row: 0 lost, 0 doubled")


def watched_clip(prog, env, tmp, name, source):
    """A watch of 20 s on source: (the watch, the clip its movement line names, or None)."""
    w = Watch(prog, env, os.path.join(tmp, "pictures"), source, 20)
    moved, m = w.wait_for(r"movement: .*, clip (\S+\.mp4)", 60)
    rc = w.finish()
    check(rc == 0 and moved is not None, f"{name}: a clip is named\n{w.text()}")
    return w, m.group(1) if moved is not None else None


def check_encoded(prog, env, tmp, name, url, size):
    w, clip = watched_clip(prog, env, tmp, name, url)
    if clip is None:
        return
    codec, width, height, frames, errors = probe(clip)
    pts = [p for p, _k in frames]
    check(codec == "h264" and (width, height) == size and frames and frames[0][1] and not errors
          and all(a < b for a, b in zip(pts, pts[1:])),
          f"{name}: the clip is H.264 at {size} from a key frame ({codec} {width}x{height}, {len(frames)} frames, "
          f"{errors!r})")
    check(clip in w.clips_ended(), f"{name}: its end is said\n{w.text()}")


def check_file(prog, env, tmp):
    source = os.path.join(tmp, "scene.mp4")
    make_clip.make_clip(source, "h264", still=6, move=3, after=20)
    _w, clip = watched_clip(prog, env, tmp, "H.264 file", source)
    if clip is None:
        return
    got = clip_slices(clip)
    check(run_of(got, clip_slices(source)) >= 0,
          f"H.264 file: the clip's {len(got)} pictures are the file's own, in a row")


def check_demo_camera(prog, env, tmp):
    """The demo camera (no source): its frames, compressed on a worker while clips are on and
    encoded for the clip, make a clip of the crossing with its pre-roll, every frame at 25 fps,
    that plays in Chromium from its first frame."""
    w = Watch(prog, env, os.path.join(tmp, "pictures"), None, 14)
    rc = w.finish()
    moves = [(at, m) for at, line in w.lines for m in [re.search(r"movement: .*, clip (\S+\.mp4)", line)] if m]
    span = [at for at, line in w.lines if "movement:" in line]
    check(rc == 0 and moves, f"demo camera: a clip is named\n{w.text()}")
    if not moves:
        return
    clip = moves[0][1].group(1)
    said = w.clips_ended().get(clip)
    check(said is not None, f"demo camera: its end is said\n{w.text()}")
    if said is None:
        return
    # The clip holds the pre-roll, the burst, and the post-roll (the lines' times, to a tick).
    burst = span[-1] - span[0]
    check(PRE + burst + POST - 1.0 <= said <= PRE + burst + POST + 1.5,
          f"demo camera: {said} s for {PRE} s before, a burst of {burst:.1f} s and {POST} s after")
    codec, width, height, frames, errors = probe(clip)
    pts = [p for p, _k in frames]
    gaps = [round(b - a, 3) for a, b in zip(pts, pts[1:])]
    check(codec == "h264" and (width, height) == (320, 240) and frames and frames[0][1] and not errors
          and gaps and max(gaps) <= 0.041 and min(gaps) >= 0.039,
          f"demo camera: H.264 320x240 from a key frame, a frame every 40 ms ({len(frames)} frames, "
          f"gaps {sorted(set(gaps))[:5]}, {errors!r})")
    played = browser_play.play(clip, width=320, height=240, duration=said, tolerance=0.25)
    check(played.ok, f"demo camera: the clip plays in Chromium from its first frame: {played.as_json()}")


def main():
    with tempfile.TemporaryDirectory() as tmp:
        prog, env = headless_watch.setup(tmp, PROGRAM_DIR)
        for keyint in (1, 4, 10):
            check_pre_roll(prog, env, tmp, keyint)
        check_kill(prog, env, tmp)
        check_reconnect(prog, env, tmp)
        check_reserve(prog, env, tmp)
        check_max_length(prog, env, tmp)
        srv = media_servers.start("mjpeg", "--still", "3", "--move", "4", "--size", "640x480")
        try:
            check_encoded(prog, env, tmp, "MJPEG over HTTP", srv.url(), (640, 480))
        finally:
            media_servers.stop(srv)
        srv = media_servers.start("rtsp", "--still", "3", "--move", "4")
        try:
            check_encoded(prog, env, tmp, "RTSP MJPEG", srv.url("mjpeg"), (320, 240))
        finally:
            media_servers.stop(srv)
        check_file(prog, env, tmp)
        check_demo_camera(prog, env, tmp)


if __name__ == "__main__":
    t.run(main)
