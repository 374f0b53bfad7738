#!/usr/bin/python3
"""The detection scenes through the real headless watch, in both analysis modes, and Debian's
motion where it is installed: what each one sees.

The scenes are those of the detection tests (tests/detection/scenes.h), longer: a textured still
room with sensor noise (sigma 1 to 4), JPEG, stronger H.264 compression, a slow ramp of the
light (+20), an exposure hunting by 5 levels every 2 to 4 frames, a light switch half-way, a
small figure walking across the far side, a large one close by, and (on frames larger than
320x240) a figure in the bottom-right corner; the figures stand still at the start and between
their walks. Each clip begins with 12 s of the scene as it is at its start, so that every
program is watching when the scene's time begins. Each scene is made by build/bench/detection/scene_tool, encoded once into an H.264
clip (x264, constant quality: quantiser 26, 34 for the "h264" scene) and served over RTSP by
tests/support/rtsp_server.py --clip on 127.0.0.1, one server per program so that each one sees
the scene from its start; the server notes the time of each client's first frame (the last
connection counts: motion opens a stream twice).

Programs, on the same clip at the same time:
  classic   TorvDetect --headless --source URL --analysis classic (start delay 1 s,
            resolution 20, threshold 30, alarm mode; pictures in a folder of its own)
  robust    the same with --analysis robust
  motion    Debian's motion at its shipped detection settings (pictures on, one per frame with
            motion), when installed
A second of the scene is "seen" by a program when a picture of it was made in that second
(the watch's "movement:" lines as they are printed, motion's picture files by their time).

Prints per scene: the seconds with movement seen against the seconds with movement in the
scene, and the pictures on still scenes (with their bursts: pictures apart by less than 10 s);
then the share of seconds seen over every figure scene.

Usage: run_detection_bench.py [program folder] [--seconds 40] [--sizes 320x240,640x480,1280x720]
       [--scenes noise2,flicker,...] [--fps 15] [--programs classic,robust,motion] [--keep DIR]
"""
import argparse
import datetime
import os
import shutil
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import media_servers  # noqa: E402
from e2e_support import copy_program_folder, program_env, start, stop, temp_folder  # noqa: E402

SIZES = ("320x240", "640x480", "1280x720")
SETTINGS = ("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Anglais\r\nUpdateAtStart=False\r\n"
            "Alarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")
# Seconds of the still scene before its timeline starts: every program is watching by then
# (motion takes several seconds to start detecting).
LEAD_IN = 12


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def scene_list(tool, size, seconds):
    out = subprocess.run([tool, "list", size, str(seconds)], capture_output=True, text=True, check=True).stdout
    scenes = []
    for line in out.splitlines():
        name, still, truth = line.split("|")
        scenes.append((name, still == "1", [c == "1" for c in truth]))
    return scenes


def make_clip(tool, name, size, seconds, fps, path, lead=LEAD_IN):
    w, h = size.split("x")
    quantiser = 34 if name == "h264" else 26
    maker = subprocess.Popen([tool, "raw", name, size, str(seconds), str(fps), str(lead)], stdout=subprocess.PIPE)
    enc = subprocess.run(["gst-launch-1.0", "-q", "fdsrc", "fd=0", "blocksize=%d" % (int(w) * int(h) * 4), "!",
                          "rawvideoparse", "format=bgrx", f"width={w}", f"height={h}", f"framerate={fps}/1", "!",
                          "videoconvert", "!", "video/x-raw,format=I420", "!",
                          "x264enc", "speed-preset=ultrafast", "tune=zerolatency", "pass=qual",
                          f"quantizer={quantiser}", f"key-int-max={2 * fps}", "!", "h264parse", "!", "mp4mux", "!",
                          "filesink", f"location={path}"], stdin=maker.stdout, capture_output=True)
    maker.stdout.close()
    if maker.wait() != 0 or enc.returncode != 0 or not os.path.getsize(path):
        raise RuntimeError(f"cannot make the clip of {name} {size}: {enc.stderr.decode(errors='replace')}")


