#!/usr/bin/env python3
"""The built updater driven like a person under an Xvfb of its own, installing a signed update.

A copy of the program folder gets an Update.cfg naming a local HTTP server and the public key of
a throwaway minisign key pair; the server publishes an update information file and an update
script, both signed with it. The person presses Update, reads the "what is new" box, answers Yes,
reads the script's message; the log, read through the clipboard, tells each step, the files are
installed, and a second check finds nothing newer because the version file was replaced.

Usage: test_updater_window.py <program folder> [<folder for screenshots of a failure>]
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (TITLE, Abort, Desktop, Tally, UpdateSite, UpdaterWindow, Xvfb,  # noqa: E402
                         copy_program_folder, drive, install_update, language_texts, listing, program_env, start,
                         temp_folder, wait_until)

PROGRAM_DIR = os.path.abspath(sys.argv[1])
FAILURE_DIR = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.getcwd()

t = Tally()
program_before = listing(PROGRAM_DIR)


def run_updater(desk, proc, prog, texts, site):
    win = UpdaterWindow(desk, desk.find_window(f"^{TITLE} - Update$"))
    t.check(win.read_log() == texts["WelcomeMessage"], "the log starts with the welcome text")

    # Update: the information file is downloaded, its signature checked, the CMV line offers 2.0.0.1.
    install_update(desk, win, prog, lambda what: print("answered the box:", what, flush=True))

    expected = "\n".join(texts[k] for k in (
        "UpdateInformationsFileResearchMessage", "UpdateInformationsFileFoundAndDownloadedMessage",
        "UpdateInformationsFileScanMessage", "UpdateFound", "Updating", "CreateDirectory",
        "DownloadMessage", "EndDownloadMessage", "DownloadMessage", "EndDownloadMessage", "UpdateFinished",
        "UpdateInformationsFileEndScanMessage"))
    log = wait_until("the log's closing line",
                     lambda: (lambda text: text if text.endswith(texts["UpdateInformationsFileEndScanMessage"])
                              else None)(win.read_log()), 120)
    t.check(log == expected, f"the log tells each step of the update:\n{log}\n--- expected ---\n{expected}")

    with open(os.path.join(prog, "data", "payload.bin"), "rb") as f:
        t.check(f.read() == site.payload, "the downloaded file is installed whole in data/")
    with open(os.path.join(prog, "version.ver"), "rb") as f:
        installed = f.read()
    t.check(installed == site.new_version, f"the version file now names 2.0.0.1 ({installed!r})")
    leftovers = [n for n in ("Script.ups", "version.ver.tmp") if os.path.exists(os.path.join(prog, n))]
    t.check(not leftovers, f"the script and the information file are deleted afterwards ({leftovers})")
    hits = site.server.hits()
    t.check(hits.get("/update.inf.minisig", 0) >= 1 and hits.get("/s.ups.minisig", 0) >= 1,
            f"both signatures were fetched ({hits})")

    # A second check reads the new version file: nothing newer, no box.
    desk.click(*win.button("update"))
    log = wait_until("the second check's closing line",
                     lambda: (lambda text: text if text.endswith(texts["UpdateInformationsFileEndScanMessage"])
                              else None)(win.read_log()), 120)
    expected = "\n".join(texts[k] for k in (
        "UpdateInformationsFileResearchMessage", "UpdateInformationsFileFoundAndDownloadedMessage",
        "UpdateInformationsFileScanMessage", "NoUpdateAvailableMessage", "UpdateInformationsFileEndScanMessage"))
    t.check(log == expected, f"a second check finds the installed version up to date:\n{log}")

    # Close ends the updater.
    desk.click(*win.button("close"))
    try:
        rc = proc.wait(timeout=60)
    except subprocess.TimeoutExpired:
        raise Abort("the updater did not end within 60 s of Close")
    t.check(rc == 0, f"the updater exits with code 0 after Close (got {rc})")


def main():
    with temp_folder() as tmp:
        prog = copy_program_folder(PROGRAM_DIR, tmp)
        texts = language_texts(prog)
        env = program_env(tmp)
        with UpdateSite(tmp, prog) as site, Xvfb() as x:
            desk = Desktop(x.display, env)
            proc = start([os.path.join(prog, "Update")], env=desk.env, cwd=tmp,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            drive(t, desk, proc, os.path.join(FAILURE_DIR, "updater-failure.png"),
                  lambda: run_updater(desk, proc, prog, texts, site))
    t.check(listing(PROGRAM_DIR) == program_before, "the build's program folder was not written")


if __name__ == "__main__":
    t.run(main)
