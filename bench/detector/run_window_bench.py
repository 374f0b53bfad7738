#!/usr/bin/env python3
"""The real TorvDetect window against the headless watch, on the demo camera, detecting in real
time, in both modes at once: four processes side by side over the same seconds (the window in
alarm mode and in ring mode, each under an Xvfb of its own and driven through xdotool as a person
would; the headless watch in alarm mode and in ring mode).

Every round of S seconds (default 60) measures each process's CPU time (user + system ticks of
/proc/<pid>/stat over the same seconds, its ended children's included: the sound players) and resident memory (VmRSS at the round's end), and
gives, round by round:
  - the window's CPU over the headless watch's, per mode (goal: at most 2);
  - the window's resident memory in ring mode less that in alarm mode (goal: within 10 MB once
    an alarm has played), with the sounds the ring window played in the round (each in a child
    process, TorvDetect --play-sound: their count and each one's peak resident memory, VmHWM);
and over the whole run (at least five minutes: the default is 6 rounds of 60 s) the growth of
each window's resident memory from the first round to the last. Figures are min / median / max
over the rounds.

With --against OTHER (another build's program folder), that build's window detecting in alarm mode
runs beside them on an Xvfb of its own, and the window's CPU in alarm mode is given against it,
round by round: a before/after of a change to the window, in one run.

Usage: run_window_bench.py [program folder] [--rounds N] [--seconds S] [--against OTHER]
"""
import argparse
import contextlib
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))
from e2e_support import (Desktop, DetectorWindow, Xvfb, copy_program_folder, demo_driver_index,  # noqa: E402
                         program_env, start, start_demo_video, stop, temp_folder)

CLOCK_TICKS = os.sysconf("SC_CLK_TCK")
SETTINGS = "[Torv - TorvDetect v2.0 - Config]\r\nLangue=Francais\r\nUpdateAtStart=False\r\nAlarme={alarm}\r\n" \
           "CAR=1\r\nSeuil=30\r\nFrameRate=30\r\nResolution=20\r\n"


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime + stime, and cutime + cstime: the sound players of ring mode are children that ended
    return sum(int(f) for f in fields[11:15]) / CLOCK_TICKS


def rss_mib(pid, field="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


class SoundPlayers(threading.Thread):
    """Watches the children of one process every 0.2 s (the sound players: a sound lasts about
    4 s) and keeps the peak resident memory (VmHWM) of each one seen."""

    def __init__(self, parent_pid):
        super().__init__(daemon=True)
        self.parent = str(parent_pid)
        self.peaks = {}
        self.counted = 0
        self.halt = threading.Event()

    def run(self):
        while not self.halt.wait(0.2):
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    with open(f"/proc/{pid}/stat") as f:
                        if f.read().rsplit(")", 1)[1].split()[1] != self.parent:
                            continue
                    peak = rss_mib(pid, "VmHWM")
                except (OSError, IndexError, ValueError):
                    continue
                self.peaks[pid] = max(self.peaks.get(pid, 0.0), peak)

    def new_players(self):
        """How many players were first seen since the last call."""
        seen = len(self.peaks)
        new, self.counted = seen - self.counted, seen
        return new


def spread(values):
    return f"min {min(values):.2f} / median {statistics.median(values):.2f} / max {max(values):.2f}"


def own_env(tmp, name, alarm):
    """A program environment of its own (configuration, cache), with the mode in its settings and
    a start delay of 1 s."""
    env = program_env(os.path.join(tmp, name))
    folder = os.path.join(env["XDG_CONFIG_HOME"], "Torv Duruvoziruda")
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "TorvDetect v2.ini"), "w", newline="") as f:
        f.write(SETTINGS.format(alarm="True" if alarm else "False"))
    return env


