#!/usr/bin/python3
"""CPU per second of video of four programs watching the same local stream, in one run.

Streams (served here on 127.0.0.1 by tests/support/, 30 frames a second, a box that never
stops moving): MJPEG over HTTP and RTSP H.264, each at 320x240, 640x480, 1280x720 and
1920x1080 (what cameras send today).
Programs, each started on the stream, then measured once it has saved its first picture:
  headless  TorvDetect --headless --source URL --mode alarm --clips off (a copy of the program
            folder and a configuration folder of its own: start delay 1 s, resolution 20,
            threshold 30): pictures only
  clips     the same with --clips on: a clip of the movement besides the pictures (the camera's
            H.264 copied; MJPEG encoded)
  window    TorvDetect's window under an Xvfb of its own, the stream saved as its only source,
            Start Video and detection in alarm mode clicked through xdotool, clips off in its
            options (pictures only, as headless)
  motion    Debian's motion, with a configuration file of its own: one picture per event
            (picture_output first: evidence, not a film of every frame with movement, whose JPEG
            encoding would be most of its CPU), movies, web control and stream server off
  motion-movie  motion as above, and a movie of the movement (movie_output on, movie_codec
            mp4: decoded and encoded again to H.264), with as many seconds kept before and after
            the movement as the clips (pre_capture, post_capture)
  motion-pass   the same with movie_passthrough on: the camera's own packets copied
  decode    gst-launch-1.0 decoding the stream into a fakesink: the floor
  still     headless on the same scene standing still (a server of its own): watching alone, no
            picture; measured after 4 s of watching
  before    headless from another program folder (--before DIR: the build before a change), on
            the moving scene: the same round, so that a change is a ratio within each round
CPU: user + system ticks of the program's process from /proc/<pid>/stat over the same number
of seconds for each, divided by those seconds (so 1.0 % is a hundredth of a core for a second
of video). Rounds are interleaved: every round measures every stream with every program, the
programs in a rotating order. Per stream: min/median/max of each, of the ratios headless/motion
and window/motion taken within each round, and of each program over decoding alone (the floor
we measure against) within each round.

Recording: the movement never stops, so a clip (a movie) is always being written. What
recording adds is clips - headless and motion-movie/motion-pass - motion, taken within each
round, in % of one core; and the peak resident memory (VmHWM) of clips - headless, within each
round (goal: at most the bitrate times the pre-roll plus the longest keyframe interval, + 2 MB).

Goals: headless <= motion on every stream, <= half of motion on MJPEG and on the streams of
1280x720 and more; window <= 1.5 x motion, <= motion from 1280x720 on; recording an H.264
camera at 1920x1080 adds at most 0.3 % of one core.

Goals of the decode floor (stated met or not at the end, medians of the ratios within rounds):
on H.264 1280x720 and 1920x1080, still <= 1.05 x decode and headless (moving, two full-size
pictures a second) <= 1.2 x decode, window <= motion; on MJPEG headless <= before.

Usage: run_sources_bench.py [program folder] [--seconds S] [--rounds R] [--only headless,motion,...]
       [--streams mjpeg-320x240,h264-640x480,...] [--before DIR]
"""
import argparse
import datetime
import glob
import os
import re
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
import media_servers  # noqa: E402
from e2e_support import (Abort, Desktop, DetectorWindow, Xvfb, copy_program_folder, program_env,  # noqa: E402
                         start, stop, temp_folder, wait_until)

PROGRAMS = ("headless", "clips", "window", "motion", "motion-movie", "motion-pass", "decode", "still", "before")
# Seconds of a clip before and after the movement, as the watch's defaults.
PRE_ROLL, POST_ROLL = 3, 5
STREAMS = ("mjpeg-320x240", "mjpeg-640x480", "mjpeg-1280x720", "mjpeg-1920x1080",
           "h264-320x240", "h264-640x480", "h264-1280x720", "h264-1920x1080")
CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SETTINGS = ("[Torv - TorvDetect v2.0 - Config]\r\nLangue=Francais\r\nUpdateAtStart=False\r\n"
            "Alarme=True\r\nCAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n")
DATED_FOLDER = re.compile(r"^\d\d-\d\d-\d\d\d\d$")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLOCK_TICKS  # utime + stime


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