class Run:
    """One program watching one clip through a server of its own."""

    def __init__(self, what, base, clip):
        self.what, self.base = what, base
        self.start_file = os.path.join(base, "start.txt")
        self.server = media_servers.start("rtsp", "--clip", clip, "--start-file", self.start_file)
        self.url = self.server.url("h264")
        self.times = []  # monotonic times of its pictures
        self.proc = None
        self.log = open(os.path.join(base, "output.txt"), "w")

    def clip_start(self):
        try:
            with open(self.start_file) as f:
                lines = f.read().split()
            # The last connection is the one watched: motion opens the stream once to look at
            # it, then again to watch it.
            return float(lines[-1]) if lines else None
        except OSError:
            return None

    def finish(self):
        stop(self.proc)
        media_servers.stop(self.server)
        self.log.close()


class WatchRun(Run):
    def __init__(self, mode, base, clip, prog):
        super().__init__(mode, base, clip)
        env = program_env(base)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(name, None)
        folder = os.path.join(env["XDG_CONFIG_HOME"], "Torv Duruvoziruda")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "TorvDetect v2.ini"), "w", newline="") as f:
            f.write(SETTINGS)
        pictures = os.path.join(base, "pictures")
        os.makedirs(pictures)
        self.proc = start([os.path.join(prog, "TorvDetect"), "--headless", "--source", self.url, "--mode", "alarm",
                           "--analysis", mode, "--pictures", pictures, "--reserve-mib", "0"],
                          env=env, cwd=base, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            now = time.monotonic()
            self.log.write(line)
            if "  movement: " in line:
                self.times.append(now)


class MotionRun(Run):
    def __init__(self, base, clip, size):
        super().__init__("motion", base, clip)
        w, h = size.split("x")
        self.pictures = os.path.join(base, "pictures")
        conf = os.path.join(base, "motion.conf")
        with open(conf, "w") as f:
            f.write(f"daemon off\nsetup_mode off\nnetcam_url {self.url}\nwidth {w}\nheight {h}\nframerate 30\n"
                    f"picture_output on\nmovie_output off\nstream_port 0\nwebcontrol_port 0\n"
                    f"target_dir {self.pictures}\nlog_file {os.path.join(base, 'motion.log')}\n")
        self.proc = start(["motion", "-n", "-c", conf], cwd=base, stdout=self.log, stderr=subprocess.STDOUT)

    def collect(self):
        # Picture files carry the wall clock; the rest of the benchmark counts in monotonic time.
        offset = time.time() - time.monotonic()
        if os.path.isdir(self.pictures):
            for root, _dirs, files in os.walk(self.pictures):
                for n in files:
                    if n.endswith(".jpg"):
                        self.times.append(os.path.getmtime(os.path.join(root, n)) - offset)


QUIET = 10  # seconds without a picture that end a burst (the watch's default quiet period)


def seen_seconds(run, seconds):
    """The seconds of the scene in which the run made a picture, its pictures in the scene, and
    their bursts."""
    t0 = run.clip_start()
    if t0 is None:
        return None, None, None
    t0 += LEAD_IN
    seen, times = set(), []
    for t in sorted(run.times):
        s = t - t0
        if 0 <= s < seconds:
            seen.add(int(s))
            times.append(s)
    bursts = sum(1 for i, t in enumerate(times) if i == 0 or t - times[i - 1] >= QUIET)
    return seen, len(times), bursts


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program_dir", nargs="?", default=os.path.join(ROOT, "build", "TorvDetect"))
    ap.add_argument("--seconds", type=int, default=40, help="seconds of each scene (default 40)")
    ap.add_argument("--sizes", default=",".join(SIZES))
    ap.add_argument("--scenes", default="", help="only these scenes (names as scene_tool list prints them)")
    ap.add_argument("--fps", type=int, default=15)
    ap.add_argument("--programs", default="classic,robust,motion",
                    help="which of classic, robust, motion (motion only where it is installed)")
    ap.add_argument("--keep", help="keep the clips and the programs' output in this folder")
    a = ap.parse_args()
    program_dir = os.path.abspath(a.program_dir)
    tool = os.path.join(program_dir, "..", "bench", "detection", "scene_tool")
    if not os.path.exists(tool):
        sys.exit(f"no {tool}: build the benchmarks first")
    programs = [p for p in a.programs.split(",") if p]
    for p in programs:
        if p not in ("classic", "robust", "motion"):
            ap.error(f"--programs: {p} is none of classic, robust, motion")
    if "motion" in programs and shutil.which("motion") is None:
        print("motion is not installed: left out")
        programs.remove("motion")
    only = {s for s in a.scenes.split(",") if s}

    print(f"{datetime.datetime.now():%Y-%m-%d %H:%M:%S}  load {load()}  scenes of {a.seconds} s at {a.fps} "
          f"frames a second, RTSP H.264; programs {', '.join(programs)}", flush=True)
    rows = []
    with temp_folder() as tmp:
        work = a.keep or tmp
        os.makedirs(work, exist_ok=True)
        prog = copy_program_folder(program_dir, tmp)
        for size in a.sizes.split(","):
            for name, still, truth in scene_list(tool, size, a.seconds):
                if only and name not in only:
                    continue
                base = os.path.join(work, f"{name.replace(' ', '-')}-{size}")
                os.makedirs(base, exist_ok=True)
                # A clip kept from an earlier run of the same scene is used again.
                clip = os.path.join(base, f"scene-{a.seconds}s-{a.fps}fps.mp4")
                if not os.path.exists(clip):
                    make_clip(tool, name, size, a.seconds, a.fps, clip + ".part")
                    os.replace(clip + ".part", clip)
                runs = []
                try:
                    for p in programs:
                        folder = os.path.join(base, p)
                        shutil.rmtree(folder, ignore_errors=True)
                        os.makedirs(folder)
                        runs.append(MotionRun(folder, clip, size) if p == "motion" else WatchRun(p, folder, clip, prog))
                    time.sleep(a.seconds + LEAD_IN + 2)
                finally:
                    for r in runs:
                        r.finish()
                result = {}
                for r in runs:
                    if isinstance(r, MotionRun):
                        r.collect()
                    result[r.what] = seen_seconds(r, a.seconds)
                rows.append((name, size, still, truth, result))
                print_row(rows[-1], programs)

    print(f"\nsummary (load at the end {load()}):")
    print_table(rows, programs)


def cell(still, truth, result):
    seen, pictures, bursts = result
    if seen is None:
        return "no stream"
    if still:
        return f"{pictures} picture{'' if pictures == 1 else 's'}" + (f" ({bursts} burst{'s' if bursts > 1 else ''})" if pictures else "")
    moving = [s for s, m in enumerate(truth) if m]
    return f"{len([s for s in moving if s in seen])}/{len(moving)} s"


def print_row(row, programs):
    name, size, still, truth, result = row
    print(f"{name:14} {size:9} " + "  ".join(f"{p} {cell(still, truth, result[p]):>12}" for p in programs), flush=True)


def print_table(rows, programs):
    print(f"| scene | size | movement in the scene | " + " | ".join(programs) + " |")
    print("|---|---|---|" + "---|" * len(programs))
    totals = {p: [0, 0] for p in programs}
    for name, size, still, truth, result in rows:
        moving = sum(truth)
        what = "none (still)" if still else f"{moving} s"
        print(f"| {name} | {size} | {what} | " + " | ".join(cell(still, truth, result[p]) for p in programs) + " |")
        if not still:
            for p in programs:
                seen = result[p][0] or set()
                totals[p][0] += len([s for s, m in enumerate(truth) if m and s in seen])
                totals[p][1] += moving
    print("| every figure scene | | | " + " | ".join(
        f"{t[0]}/{t[1]} s ({100.0 * t[0] / t[1]:.0f} %)" if t[1] else "-" for t in totals.values()) + " |")


if __name__ == "__main__":
    main()
