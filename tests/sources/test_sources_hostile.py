#!/usr/bin/env python3
"""The headless watch against a hostile camera (tests/support/hostile_server.py on 127.0.0.1).

For each case of the table: the watch says what it says (the message names the source with its
password hidden), its peak resident memory (VmHWM) stays within the bound above a watch that
waits for a silent server, a SIGTERM ends it within 2 s with its last line, and the password
reaches no server but the one in the address. The peaks are printed as a table.

The rtsps-* cases run the RTSP ones over TLS: the hostile server (or the test RTSP server's
moving scene, rtsps-camera) behind a TLS front (tests/support/tls_front.py) whose certificate a
throwaway CA made at test time signed. The watch reads them as a saved source whose CaFile is
that CA, but for the cases of a certificate it must refuse.

Usage: test_sources_hostile.py PROGRAM_DIR [CASE ...]
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

PROGRAM_DIR = sys.argv[1]
ONLY = sys.argv[2:]
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from e2e_support import Tally, start, stop  # noqa: E402
from hostile_server import HostileServer  # noqa: E402
import headless_watch  # noqa: E402
import media_servers  # noqa: E402
from tls_front import TlsFront, make_certificates  # noqa: E402

t = Tally()
check = t.check
SECRET = "s3cr3t-pw"
BOUND_MB = 200  # above the watch's size while it waits for a silent server
STOP_S = 2.0

# case, what the watch must say, and when it is stopped: "self" when the failure ends it (exit
# status 1), "frames" once it saw the moving scene (then SIGTERM), else the seconds after its
# start at which it gets SIGTERM (still running: exit 0).
# The seconds of the stopped cases, counted from the watch's first line, fall inside the
# server's fault (a wait, an endless stream).
CASES = [
    ("rtsp-silent", "no answer from 127.0.0.1:{port}", "self"),
    ("http-silent", "no answer from 127.0.0.1:{port}", "self"),
    ("rtsp-endless-headers", "sent an answer that cannot be read", "self"),
    ("http-endless-headers", "headers exceed 64 KiB", "self"),
    ("rtsp-huge-length", "sent an answer that cannot be read", "self"),
    ("http-huge-length", "a picture of more than 8 MiB was refused", "self"),
    ("http-endless-part", "a picture of more than 8 MiB was refused", "self"),
    ("http-huge-picture", "a picture of 8192x8192 pixels was refused", "self"),
    # Decodable, with a stray byte after APP0 that a decoder skips: refused all the same.
    ("http-stray-byte", "a picture of 8192x8192 pixels was refused", "self"),
    # The SPS says 8192x8192, in the description and before each key frame.
    ("rtsp-h264-huge-sps", "a picture of 8192x8192 pixels was refused", "self"),
    ("rtsp-audio-only", "not a video stream or file", "self"),
    # A valid H.264 camera whose pictures are wider than the bound (the test RTSP server).
    ("rtsp-h264-wide", "a picture of 4104x48 pixels was refused", "self"),
    ("rtsp-fua-endless", None, 4.0),
    ("rtsp-rtp-endless", "a picture of more than 8 MiB was refused", "self"),
    ("rtsp-session-timeout", None, 6.0),
    ("rtsp-redirect-host", "redirect to rtsp://camera.invalid/live refused", "self"),
    ("http-redirect-host", "redirect to http://camera.invalid/video.mjpg refused", "self"),
    ("rtsp-redirect-port", "redirect to rtsp://127.0.0.1:{peer}/live refused", "self"),
    ("http-redirect-port", "redirect to http://127.0.0.1:{peer}/video.mjpg refused", "self"),
    ("rtsp-redirect-self", "redirects refused: too many, or a loop", "self"),
    ("http-redirect-self", "redirects refused: too many, or a loop", "self"),
    # A stop while the watch waits for an answer that never comes.
    ("rtsp-silent", None, 1.0),
    ("http-silent", None, 1.0),
    # Over TLS. A server that takes the connection and never answers the handshake.
    ("rtsps-silent", "no answer from 127.0.0.1:{port}", "self"),
    ("rtsps-silent", None, 1.0),
    ("rtsps-endless-headers", "sent an answer that cannot be read", "self"),
    ("rtsps-huge-length", "sent an answer that cannot be read", "self"),
    ("rtsps-fua-endless", None, 4.0),
    ("rtsps-redirect-host", "redirect to rtsps://camera.invalid/live refused", "self"),
    ("rtsps-redirect-port", "redirect to rtsps://127.0.0.1:{peer}/live refused", "self"),
    ("rtsps-redirect-self", "redirects refused: too many, or a loop", "self"),
    # A good camera over TLS, its CA given; certificates that must be refused.
    ("rtsps-camera", None, "frames"),
    # The same by its name (localhost): the name checked, and sent in the handshake.
    ("rtsps-by-name", None, "frames"),
    ("rtsps-misnamed-by-name", "TLS: the certificate does not name localhost", "self"),
    ("rtsps-other-ca", "TLS: the certificate of 127.0.0.1:{port} is not trusted", "self"),
    ("rtsps-no-ca-file", "TLS: the certificate of 127.0.0.1:{port} is not trusted", "self"),
    ("rtsps-misnamed", "TLS: the certificate does not name 127.0.0.1", "self"),
    # MJPEG over https, as rtsps: a good camera with its CA file, certificates it must refuse.
    ("https-camera", None, "frames"),
    ("https-other-ca", "TLS: the certificate of 127.0.0.1:{port} is not trusted", "self"),
    ("https-no-ca-file", "TLS: the certificate of 127.0.0.1:{port} is not trusted", "self"),
    ("https-misnamed", "TLS: the certificate does not name 127.0.0.1", "self"),
]
CERTS = {}  # make_certificates(), once


def sources_file(env):
    return os.path.join(env["XDG_CONFIG_HOME"], "Torv Duruvoziruda", "TorvDetect sources.ini")


def setup(tmp):
    prog, env = headless_watch.setup(tmp, PROGRAM_DIR)
    env["XDG_RUNTIME_DIR"] = tmp
    return prog, env


def vm_hwm_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class Run:
    """One headless watch on url: its output, and its peak memory sampled while it runs."""

    def __init__(self, prog, env, url):
        self.proc = start([os.path.join(prog, "TorvDetect"), "--headless", "--mode", "alarm", "--source", url,
                           "--seconds", "60"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.started = time.monotonic()
        self.peak_kb = 0
        self.out = []
        self.err = []
        self.watching = threading.Event()  # its first line: the watch runs and takes signals
        self.moved = threading.Event()  # a movement seen: frames came and were analysed
        self.readers = [threading.Thread(target=self._read, daemon=True),
                        threading.Thread(target=lambda: self.err.extend(self.proc.stderr), daemon=True)]
        for r in self.readers:
            r.start()
        self.sampler = threading.Thread(target=self._sample, daemon=True)
        self.sampler.start()

    def _read(self):
        for line in self.proc.stdout:
            self.out.append(line)
            if b"watching with" in line:
                self.watching.set()
            if b"movement:" in line:
                self.moved.set()

    def _sample(self):
        while self.proc.poll() is None:
            kb = vm_hwm_kb(self.proc.pid)
            if kb:
                self.peak_kb = max(self.peak_kb, kb)
            time.sleep(0.02)

    def wait(self, timeout):
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        return self.proc.poll()

    def terminate(self):
        """SIGTERM; the seconds until the process ended (None: it did not within 10 s)."""
        self.peak_kb = max(self.peak_kb, vm_hwm_kb(self.proc.pid) or 0)
        sent = time.monotonic()
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            stop(self.proc)
            return None
        return time.monotonic() - sent

    def text(self):
        for r in self.readers:
            r.join(timeout=5)
        return (b"".join(self.out) + b"".join(self.err)).decode("utf-8", "replace")


class WideCamera:
    """The test RTSP server's H.264 scene at 4104x48, as a case's server."""

    def __init__(self):
        self.srv = media_servers.start("rtsp", "--size", "4104x48", "--moving", user="cam", password=SECRET)
        self.port = self.srv.port

    def url(self, user, password):
        return self.srv.url("h264", user=user, password=password)

    def close(self):
        media_servers.stop(self.srv)


class TlsCase:
    """An rtsps case: the hostile server of the rtsp case, or the test RTSP server's moving scene
    (rtsps-camera and the certificate cases), behind a TLS front; rtsps-silent is the silent
    server itself, which never answers the handshake."""

    def __init__(self, case, peer_port):
        self.ca_file = None if case == "rtsps-no-ca-file" else CERTS["ca"]
        self.host = "localhost" if case.endswith("by-name") else "127.0.0.1"
        self.front = self.srv = self.plain = None
        if case == "rtsps-silent":
            self.plain = HostileServer("rtsp-silent")
            self.port = self.plain.port
            return
        if case in ("rtsps-camera", "rtsps-by-name", "rtsps-other-ca", "rtsps-no-ca-file", "rtsps-misnamed",
                    "rtsps-misnamed-by-name"):
            self.srv = media_servers.start("rtsp", "--moving", user="cam", password=SECRET)
            target, self.path = self.srv.port, "/h264"
        else:
            self.plain = HostileServer("rtsp-" + case[len("rtsps-"):], peer_port=peer_port, rtsp_scheme="rtsps")
            target, self.path = self.plain.port, "/live"
        cert = {"rtsps-other-ca": "stranger", "rtsps-misnamed": "misnamed",
                "rtsps-misnamed-by-name": "misnamed"}.get(case, "server")
        self.front = TlsFront(target, CERTS[cert], CERTS["key"])
        self.port = self.front.port

    def url(self, user, password):
        return f"rtsps://{user}:{password}@{self.host}:{self.port}{getattr(self, 'path', '/live')}"

    def close(self):
        if self.front:
            self.front.close()
        if self.plain:
            self.plain.close()
        if self.srv:
            media_servers.stop(self.srv)


class HttpsCase:
    """An https case: the test MJPEG server's moving scene behind a TLS front."""

    def __init__(self, case):
        self.ca_file = None if case == "https-no-ca-file" else CERTS["ca"]
        self.host = "127.0.0.1"
        self.srv = media_servers.start("mjpeg", "--moving", user="cam", password=SECRET)
        cert = {"https-other-ca": "stranger", "https-misnamed": "misnamed"}.get(case, "server")
        self.front = TlsFront(self.srv.port, CERTS[cert], CERTS["key"])
        self.port = self.front.port

    def url(self, user, password):
        return f"https://{user}:{password}@{self.host}:{self.port}/stream.mjpg"

    def close(self):
        self.front.close()
        media_servers.stop(self.srv)