class Stream:
    @staticmethod
    def size_of(name):
        return tuple(int(v) for v in name.split("-")[1].split("x"))

    def __init__(self, name, server, still_server=None):
        self.name = name
        self.codec = name.split("-")[0]
        self.width, self.height = Stream.size_of(name)
        self.server = server
        self.url = server.url("h264") if self.codec == "h264" else server.url()
        # The same scene standing still, for the still round.
        self.still = Stream(name, still_server) if still_server else None

    def decode_pipeline(self):
        if self.codec == "h264":
            src = f"rtspsrc location={self.url} latency=200 ! rtph264depay ! avdec_h264"
        else:
            src = f"souphttpsrc location={self.url} ! multipartdemux ! jpegdec"
        return ["gst-launch-1.0", "-q"] + src.split() + ["!", "fakesink"]


class Bench:
    def __init__(self, tmp, program_dir, display, before_dir=None):
        self.tmp = tmp
        self.prog = copy_program_folder(program_dir, tmp) if program_dir else None
        self.before = copy_program_folder(before_dir, os.path.join(tmp, "before")) if before_dir else None
        self.display = display
        self.runs = 0
        self.last = None
        # Whether the program takes --clips (built before clips, it records nothing).
        self.clip_options = False
        self.last_peak = None

    def folder(self, what):
        self.runs += 1
        path = os.path.join(self.tmp, f"{self.runs:03d}-{what}")
        os.makedirs(path)
        self.last = path
        return path

    def _config(self, base, stream):
        env = program_env(base)
        folder = os.path.join(env["XDG_CONFIG_HOME"], "Torv Duruvoziruda")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "TorvDetect v2.ini"), "w", newline="") as f:
            f.write(SETTINGS)
        with open(os.path.join(folder, "TorvDetect sources.ini"), "w") as f:
            f.write(f"[Sources]\nCount=1\n[Source1]\nName=bench {stream.name}\nUrl={stream.url}\n")
        os.chmod(os.path.join(folder, "TorvDetect sources.ini"), 0o600)
        # Pictures only, as the headless watch (--clips off) and motion: the clips are measured
        # apart (clips, motion-movie, motion-pass).
        with open(os.path.join(folder, "TorvDetect v2 options.ini"), "w") as f:
            f.write("[Options]\nClips=0\n")
        return env

    def _clear_pictures(self):
        for prog in (self.prog, self.before):
            for d in os.listdir(prog) if prog else []:
                if DATED_FOLDER.match(d):
                    for p in glob.glob(os.path.join(prog, d, "*")):
                        os.remove(p)

    def _pictures(self, prog=None):
        prog = prog or self.prog
        return sum(len(glob.glob(os.path.join(prog, d, "Intrus*.bmp"))) for d in os.listdir(prog)
                   if DATED_FOLDER.match(d))

    def _clips(self):
        """The clips written so far and their bytes."""
        files = [p for d in os.listdir(self.prog) if DATED_FOLDER.match(d)
                 for p in glob.glob(os.path.join(self.prog, d, "Intrus*.mp4"))]
        return len(files), sum(os.path.getsize(p) for p in files)

    def start(self, program, stream):
        """Starts program on stream; answers (process, count of its pictures so far, what to end it)."""
        base = self.folder(f"{program}-{stream.name}")
        log = open(os.path.join(base, "output.txt"), "w")
        if program in ("headless", "clips", "still", "before"):
            if program == "still":
                stream = stream.still
            env = self._config(base, stream)
            for name in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
                env.pop(name, None)
            self._clear_pictures()
            prog = self.before if program == "before" else self.prog
            clips = ["--clips", "on" if program == "clips" else "off"] if self.clip_options else []
            if program == "before" and not supports(prog, "--clips"):
                clips = []
            proc = start([os.path.join(prog, "TorvDetect"), "--headless", "--source", stream.url,
                          "--mode", "alarm"] + clips, env=env, cwd=base, stdout=log, stderr=subprocess.STDOUT)
            if program == "still":
                return proc, None, None  # nothing moves: no picture to wait for
            if program == "before":
                return proc, lambda: self._pictures(prog), None
            return proc, self._pictures, None
        if program == "window":
            env = self._config(base, stream)
            self._clear_pictures()
            desk = Desktop(self.display, env)
            proc = start([os.path.join(self.prog, "TorvDetect")], env=desk.env, cwd=base, stdout=log,
                         stderr=subprocess.STDOUT)
            try:
                win = DetectorWindow(desk, desk.find_window("^Torv Detect - "))
                # The settings hold alarm mode and a start delay of 1 s; the source is the first
                # driver (this machine has no camera), which Start Video connects.
                win.click("cmdCapture")
                win.click("CmdDetection")
            except Abort:
                stop(proc)
                raise

            def quit_window():
                desk.key(win.window, "ctrl+q")
                proc.wait(timeout=60)
            return proc, self._pictures, quit_window
        if program.startswith("motion"):
            pictures = os.path.join(base, "pictures")
            conf = os.path.join(base, "motion.conf")
            movie = "movie_output off\n"
            if program != "motion":
                movie = (f"movie_output on\nmovie_codec mp4\npre_capture {PRE_ROLL * 30}\n"
                         f"post_capture {POST_ROLL * 30}\n"
                         f"movie_passthrough {'on' if program == 'motion-pass' else 'off'}\n")
            with open(conf, "w") as f:
                f.write(f"daemon off\nsetup_mode off\nnetcam_url {stream.url}\nwidth {stream.width}\n"
                        f"height {stream.height}\nframerate 30\npicture_output first\n{movie}"
                        f"stream_port 0\nwebcontrol_port 0\ntarget_dir {pictures}\n"
                        f"log_file {os.path.join(base, 'motion.log')}\n")
            proc = start(["motion", "-n", "-c", conf], cwd=base, stdout=log, stderr=subprocess.STDOUT)
            return proc, lambda: len(os.listdir(pictures)) if os.path.isdir(pictures) else 0, None
        proc = start(stream.decode_pipeline(), cwd=base, stdout=log, stderr=subprocess.STDOUT)
        return proc, None, None

    def measure(self, program, stream, seconds):
        """CPU share (% of one core) of program on stream over seconds, once it works; and a
        note of what it did in that time."""
        proc, pictures, quit = self.start(program, stream)
        try:
            if pictures is not None:
                # Measured only once it does its job: the first picture of the moving box.
                wait_until(f"{program}'s first picture on {stream.name}",
                           lambda: proc.poll() is not None or pictures() > 0, 90)
            else:
                time.sleep(4 if program == "still" else 3)
            if proc.poll() is not None:
                raise Abort(f"{program} ended (exit status {proc.returncode}) on {stream.name}")
            before = pictures() if pictures else 0
            cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(seconds)
            cpu1, t1 = cpu_seconds(proc.pid), time.monotonic()
            if proc.poll() is not None:
                raise Abort(f"{program} ended (exit status {proc.returncode}) during the measure on {stream.name}")
            saved = (pictures() - before) if pictures else None
            note = f", {saved} pictures" if saved is not None else ""
            self.last_peak = peak_rss_mb(proc.pid)
            if program in ("headless", "clips") and self.last_peak is not None:
                note += f", peak RSS {self.last_peak:.1f} MB"
            if program == "clips":
                count, size = self._clips()
                note += f", {count} clips of {size / 1e3:.0f} kB"
                if count == 0:
                    raise Abort(f"no clip on {stream.name}")
            elif program.startswith("motion-"):
                folder = os.path.join(self.last, "pictures")
                movies = [os.path.join(folder, f) for f in os.listdir(folder) if f.endswith((".mp4", ".mkv"))]
                note += f", {len(movies)} movies of {sum(os.path.getsize(m) for m in movies) / 1e3:.0f} kB"
            if quit is not None:
                quit()
            return 100.0 * (cpu1 - cpu0) / (t1 - t0), note
        finally:
            stop(proc)


