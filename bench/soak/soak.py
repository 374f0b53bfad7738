#!/usr/bin/env python3
"""Headless watchers on the demo camera publishing to one mosquitto broker of their own.

  soak.py [--seconds 1800] [--watchers 1] [--program-dir build/TorvDetect]

Samples each watcher's resident memory (VmRSS) and open file descriptors every 5 s, and reads
every event back from the broker with mosquitto_sub. Prints the figures and checks the targets:
resident memory growth after the first minute at most 2 MiB, open file descriptors flat, every
event the watchers printed received by the broker, none dropped. "Flat" allows one descriptor
more in a sample taken while a picture is being written.
"""
import argparse
import json
import os
import re
import shutil
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "events"))
import watch_support as ws  # noqa: E402


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--seconds", type=float, default=1800)
    ap.add_argument("--watchers", type=int, default=1)
    ap.add_argument("--program-dir", default=os.path.join(HERE, "..", "..", "build", "TorvDetect"))
    ap.add_argument("--json", help="also write the figures to this file")
    a = ap.parse_args()

    tmp = tempfile.mkdtemp(prefix="torv-soak-")
    cfg = ws.make_config(tmp)
    env = ws.headless_env(cfg)
    broker = ws.Broker(tmp)
    sub = ws.Subscriber(broker, ["torvdetect/+/event"])
    watchers = []
    for i in range(a.watchers):
        watchers.append(ws.Watcher(a.program_dir, [
            "--mqtt-host", "127.0.0.1", "--mqtt-port", str(broker.port), "--mqtt-id", f"soak{i}",
            "--pictures", os.path.join(tmp, f"pictures{i}"), "--keep-days", "1"], env))
    samples = {w.pid: [] for w in watchers}
    start = time.monotonic()
    next_report = 60
    while time.monotonic() - start < a.seconds:
        t = time.monotonic() - start
        for w in watchers:
            if w.proc.poll() is None:
                samples[w.pid].append((t, rss_kib(w.pid), fd_count(w.pid)))
        if t >= next_report:
            moved = sum(len(w.lines("movement:")) for w in watchers)
            print(f"{t:6.0f} s  rss {[samples[w.pid][-1][1] for w in watchers]} KiB  fds "
                  f"{[samples[w.pid][-1][2] for w in watchers]}  events printed {moved}, received "
                  f"{len(sub.messages())}", flush=True)
            next_report += 60
        time.sleep(5)

    codes = [w.terminate() for w in watchers]
    printed = {f"soak{i}": len(w.lines("movement:")) for i, w in enumerate(watchers)}
    total = sum(printed.values())
    ws.wait_until(lambda: len(sub.messages()) >= total, 30)
    sub.stop()
    broker.stop()

    ok = True
    figures = {"seconds": a.seconds, "watchers": []}
    for i, w in enumerate(watchers):
        s = [x for x in samples[w.pid] if x[0] >= 60] or samples[w.pid]
        received = len([m for m in sub.messages() if m[0] == f"torvdetect/soak{i}/event"])
        stop_line = (w.lines("stopped") or [""])[-1]
        dropped = re.search(r"(\d+) dropped", stop_line)
        f = {
            "id": f"soak{i}", "exit": codes[i],
            "rss_kib_at_60s": s[0][1], "rss_kib_max_after_60s": max(x[1] for x in s),
            "rss_kib_end": s[-1][1], "rss_growth_kib": max(x[1] for x in s) - s[0][1],
            "fds_min": min(x[2] for x in s), "fds_max": max(x[2] for x in s), "fds_at_60s": s[0][2],
            "fds_end": s[-1][2],
            "events_printed": printed[f"soak{i}"], "events_received": received,
            "dropped": int(dropped.group(1)) if dropped else None,
            "pictures_saved": len(w.saved()),
        }
        figures["watchers"].append(f)
        print(json.dumps(f), flush=True)
        checks = [
            (f["rss_growth_kib"] <= 2048, "resident memory growth after the first minute <= 2 MiB"),
            # One more only while a picture is being written (its temporary file).
            (f["fds_end"] == f["fds_at_60s"] and f["fds_max"] <= f["fds_min"] + 1,
             "open file descriptors flat after the first minute"),
            (f["events_printed"] > 0 and f["events_received"] == f["events_printed"],
             "every event printed was received by the broker"),
            (f["dropped"] == 0, "no MQTT message dropped"),
            (codes[i] == 0, "the watcher stopped cleanly on SIGTERM"),
        ]
        for good, what in checks:
            print(("ok: " if good else "FAIL: ") + f"soak{i}: " + what, flush=True)
            ok = ok and good
    shutil.rmtree(tmp, ignore_errors=True)
    if a.json:
        with open(a.json, "w") as out:
            json.dump(figures, out, indent=1)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