def run_case(prog, env, case, expected, when, baseline_kb, table):
    peer = HostileServer("http-ask-basic") if case.endswith("redirect-port") else None
    if case == "rtsp-h264-wide":
        server = WideCamera()
    elif case.startswith("rtsps-"):
        server = TlsCase(case, peer.port if peer else None)
    elif case.startswith("https-"):
        server = HttpsCase(case)
    else:
        server = HostileServer(case, peer_port=peer.port if peer else None)
    source = server.url("cam", SECRET)
    if case.startswith(("rtsps-", "https-")):
        # A saved source: the CA file goes with it.
        with open(sources_file(env), "w") as f:
            f.write(f"[Sources]\nCount=1\n[Source1]\nName={case}\nUrl={source}\n"
                    + (f"CaFile={server.ca_file}\n" if server.ca_file else ""))
        source = case
    try:
        run = Run(prog, env, source)
        label = f"{case} ({'fails' if when == 'self' else 'stopped'})"
        if when == "frames":
            check(run.moved.wait(60), f"{label}: the moving scene is seen (a movement line)")
            took = run.terminate()
            check(took is not None and took <= STOP_S,
                  f"{label}: SIGTERM ends the watch within {STOP_S} s (took {took})")
            check(run.proc.returncode == 0, f"{label}: exit status 0 after SIGTERM (got {run.proc.returncode})")
        elif when == "self":
            # The answer time (3 s), a second of margin on a loaded machine, and the first
            # picture's wait (10 s) as the outer bound.
            rc = run.wait(20)
            ended = time.monotonic() - run.started
            if rc is None:
                took = run.terminate()
                check(False, f"{label}: the watch ended by itself")
            else:
                took = 0.0
            check(rc == 1, f"{label}: exit status 1 after the failure (got {rc})")
            if case.endswith("silent"):
                # The README's 3 s, after the program's start, with a loaded machine's margin.
                check(rc is not None and ended < 8, f"{label}: said within the answer's time ({ended:.1f} s)")
        else:
            # From the watch's first line: a loaded machine may take seconds to start it.
            check(run.watching.wait(60), f"{label}: the watch starts")
            time.sleep(when)
            check(run.proc.poll() is None, f"{label}: the watch still runs at {when} s")
            took = run.terminate()
            check(took is not None and took <= STOP_S,
                  f"{label}: SIGTERM ends the watch within {STOP_S} s (took {took})")
            check(run.proc.returncode == 0, f"{label}: exit status 0 after SIGTERM (got {run.proc.returncode})")
        text = run.text()
        if expected:
            want = expected.format(port=server.port, peer=peer.port if peer else 0)
            check(want in text, f"{label}: says '{want}'\n{text}")
            check(text.count(want) == 1, f"{label}: says it once\n{text}")
            host = getattr(server, "host", "127.0.0.1")
            check(f"cam:***@{host}:{server.port}" in text, f"{label}: names the source, password hidden\n{text}")
        if case in ("rtsps-endless-headers", "rtsps-fua-endless"):
            # The fault came through TLS past the client's bound (headers 64 KiB, a picture 8 MiB).
            bound = 8 << 20 if case == "rtsps-fua-endless" else 64 << 10
            check(server.front.relayed > bound, f"{label}: the front sent {server.front.relayed} bytes over TLS")
        if case.startswith("rtsps-") and getattr(server, "front", None):
            # The name is sent in the handshake (SNI), an address is not.
            want_names = ["localhost"] if server.host == "localhost" else [None]
            check(server.front.names and set(server.front.names) == set(want_names),
                  f"{label}: the handshake names {want_names[0]} ({server.front.names[:3]})")
        if case in ("rtsps-other-ca", "rtsps-misnamed", "rtsps-misnamed-by-name", "https-other-ca",
                    "https-no-ca-file"):
            check(server.front.handshakes == 0 and server.front.refused >= 1,
                  f"{label}: the watch ended the handshake ({server.front.refused} refused)")
        if when != "self":
            check("stopped" in text.splitlines()[-1] if text.strip() else False,
                  f"{label}: the last line says the watch stopped\n{text}")
        check(SECRET not in text, f"{label}: the password is never shown\n{text}")
        # Only Qt/GStreamer would write lines other than the program's own to standard error.
        stray = [ln for ln in b"".join(run.err).decode("utf-8", "replace").splitlines()
                 if ln and not ln.startswith("TorvDetect:")]
        check(not stray, f"{label}: nothing on standard error but the program's message: {stray}")
        if peer:
            check(peer.connections == 0 and SECRET.encode() not in peer.seen,
                  f"{label}: the other port sees no request ({peer.connections} connections)")
        if case == "rtsp-session-timeout":
            keep_alives = [m for m, _ in server.after_play if m in ("GET_PARAMETER", "OPTIONS")]
            check(len(keep_alives) == 0,
                  f"{label}: no keep-alive within {when} s of a session of 8589936 s ({len(keep_alives)})")
        peak_mb = run.peak_kb / 1024
        if baseline_kb:
            check(run.peak_kb - baseline_kb <= BOUND_MB * 1024,
                  f"{label}: peak memory {peak_mb:.0f} MB within {BOUND_MB} MB of the waiting watch's "
                  f"{baseline_kb / 1024:.0f} MB")
        table.append((label, peak_mb, took))
        return run.peak_kb
    finally:
        server.close()
        if peer:
            peer.close()
        if os.path.exists(sources_file(env)):
            os.remove(sources_file(env))


def main():
    tmp = tempfile.mkdtemp(prefix="torv-hostile-")
    table = []
    try:
        prog, env = setup(tmp)
        os.makedirs(os.path.join(tmp, "certs"))
        CERTS.update(make_certificates(os.path.join(tmp, "certs")))
        # The size of a watch that has loaded everything and waits: the base of the bound.
        baseline = run_case(prog, env, "rtsp-silent", None, 2.0, None, table)
        for case, expected, when in CASES:
            if ONLY and case not in ONLY:
                continue
            run_case(prog, env, case, expected, when, baseline, table)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{'case':<36} {'peak RSS (MB)':>14} {'stop (s)':>9}")
    for label, peak, took in table:
        print(f"{label:<36} {peak:>14.0f} {'' if not took else f'{took:.2f}':>9}")


if __name__ == "__main__":
    t.run(main)
