#!/usr/bin/python3
"""Where the CPU goes: a perf profile of the headless watch, and of decoding alone, on one local
stream (served here on 127.0.0.1 by tests/support/).

  profile_sources.py [program folder] [--stream h264-1920x1080] [--scene moving|still]
                     [--seconds 10] [--top 25] [--only headless,decode]

Each program is started on the stream and, once it watches (headless: its first picture on a
moving scene, 4 s on a still one), recorded with `perf record -g` for the seconds given; the
report lists the top libraries, then the top symbols, by self time (`perf report --no-children`),
with the share of the process's samples each takes, and the CPU of the process over the same seconds (% of one core).
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.join(HERE, "..", "..")
sys.path.insert(0, HERE)
import run_sources_bench as bench  # noqa: E402


def profile(proc, seconds, top, folder):
    data = os.path.join(folder, "perf.data")
    cpu0, t0 = bench.cpu_seconds(proc.pid), time.monotonic()
    rec = subprocess.run(["perf", "record", "-q", "-g", "-o", data, "-p", str(proc.pid), "--", "sleep",
                          str(seconds)], capture_output=True, text=True)
    cpu1, t1 = bench.cpu_seconds(proc.pid), time.monotonic()
    if rec.returncode != 0:
        raise bench.Abort(f"perf record failed: {rec.stderr.strip()}")
    lines = []
    for sort, count in (("dso", 12), ("dso,symbol", top)):
        rep = subprocess.run(["perf", "report", "-i", data, "--stdio", "--no-children", "-g", "none",
                              "--percent-limit", "0.5", "--sort", sort], capture_output=True, text=True)
        if rep.returncode != 0:
            raise bench.Abort(f"perf report failed: {rep.stderr.strip()}")
        lines.append(f"by {sort}:")
        lines += [" ".join(line.split()) for line in rep.stdout.splitlines()
                  if line.strip() and not line.startswith("#")][:count]
    return 100.0 * (cpu1 - cpu0) / (t1 - t0), lines


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program_dir", nargs="?", default=os.path.join(ROOT, "build", "TorvDetect"))
    ap.add_argument("--stream", default="h264-1920x1080", choices=bench.STREAMS)
    ap.add_argument("--scene", default="moving", choices=("moving", "still"))
    ap.add_argument("--seconds", type=float, default=10.0)
    ap.add_argument("--top", type=int, default=25)
    ap.add_argument("--only", default="headless,decode")
    a = ap.parse_args()
    codec, size = a.stream.split("-")
    scene = ["--moving", "--move", "2"] if a.scene == "moving" else ["--still", "100000"]
    server = bench.media_servers.start("rtsp" if codec == "h264" else "mjpeg", "--size", size, *scene)
    try:
        with tempfile.TemporaryDirectory(prefix="torv-profile-") as tmp:
            b = bench.Bench(tmp, os.path.abspath(a.program_dir), None)
            b.clip_options = bench.supports(b.prog, "--clips")
            stream = bench.Stream(a.stream, server)
            for program in a.only.split(","):
                proc, pictures, _ = b.start(program, stream)
                try:
                    if pictures is not None and a.scene == "moving":
                        bench.wait_until(f"{program}'s first picture", lambda: proc.poll() is not None
                                         or pictures() > 0, 90)
                    else:
                        time.sleep(4)
                    if proc.poll() is not None:
                        raise bench.Abort(f"{program} ended (exit status {proc.returncode})")
                    share, lines = profile(proc, a.seconds, a.top, b.last)
                finally:
                    bench.stop(proc)
                print(f"\n{program} on {a.stream}, {a.scene} scene: {share:.2f} % of a core over {a.seconds:.0f} s "
                      f"(load {bench.load()})")
                for line in lines:
                    print("  " + line)
    finally:
        bench.media_servers.stop(server)


if __name__ == "__main__":
    main()
