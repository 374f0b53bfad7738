#!/usr/bin/env python3
"""kill -9 of the headless watch at a random moment of a clip, N times (20 by default), as the
clips test does it three times: RTSP H.264 320x240 at 10 fps from the test servers on 127.0.0.1,
a clip started by movement, the watch killed 1 to 6 s later, then started again on the same
folder (which mends what the kill left unfinished), and the clip played in headless Chromium.

  run_kill_bench.py PROGRAM_DIR [N]

Prints a line per round and the figures: files that play to their end in Chromium, seconds lost
(min/median/max, from the movement line's arrival, so within about a tenth of a second), clips
mended at the next start, stray files; and the load average.
"""
import os
import statistics
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "recording"))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "support"))
import test_clips_headless as clips  # noqa: E402
import headless_watch  # noqa: E402


def main():
    program_dir = sys.argv[1]
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    clips.PROGRAM_DIR = program_dir
    with tempfile.TemporaryDirectory() as tmp:
        prog, env = headless_watch.setup(tmp, program_dir)
        rows = clips.check_kill(prog, env, tmp, rounds)
    lost = [expected - held for held, expected, _played, _mended in rows]
    for k, (held, expected, played, mended) in enumerate(rows):
        print(f"round {k}: held {held:.1f} s of about {expected:.1f} s, played in Chromium: {played}, "
              f"mended: {mended}")
    print(f"{sum(1 for r in rows if r[2])}/{rounds} played to their end in Chromium; "
          f"{sum(1 for r in rows if r[3])} mended at the next start; checks failed: {len(clips.t.failures)}")
    if lost:
        print(f"seconds lost: min {min(lost):.2f} median {statistics.median(lost):.2f} max {max(lost):.2f}")
    print("load average:", " ".join(f"{x:.2f}" for x in os.getloadavg()))
    return 0 if not clips.t.failures and len(rows) == rounds else 1


if __name__ == "__main__":
    sys.exit(main())
