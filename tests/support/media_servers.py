"""Starting and stopping the test media servers from a Python test or benchmark.

  srv = media_servers.start("rtsp", "--still", "3", user="u", password="p")
  srv.url("h264"), srv.url("mjpeg")     rtsp://u:p@127.0.0.1:PORT/h264 ...
  media_servers.stop(srv)               SIGTERM, wait; answers the exit status
  srv = media_servers.restart(srv)      the same server again on the same port

  srv = media_servers.start("mjpeg", "--size", "640x480", "--moving")
  srv.url()                             http://127.0.0.1:PORT/stream.mjpg

The servers run on /usr/bin/python3 (they need GStreamer's GObject bindings) and die with the
process that started them.
"""
import os
import queue
import subprocess
import sys
import threading
from urllib.parse import quote

SUPPORT = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(SUPPORT, "..", "e2e"))
from e2e_support import start as start_process  # noqa: E402
from e2e_support import stop as stop_process  # noqa: E402

PYTHON_GI = "/usr/bin/python3"
SCRIPTS = {"rtsp": "rtsp_server.py", "mjpeg": "mjpeg_server.py"}


class Server:
    def __init__(self, kind, proc, port, args, user, password):
        self.kind, self.proc, self.port = kind, proc, port
        self.args, self.user, self.password = args, user, password

    def url(self, mount="h264", user=None, password=None, bare=False):
        """The stream's URL, with the server's credentials unless others are given or bare."""
        user = self.user if user is None else user
        password = self.password if password is None else password
        cred = f"{quote(user, safe='')}:{quote(password, safe='')}@" if user is not None and not bare else ""
        if self.kind == "rtsp":
            return f"rtsp://{cred}127.0.0.1:{self.port}/{mount}"
        return f"http://{cred}127.0.0.1:{self.port}/stream.mjpg"


def start(kind, *args, port=0, user=None, password=None, timeout=60):
    """Starts a server of kind "rtsp" or "mjpeg" with scene options args; waits until it listens."""
    cmd = [PYTHON_GI, os.path.join(SUPPORT, SCRIPTS[kind]), "--port", str(port), *args]
    if user is not None:
        cmd += ["--user", user, "--password", password]
    proc = start_process(cmd, stdout=subprocess.PIPE, text=True)
    lines = queue.Queue()

    def read():
        for line in proc.stdout:
            lines.put(line)
        lines.put(None)

    threading.Thread(target=read, daemon=True).start()
    try:
        first = lines.get(timeout=timeout)
    except queue.Empty:
        first = None
    if not first or not first.startswith("PORT "):
        stop_process(proc)
        raise RuntimeError(f"the {kind} server did not start (said {first!r})")
    return Server(kind, proc, int(first.split()[1]), args, user, password)


def stop(server, timeout=15):
    """Stops a server with SIGTERM (SIGKILL after timeout); answers its exit status."""
    stop_process(server.proc, timeout)
    return server.proc.returncode


def restart(server, timeout=60):
    """Stops a server if it runs, and starts it again on the same port with the same options."""
    stop(server)
    return start(server.kind, *server.args, port=server.port, user=server.user,
                 password=server.password, timeout=timeout)
