#!/usr/bin/python3
"""Where the headless watch spends its CPU on a stream: each thread's CPU and wakes per second.

Serves one stream of run_sources_bench.py on 127.0.0.1 (default RTSP H.264 320x240, 30 frames a
second, a box always moving), starts `TorvDetect --headless --source URL --mode alarm` of each
program folder given (one after the other, in interleaved rounds), waits for its first picture,
then reads /proc/PID/task/*/: CPU time from schedstat (nanoseconds), wakes from the voluntary
context switches (the thread slept and was woken) and pre-emptions from the involuntary ones.
Per program folder and thread name: min/median/max over the rounds.

Usage: run_thread_costs.py PROGRAM_FOLDER [PROGRAM_FOLDER ...] [--stream h264-320x240]
       [--seconds 20] [--rounds 3]
"""
import argparse
import collections
import os
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import run_sources_bench as bench  # noqa: E402
from run_sources_bench import media_servers  # noqa: E402
from e2e_support import Abort, start, stop, temp_folder, wait_until  # noqa: E402


def threads(pid):
    """{thread id: (name, cpu ns, voluntary switches, involuntary switches)}"""
    out = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                cpu = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/status") as f:
                status = dict(line.split(":", 1) for line in f if ":" in line)
            out[tid] = (name, cpu, int(status["voluntary_ctxt_switches"]),
                        int(status["nonvoluntary_ctxt_switches"]))
        except (FileNotFoundError, ProcessLookupError):
            pass
    return out


def measure(bench_run, stream, seconds):
    """{thread name: (% of a core, wakes/s, pre-emptions/s)} of one run of the headless watch."""
    proc, pictures, _ = bench_run.start("headless", stream)
    try:
        wait_until(f"the first picture on {stream.name}", lambda: proc.poll() is not None or pictures() > 0, 90)
        if proc.poll() is not None:
            raise Abort(f"TorvDetect ended (exit status {proc.returncode})")
        before, t0 = threads(proc.pid), time.monotonic()
        time.sleep(seconds)
        after, t1 = threads(proc.pid), time.monotonic()
        dt = t1 - t0
        costs = collections.defaultdict(lambda: [0.0, 0.0, 0.0])
        for tid, (name, cpu, vol, invol) in after.items():
            if tid not in before:
                continue
            _, cpu0, vol0, invol0 = before[tid]
            c = costs[name]
            c[0] += (cpu - cpu0) / 1e7 / dt
            c[1] += (vol - vol0) / dt
            c[2] += (invol - invol0) / dt
        return costs
    finally:
        stop(proc)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("program_dirs", nargs="+")
    ap.add_argument("--stream", default="h264-320x240", choices=bench.STREAMS)
    ap.add_argument("--seconds", type=float, default=20.0)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    codec, size = a.stream.split("-")
    print(f"load {bench.load()}  {a.rounds} rounds of {a.seconds:.0f} s on {a.stream}", flush=True)
    results = collections.defaultdict(lambda: collections.defaultdict(list))
    server = media_servers.start("rtsp" if codec == "h264" else "mjpeg", "--size", size, "--moving", "--move", "2")
    try:
        stream = bench.Stream(a.stream, server)
        with temp_folder() as tmp:
            runs = [bench.Bench(os.path.join(tmp, str(i)), os.path.abspath(d), None)
                    for i, d in enumerate(a.program_dirs)]
            for i, r in enumerate(runs):
                os.makedirs(r.tmp, exist_ok=True)
            for r in range(a.rounds):
                order = list(range(len(runs)))
                order = order[r % len(order):] + order[:r % len(order)]
                for i in order:
                    costs = measure(runs[i], stream, a.seconds)
                    total = [sum(c[k] for c in costs.values()) for k in range(3)]
                    for name, c in list(costs.items()) + [("(all)", total)]:
                        results[i][name].append(c)
                    print(f"round {r + 1} {a.program_dirs[i]}: {total[0]:.2f} % of a core, "
                          f"{total[1]:.0f} wakes/s (load {bench.load()})", flush=True)
    finally:
        media_servers.stop(server)

    for i, d in enumerate(a.program_dirs):
        print(f"\n{d}: per thread, min median max over {a.rounds} rounds")
        print(f"{'thread':18} {'% of a core':>20} {'wakes/s':>20} {'pre-emptions/s':>20}")
        for name, values in sorted(results[i].items(), key=lambda kv: -statistics.median(v[0] for v in kv[1])):
            cols = []
            for k in range(3):
                vs = [v[k] for v in values]
                cols.append(f"{min(vs):6.2f} {statistics.median(vs):6.2f} {max(vs):6.2f}")
            print(f"{name:18} " + " ".join(f"{c:>20}" for c in cols))
    print(f"load at the end {bench.load()}")


if __name__ == "__main__":
    main()
