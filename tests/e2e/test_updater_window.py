#!/usr/bin/env python3
"""The built updater driven like a person under an Xvfb of its own, installing a signed update.

A copy of the program folder gets an Update.cfg naming a local HTTP server and the public key of
a throwaway minisign key pair; the server publishes an update information file and an update
script, both signed with it. The person presses Update, reads the "what is new" box, answers Yes,
reads the script's message; the log, read through the clipboard, tells each step, the files are
installed, and a second check finds nothing newer because the version file was replaced.

Usage: test_updater_window.py <program folder> [<folder for screenshots of a failure>]
"""
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from e2e_support import (Abort, Desktop, Tally, Xvfb, copy_program_folder, HttpServer, listing,  # noqa: E402
                         drive, program_env, start, temp_folder, wait_until)

PROGRAM_DIR = os.path.abspath(sys.argv[1])
FAILURE_DIR = os.path.abspath(sys.argv[2]) if len(sys.argv) > 2 else os.getcwd()
TITLE = "Torv Detect"

t = Tally()
program_before = listing(PROGRAM_DIR)


def language_texts(prog):
    """The texts of the updater's language file, as its window shows them."""
    texts = {}
    with open(os.path.join(prog, "Update.lng"), encoding="utf-8") as f:
        for line in f:
            key, sep, value = line.rstrip("\r\n").partition("=")
            if sep and key not in texts:
                texts[key] = value.replace("%CRLF%", "\n").replace("%TITLE%", TITLE)
    return texts


def publish(site, server, keys):
    """The update of version 2.0.0.1 on the server: a file, a new version file and a message."""
    payload = os.urandom(300_000)
    with open(os.path.join(site, "payload.bin"), "wb") as f:
        f.write(payload)
    new_version = b"VER 2.0.0.1"
    with open(os.path.join(site, "version.ver"), "wb") as f:
        f.write(new_version)
    script = (f"MKD \\data\r\n"
              f"DWN {server.url('/payload.bin')};\\data\\payload.bin;{hashlib.sha256(payload).hexdigest()}\r\n"
              f"DWN {server.url('/version.ver')};\\version.ver;{hashlib.sha256(new_version).hexdigest()}\r\n"
              f"MSG Torv Detect 2.0.0.1 is installed.%CRLF%Start the detector again.\r\n")
    info = f"CMV 2.0.0.1;Faster detection%CRLF%Fewer false alarms;{server.url('/s.ups')}\r\n"
    for name, text in (("s.ups", script), ("update.inf", info)):
        path = os.path.join(site, name)
        with open(path, "w", newline="") as f:
            f.write(text)
        subprocess.run(["minisign", "-S", "-s", keys["sec"], "-m", path], stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, check=True, timeout=60)
    return payload, new_version


def make_keys(folder):
    keys = {"pub": os.path.join(folder, "key.pub"), "sec": os.path.join(folder, "key.sec")}
    subprocess.run(["minisign", "-G", "-W", "-p", keys["pub"], "-s", keys["sec"]], stdout=subprocess.DEVNULL,
                   check=True, timeout=60)
    with open(keys["pub"]) as f:
        keys["line"] = f.read().splitlines()[1].strip()
    return keys


class UpdaterWindow:
    """The updater's window: the log fills it, Update and Close sit at the bottom right."""

    # The buttons' row: 100 pixels wide each, 6 apart, 11 from the right and bottom edges.
    def __init__(self, desk, window):
        self.desk = desk
        self.window = window
        self.x, self.y, self.width, self.height = desk.geometry(window)

    def button(self, which):
        right = self.x + self.width - 11 - (0 if which == "close" else 106)
        return right - 50, self.y + self.height - 22

    def read_log(self):
        """The log as a person copies it: click into it, select all, copy."""
        marker = "<nothing was copied>"
        self.desk.clipboard_marker(marker)
        self.desk.click(self.x + self.width // 3, self.y + self.height // 3)
        self.desk.key(self.window, "ctrl+a", "ctrl+c")
        try:
            text = wait_until("the log on the clipboard", lambda: (lambda c: c if c and c != marker else None)(
                self.desk.clipboard()), 20)
        finally:
            self.desk.release_clipboard()
        return text


def answer_box(desk, what, timeout=120):
    """Waits for the updater's next message box (its caption is the program's name) and answers
    it with Return, its default button."""
    box = desk.find_window("^Update$", timeout=timeout)
    desk.key(box, "Return")
    desk.wait_gone(box)
    t.check(True, f"answered the box: {what}")


def run_updater(desk, proc, prog, texts, server, payload, new_version):
    win = UpdaterWindow(desk, desk.find_window(f"^{TITLE} - Update$"))
    t.check(win.read_log() == texts["WelcomeMessage"], "the log starts with the welcome text")

    # Update: the information file is downloaded, its signature checked, the CMV line offers 2.0.0.1.
    desk.click(*win.button("update"))
    answer_box(desk, "what is new (information)")
    answer_box(desk, "install now? (question, Yes by default)")
    answer_box(desk, "the update script's MSG line")
    wait_until("the update to end", lambda: not os.path.exists(os.path.join(prog, "Script.ups"))
               and os.path.exists(os.path.join(prog, "data", "payload.bin")), 120)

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
        t.check(f.read() == payload, "the downloaded file is installed whole in data/")
    with open(os.path.join(prog, "version.ver"), "rb") as f:
        installed = f.read()
    t.check(installed == new_version, f"the version file now names 2.0.0.1 ({installed!r})")
    leftovers = [n for n in ("Script.ups", "version.ver.tmp") if os.path.exists(os.path.join(prog, n))]
    t.check(not leftovers, f"the script and the information file are deleted afterwards ({leftovers})")
    hits = server.hits()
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
        site = os.path.join(tmp, "site")
        os.makedirs(site)
        keys = make_keys(tmp)
        texts = language_texts(prog)
        env = program_env(tmp)
        with HttpServer(site) as server:
            payload, new_version = publish(site, server, keys)
            with open(os.path.join(prog, "Update.cfg"), "w", newline="") as f:
                f.write(f"ADR {server.url('/update.inf')}\r\nLOC \\version.ver\r\nTIT {TITLE}\r\n"
                        f"KEY {keys['line']}\r\n")
            with Xvfb() as x:
                desk = Desktop(x.display, env)
                proc = start([os.path.join(prog, "Update")], env=desk.env, cwd=tmp,
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                drive(t, desk, proc, os.path.join(FAILURE_DIR, "updater-failure.png"),
                      lambda: run_updater(desk, proc, prog, texts, server, payload, new_version))
    t.check(listing(PROGRAM_DIR) == program_before, "the build's program folder was not written")


if __name__ == "__main__":
    try:
        main()
    except Abort as e:
        t.check(False, str(e))
    sys.exit(t.finish())
