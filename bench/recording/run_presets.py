#!/usr/bin/env python3
"""The x264 settings of encoded clips (MJPEG cameras, the cameras and the demo camera), chosen by
measurement: CPU and size of a clip encoded from JPEG frames as the clip writer does it
(jpegdec ! videoconvert ! I420 ! x264enc tune=zerolatency key-int-max=50 ! h264parse ! mp4mux
fragment-duration=1000), at 640x480 and 1280x720, 30 frames a second, for a few speed presets and
two rate controls: a constant 2 Mbit/s (bitrate=2000) and constant quality (pass=qual
quantizer=Q, capped at 2 Mbit/s). The frames: 10 s of a moving ball over a still pattern with a
little sensor noise (a camera's picture is never clean), compressed to JPEG once before the
rounds. CPU: user + system time of gst-launch-1.0, less decoding the same JPEG frames alone,
per second of video; rounds interleaved, min/median/max; size in kB per second of video.

  run_presets.py [--rounds N] [--presets ultrafast,superfast,veryfast] [--quality 23]
"""
import argparse
import os
import resource
import statistics
import subprocess
import tempfile

SECONDS, FPS = 10, 30
SIZES = ("640x480", "1280x720")


def cpu_of(cmd):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def frames_file(tmp, size, noise):
    w, h = size.split("x")
    path = os.path.join(tmp, f"in-{size}.avi")
    pipeline = (f"compositor name=m sink_1::alpha={noise} ! video/x-raw,width={w},height={h} ! jpegenc quality=85 "
                f"! avimux ! filesink location={path} "
                f"videotestsrc pattern=ball num-buffers={SECONDS * FPS} ! video/x-raw,width={w},height={h},"
                f"framerate={FPS}/1 ! m. "
                f"videotestsrc pattern=snow num-buffers={SECONDS * FPS} ! video/x-raw,width={w},height={h},"
                f"framerate={FPS}/1 ! m.")
    subprocess.run(["gst-launch-1.0", "-q", *pipeline.split()], check=True)
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--presets", default="ultrafast,superfast,veryfast")
    ap.add_argument("--quality", type=int, default=23)
    ap.add_argument("--noise", type=float, default=0.02, help="the share of the noise pattern (default 0.02)")
    a = ap.parse_args()
    presets = a.presets.split(",")
    rates = {"cbr2000": "bitrate=2000", f"qual{a.quality}": f"pass=qual quantizer={a.quality} bitrate=2000"}
    configs = [(p, r) for p in presets for r in rates]
    print(f"load {' '.join(f'{x:.2f}' for x in os.getloadavg())}; {a.rounds} rounds, {SECONDS} s of "
          f"{FPS} fps per measure, noise {a.noise}", flush=True)
    with tempfile.TemporaryDirectory() as tmp:
        inputs = {s: frames_file(tmp, s, a.noise) for s in SIZES}
        cpu = {(s, c): [] for s in SIZES for c in configs}
        size = {}
        for r in range(a.rounds):
            for s in SIZES:
                head = f"filesrc location={inputs[s]} ! avidemux ! jpegdec ! videoconvert ! video/x-raw,format=I420"
                order = configs[r % len(configs):] + configs[:r % len(configs)]
                base = cpu_of(["gst-launch-1.0", "-q", *f"{head} ! fakesink".split()])
                for preset, rate in order:
                    out = os.path.join(tmp, "out.mp4")
                    cmd = (f"{head} ! x264enc speed-preset={preset} tune=zerolatency key-int-max=50 {rates[rate]} "
                           f"! h264parse ! mp4mux fragment-duration=1000 ! filesink location={out}")
                    used = cpu_of(["gst-launch-1.0", "-q", *cmd.split()])
                    cpu[(s, (preset, rate))].append(100 * (used - base) / SECONDS)
                    size[(s, (preset, rate))] = os.path.getsize(out) / 1000 / SECONDS
            print(f"round {r + 1} done; load {' '.join(f'{x:.2f}' for x in os.getloadavg())}", flush=True)
    print(f"\n{'size':9} {'preset':10} {'rate':8} {'encoding, % of one core (min median max)':>42} {'kB/s':>7}")
    for s in SIZES:
        for c in configs:
            v = cpu[(s, c)]
            print(f"{s:9} {c[0]:10} {c[1]:8} {min(v):14.1f} {statistics.median(v):12.1f} {max(v):12.1f} "
                  f"{size[(s, c)]:9.0f}")
    print(f"load at the end {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()