def peak_rss_mb(pid):
    """The peak resident memory of a process so far (VmHWM), in MB; None when unknown."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1]) / 1000
    except OSError:
        pass
    return None


def spread(values):
    if not values:
        return "not measured"
    return f"{min(values):6.2f} {statistics.median(values):6.2f} {max(values):6.2f}"


def supports(program_dir, option):
    try:
        out = subprocess.run([os.path.join(program_dir, "TorvDetect"), "--help"], capture_output=True,
                             text=True, timeout=60).stdout
    except (OSError, subprocess.TimeoutExpired):
        return False
    return option in out


def within_rounds(rounds, a, b, how):
    """how(a's share, b's share) of every round that measured both."""
    return [how(rounds[a][r], rounds[b][r]) for r in rounds[a] if r in rounds[b]]


def floor_goals(streams, programs, rounds):
    """The goals of the decode floor, each said met or not met with its median ratio."""
    goals = []
    for name in streams:
        if name.startswith("h264") and Stream.size_of(name)[0] >= 1280:
            goals += [(name, "still", "decode", 1.05), (name, "headless", "decode", 1.2),
                      (name, "window", "motion", 1.0)]
        elif name.startswith("mjpeg"):
            goals.append((name, "headless", "before", 1.0))
    lines = []
    for name, p, base, goal in goals:
        if p not in programs or base not in programs:
            continue
        ratios = within_rounds(rounds, (name, p), (name, base), lambda x, y: x / y if y > 0 else float("inf"))
        if not ratios:
            lines.append(f"  {name:15} {p}/{base:8} <= {goal:<5} not measured")
            continue
        median = statistics.median(ratios)
        lines.append(f"  {name:15} {p}/{base:8} <= {goal:<5} median {median:5.2f} (min {min(ratios):.2f}, "
                     f"max {max(ratios):.2f}): {'met' if median <= goal else 'not met'}")
    if lines:
        print("\nGoals of the decode floor (medians of the ratios within each round):")
        print("\n".join(lines))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program_dir", nargs="?", default=os.path.join(ROOT, "build", "TorvDetect"))
    ap.add_argument("--seconds", type=float, default=20.0, help="seconds measured per program and stream")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--only", default=",".join(PROGRAMS))
    ap.add_argument("--streams", default=",".join(STREAMS))
    ap.add_argument("--before", help="another program folder, measured as the program \"before\"")
    a = ap.parse_args()
    programs = [p for p in a.only.split(",") if p]
    streams = [s for s in a.streams.split(",") if s]
    for p in programs:
        if p not in PROGRAMS:
            ap.error(f"--only: {p} is none of {', '.join(PROGRAMS)}")
    for s in streams:
        if s not in STREAMS:
            ap.error(f"--streams: {s} is none of {', '.join(STREAMS)}")
    program_dir = os.path.abspath(a.program_dir)
    if "before" in programs and not a.before:
        programs.remove("before")
    ours = {"headless", "clips", "window", "still", "before"}
    if ours & set(programs) and not supports(program_dir, "--source"):
        print(f"{program_dir}/TorvDetect takes no --source: headless, clips and window are left out")
        programs = [p for p in programs if p not in ours]
    clip_options = supports(program_dir, "--clips")
    if "clips" in programs and not clip_options:
        print(f"{program_dir}/TorvDetect takes no --clips: clips is left out")
        programs.remove("clips")

    print(f"{datetime.datetime.now():%Y-%m-%d %H:%M:%S}  load {load()}  {a.rounds} rounds, {a.seconds:.0f} s each, "
          f"programs {', '.join(programs)}", flush=True)
    results = {(s, p): [] for s in streams for p in programs}
    rounds = {(s, p): {} for s in streams for p in programs}
    peaks = {(s, p): {} for s in streams for p in programs}
    servers = []
    with temp_folder() as tmp:
        try:
            stream_of = {}
            for name in streams:
                codec, size = name.split("-")
                server = media_servers.start("rtsp" if codec == "h264" else "mjpeg", "--size", size,
                                             "--moving", "--move", "2")
                servers.append(server)
                still = None
                if "still" in programs:
                    still = media_servers.start("rtsp" if codec == "h264" else "mjpeg", "--size", size,
                                                "--still", "1000000")
                    servers.append(still)
                stream_of[name] = Stream(name, server, still)
                if codec == "mjpeg":
                    # The server encodes each picture of the moving box once, on first use: one
                    # whole crossing there and back is read before anything is measured.
                    warm = start(stream_of[name].decode_pipeline(), stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
                    time.sleep(5)
                    stop(warm)
            with Xvfb() as x:
                bench = Bench(tmp, program_dir if ours & set(programs) else None, x.display,
                              os.path.abspath(a.before) if "before" in programs else None)
                bench.clip_options = clip_options
                for r in range(a.rounds):
                    order = programs[r % len(programs):] + programs[:r % len(programs)]
                    for name in streams:
                        for p in order:
                            try:
                                share, note = bench.measure(p, stream_of[name], a.seconds)
                            except Abort as e:
                                print(f"round {r + 1} {name:14} {p:8} not measured: {e}", flush=True)
                                continue
                            results[(name, p)].append(share)
                            rounds[(name, p)][r] = share
                            if bench.last_peak is not None:
                                peaks[(name, p)][r] = bench.last_peak
                            print(f"round {r + 1} {name:14} {p:12} {share:6.2f} % of a core{note}", flush=True)
                    print(f"after round {r + 1}: load {load()}", flush=True)
        finally:
            for server in servers:
                media_servers.stop(server)

    print(f"\nCPU, % of one core per second of video, min median max over {a.rounds} rounds "
          f"(load at the end {load()}):")
    over_decode = [p for p in ("still", "headless", "window", "motion") if p in programs and "decode" in programs]
    print(f"{'stream':15} " + " ".join(f"{p:>20}" for p in programs)
          + "".join(f" {p + '/motion':>22}" for p in ("headless", "window") if p in programs and "motion" in programs)
          + "".join(f" {p + '/decode':>22}" for p in over_decode))
    failed = []
    for name in streams:
        large = Stream.size_of(name)[0] >= 1280
        line = f"{name:15} " + " ".join(f"{spread(results[(name, p)]):>20}" for p in programs)
        for p, goal in (("headless", 0.5 if name.startswith("mjpeg") or large else 1.0),
                        ("window", 1.0 if large else 1.5)):
            if p not in programs or "motion" not in programs:
                continue
            ratios = [rounds[(name, p)][r] / rounds[(name, "motion")][r] for r in rounds[(name, p)]
                      if r in rounds[(name, "motion")] and rounds[(name, "motion")][r] > 0]
            line += f" {spread(ratios):>22}"
            if not ratios or statistics.median(ratios) > goal:
                failed.append(f"{p} on {name}: median {p}/motion "
                              f"{statistics.median(ratios) if ratios else float('nan'):.2f}, goal at most {goal}")
        for p in over_decode:
            ratios = [rounds[(name, p)][r] / rounds[(name, "decode")][r] for r in rounds[(name, p)]
                      if r in rounds[(name, "decode")] and rounds[(name, "decode")][r] > 0]
            line += f" {spread(ratios):>22}"
        print(line)
    recording = [(with_, without) for with_, without in
                 (("clips", "headless"), ("motion-movie", "motion"), ("motion-pass", "motion"))
                 if with_ in programs and without in programs]
    if recording:
        print(f"\nRecording: what the clips (movies) add, % of one core, min median max of the difference "
              f"within each round:")
        print(f"{'stream':15} " + " ".join(f"{w + ' - ' + wo:>26}" for w, wo in recording))
        for name in streams:
            line = f"{name:15} "
            for with_, without in recording:
                added = within_rounds(rounds, (name, with_), (name, without), lambda x, y: x - y)
                line += f" {spread(added):>26}"
                if with_ == "clips" and name == "h264-1920x1080" and (not added or statistics.median(added) > 0.3):
                    failed.append(f"clips on {name}: median added "
                                  f"{statistics.median(added) if added else float('nan'):.2f} % of a core, goal at most 0.3")
            print(line)
        if ("clips", "headless") in recording:
            print("\nRecording: the peak resident memory (VmHWM) clips adds, MB, min median max of the difference "
                  "within each round:")
            for name in streams:
                added = within_rounds(peaks, (name, "clips"), (name, "headless"), lambda x, y: x - y)
                print(f"{name:15} {spread(added):>26}")
    floor_goals(streams, programs, rounds)
    for f in failed:
        print("goal not met:", f)
    if not failed and "motion" in programs and {"headless", "window"} <= set(programs):
        print("every goal met (medians)")


if __name__ == "__main__":
    main()
