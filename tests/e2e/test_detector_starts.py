#!/usr/bin/env python3
"""The detector started again and again under an Xvfb of its own: each time its window shows, and
the program ends with 0 when asked to (SIGTERM), without Qt's warning that the application was
not made in the program's main thread. The font configuration and the program icon are read on
threads of their own while the window is made: a start that races with them shows here as a
start without a window, a crash or that warning.

Usage: test_detector_starts.py <program folder> [<folder for screenshots of a failure>]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Abort, Desktop, Tally, Xvfb, copy_program_folder, program_env, start,  # noqa: E402
                         temp_folder)

PROGRAM_DIR = os.path.abspath(sys.argv[1])
STARTS = 40

t = Tally()


def one_start(desk, prog, tmp):
    """What went wrong with one start, or None."""
    proc = start([os.path.join(prog, "TorvDetect")], env=desk.env, cwd=tmp,
                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    try:
        desk.find_window("^Torv Detect - ", timeout=60)
        shown = True
    except Abort:
        shown = False
    proc.terminate()
    try:
        output, _ = proc.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        proc.kill()
        output, _ = proc.communicate()
    if shown and proc.returncode == 0 and "main() thread" not in output:
        return None
    return (f"window {'shown' if shown else 'not shown'}, exit code {proc.returncode}, "
            f"output: {output.strip()[-600:]!r}")


def main():
    with temp_folder() as tmp:
        prog = copy_program_folder(PROGRAM_DIR, tmp)
        env = program_env(tmp)
        with Xvfb() as x:
            desk = Desktop(x.display, env)
            for n in range(1, STARTS + 1):
                fault = one_start(desk, prog, tmp)
                if fault:
                    t.check(False, f"start {n} of {STARTS}: {fault}")
                    return
            t.check(True, f"the window showed and the program ended with 0 on each of {STARTS} starts")


t.run(main)
