#!/usr/bin/env python3
"""The real TorvDetect program on the demo camera, video on and detection running (ring mode, or
alarm mode with --alarm),
under an Xvfb of its own, driven through xdotool as the end-to-end tests do. Measures, in real
time: the CPU share over the first S seconds of detection (goal: at most 5 % of one core), and
resident memory after 100 analysis ticks and after 1,000 (goal: within 2 MiB; 1,000 ticks take
about 8.5 minutes; --quick skips them).

Usage: run_real_detector_bench.py [program folder] [seconds] [--quick] [--alarm]
"""
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from e2e_support import (Desktop, DetectorWindow, Xvfb, copy_program_folder, demo_driver_index,  # noqa: E402
                         program_env, start, start_alarm_detection, stop, temp_folder)

TICK = 0.5
args = [a for a in sys.argv[1:] if not a.startswith("--")]
quick = "--quick" in sys.argv
alarm = "--alarm" in sys.argv
program_dir = os.path.abspath(args[0] if args else os.path.join(HERE, "..", "..", "build", "TorvDetect"))
seconds = float(args[1]) if len(args) > 1 else 60.0
clock_ticks = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / clock_ticks  # utime + stime


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return -1


with temp_folder() as tmp:
    prog = copy_program_folder(program_dir, tmp)
    env = program_env(tmp)
    with Xvfb() as x:
        desk = Desktop(x.display, env)
        proc = start([os.path.join(prog, "TorvDetect")], env=desk.env, cwd=tmp, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL)
        try:
            win = DetectorWindow(desk, desk.find_window("^Torv Detect - "))
            if alarm:
                start_alarm_detection(desk, win, demo_driver_index(prog, env), delay="1")
            else:
                win.click("cmdCapture")
                win.click("TxtDelai")
                desk.key(win.window, "ctrl+a")
                desk.type(win.window, "1")
                win.click("CmdDetection")
            started = time.monotonic() + 1.0  # the start delay
            time.sleep(max(0.0, started - time.monotonic()) + 2 * TICK)
            cpu0, t0 = cpu_seconds(proc.pid), time.monotonic()
            time.sleep(seconds)
            cpu1, t1 = cpu_seconds(proc.pid), time.monotonic()
            share = 100.0 * (cpu1 - cpu0) / (t1 - t0)
            print(f"{'alarm' if alarm else 'ring'} mode: CPU over {t1 - t0:.0f} s of detection: {share:.2f} % of one "
                  f"core (goal: at most 5 %)", flush=True)
            time.sleep(max(0.0, started + 100 * TICK - time.monotonic()))
            rss100 = rss_kib(proc.pid)
            print(f"resident memory after 100 ticks: {rss100} KiB", flush=True)
            if not quick:
                time.sleep(max(0.0, started + 1000 * TICK - time.monotonic()))
                rss1000 = rss_kib(proc.pid)
                print(f"resident memory after 1,000 ticks: {rss1000} KiB, {(rss1000 - rss100) / 1024:+.2f} MiB "
                      f"(goal: within 2 MiB)", flush=True)
            if proc.poll() is not None:
                print(f"the detector ended during the run (exit code {proc.returncode})")
                sys.exit(1)
            desk.key(win.window, "ctrl+q")
            proc.wait(timeout=60)
        finally:
            stop(proc)
