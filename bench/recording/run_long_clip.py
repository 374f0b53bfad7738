#!/usr/bin/env python3
"""A 10-minute clip against the wall clock: the headless watch on RTSP H.264 (320x240, 10 fps,
a box that never stops moving, from the test servers on 127.0.0.1) in alarm mode with a maximum
clip length above the run, stopped after MINUTES; the clip's duration (ffprobe, and as the watch
said it) against the wall-clock time from its first frame (the movement line's arrival less the
pre-roll) to the end of the watch.

  run_long_clip.py PROGRAM_DIR [MINUTES]     (10 by default)

Prints both durations and their difference in % (goal: within 1 %), and the load average.
"""
import os
import re
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import headless_watch  # noqa: E402
import media_servers  # noqa: E402

PRE, POST = 3, 2


def main():
    program_dir = sys.argv[1]
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 10.0
    seconds = int(minutes * 60) + 30
    with tempfile.TemporaryDirectory() as tmp:
        prog, env = headless_watch.setup(tmp, program_dir)
        pictures = os.path.join(tmp, "pictures")
        srv = media_servers.start("rtsp", "--moving", "--fps", "10")
        try:
            w = headless_watch.Watch(prog, env, ["--mode", "alarm", "--source", srv.url("h264"), "--seconds",
                                                 str(seconds), "--pictures", pictures, "--reserve-mib", "0",
                                                 "--pre-roll", str(PRE), "--post-roll", str(POST),
                                                 "--clip-max", str(seconds + 60)])
            moved, m = w.wait_for(r"movement: .*, clip (\S+\.mp4)", 120)
            if moved is None:
                print("no clip started\n" + w.text())
                return 1
            clip = m.group(1)
            ended, e = w.wait_for(r"clip (\S+\.mp4) ended: ([\d.]+) s", seconds + 120)
            w.finish()
        finally:
            media_servers.stop(srv)
        if ended is None:
            print("the clip's end was not said\n" + w.text())
            return 1
        said = float(e.group(2))
        probed = float(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                                       "csv=p=0", clip], capture_output=True, text=True).stdout.strip())
        # The clip's first frame is the pre-roll (to a keyframe, every second here) before the
        # movement line; its last, the end line (the watch's stop ends it).
        wall = ended - moved + PRE
        print(f"clip {os.path.basename(clip)}: ffprobe {probed:.2f} s, said {said:.1f} s; wall clock from its "
              f"first frame to its end about {wall:.2f} s (pre-roll {PRE} s to a keyframe interval of 1 s before)")
        print(f"difference: {100 * (probed - wall) / wall:+.2f} % (ffprobe), {100 * (said - wall) / wall:+.2f} % (said)")
        print("load average:", " ".join(f"{x:.2f}" for x in os.getloadavg()))
        return 0 if abs(probed - wall) / wall <= 0.01 else 1


if __name__ == "__main__":
    sys.exit(main())