def start_window(prog, env, xvfb, demo):
    """The window, video on the demo camera and detection started, as a person does it."""
    desk = Desktop(xvfb.display, env)
    proc = start([os.path.join(prog, "TorvDetect")], env=desk.env, cwd=prog, stdout=subprocess.DEVNULL,
                 stderr=subprocess.DEVNULL)
    win = DetectorWindow(desk, desk.find_window("^Torv Detect - "))
    start_demo_video(desk, win, demo)
    win.click("CmdDetection")
    return proc


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program", nargs="?", default=os.path.join(HERE, "..", "..", "build", "TorvDetect"))
    parser.add_argument("--rounds", type=int, default=6)
    parser.add_argument("--seconds", type=float, default=60.0)
    parser.add_argument("--against", help="another build's program folder, its window run beside in alarm mode")
    a = parser.parse_args()
    program_dir = os.path.abspath(a.program)
    procs = {}
    with temp_folder() as tmp, Xvfb() as x_alarm, Xvfb() as x_ring, contextlib.ExitStack() as more:
        try:
            # Each process has a program folder of its own: the pictures of alarm mode go there.
            progs = {}
            for name in ("window-alarm", "headless-alarm", "window-ring", "headless-ring"):
                os.makedirs(os.path.join(tmp, name))
                progs[name] = copy_program_folder(program_dir, os.path.join(tmp, name))
            demo = demo_driver_index(progs["window-alarm"], own_env(tmp, "list", True))
            for mode, xvfb in (("alarm", x_alarm), ("ring", x_ring)):
                procs[f"window {mode}"] = start_window(progs[f"window-{mode}"],
                                                       own_env(tmp, f"window-{mode}", mode == "alarm"), xvfb, demo)
                prog = progs[f"headless-{mode}"]
                procs[f"headless {mode}"] = start(
                    [os.path.join(prog, "TorvDetect"), "--headless", "--driver", str(demo), "--mode", mode],
                    env=own_env(tmp, f"headless-{mode}", mode == "alarm"), cwd=prog, stdout=subprocess.DEVNULL,
                    stderr=subprocess.DEVNULL)
            if a.against:
                os.makedirs(os.path.join(tmp, "against"))
                other = copy_program_folder(os.path.abspath(a.against), os.path.join(tmp, "against"))
                procs["other build's window alarm"] = start_window(
                    other, own_env(tmp, "against", True), more.enter_context(Xvfb()),
                    demo_driver_index(other, own_env(tmp, "list-against", True)))
            # The start delays (1 s) and a whole cycle of the demo camera, so that every process has
            # met the figure (alarms played, pictures saved) before the first round.
            time.sleep(12)
            with open("/proc/loadavg") as f:
                print(f"load average at the start: {f.read().split()[:3]}", flush=True)
            ratios = {"alarm": [], "ring": []}
            ring_less_alarm = []
            against = []
            players = SoundPlayers(procs["window ring"].pid)
            players.start()
            rss = {name: [] for name in procs}
            for r in range(a.rounds):
                before = {name: cpu_seconds(p.pid) for name, p in procs.items()}
                t0 = time.monotonic()
                time.sleep(a.seconds)
                after = {name: cpu_seconds(p.pid) for name, p in procs.items()}
                elapsed = time.monotonic() - t0
                for name, p in procs.items():
                    if p.poll() is not None:
                        sys.exit(f"{name} ended during the run (exit code {p.returncode})")
                    rss[name].append(rss_mib(p.pid))
                share = {name: 100.0 * (after[name] - before[name]) / elapsed for name in procs}
                for mode in ratios:
                    ratios[mode].append(share[f"window {mode}"] / max(share[f"headless {mode}"], 1e-9))
                ring_less_alarm.append(rss["window ring"][-1] - rss["window alarm"][-1])
                if a.against:
                    against.append(share["window alarm"] / max(share["other build's window alarm"], 1e-9))
                sounds = players.new_players()
                with open("/proc/loadavg") as f:
                    load = f.read().split()[0]
                print(f"round {r + 1}: " + ", ".join(f"{n} {share[n]:.2f} % {rss[n][-1]:.1f} MiB" for n in procs) +
                      f"; window/headless alarm {ratios['alarm'][-1]:.2f}, ring {ratios['ring'][-1]:.2f}; "
                      f"ring window: {sounds} sounds played; load {load}", flush=True)
            print(f"window CPU / headless CPU, alarm mode: {spread(ratios['alarm'])} (goal: at most 2)")
            print(f"window CPU / headless CPU, ring mode:  {spread(ratios['ring'])} (goal: at most 2)")
            if against:
                print(f"window CPU / the other build's window CPU, alarm mode: {spread(against)}")
            print(f"window resident memory, ring less alarm: {spread(ring_less_alarm)} MiB (goal: within 10 MB)")
            player_peaks = list(players.peaks.values())
            if player_peaks:
                print(f"sound player (child of the ring window), peak resident memory: {spread(player_peaks)} MiB "
                      f"over {len(player_peaks)} sounds")
            else:
                print("the ring window played no sound: its memory figure shows nothing")
            players.halt.set()
            minutes = a.rounds * a.seconds / 60
            for name in procs:
                print(f"{name}: resident memory {spread(rss[name])} MiB, growth over {minutes:.0f} min "
                      f"{rss[name][-1] - rss[name][0]:+.2f} MiB")
        finally:
            for p in procs.values():
                stop(p)


if __name__ == "__main__":
    main()
