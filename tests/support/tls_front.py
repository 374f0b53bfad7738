#!/usr/bin/env python3
"""A TLS front for the test servers, on 127.0.0.1: rtsps:// in front of a plain RTSP server.

    certs = make_certificates(folder)     a throwaway CA, another CA, and certificates
    front = TlsFront(plain_port, certs["server"], certs["key"])
    f"rtsps://127.0.0.1:{front.port}/..."  what the plain server serves, over TLS
    front.close()

Each connection is accepted, its TLS handshake done (5 s at most), then relayed both ways to
127.0.0.1:plain_port, by one thread of its own that alone uses the TLS session (an OpenSSL
session is not for two threads at once). A handshake that fails (the client refused the
certificate, say) is counted in `refused`; `handshakes` counts the ones that succeeded, and
`relayed` the bytes written to the TLS clients; `names` holds the server names the clients
asked for (SNI).

make_certificates(folder) writes, with openssl, for two days:
  ca.pem / ca.key         the CA the tests trust (CaFile)
  other.pem               another CA, which signed nothing the front shows
  server.pem / server.key signed by ca, naming 127.0.0.1 (and localhost)
  stranger.pem            signed by other, naming 127.0.0.1 (key: server.key)
  misnamed.pem            signed by ca, naming camera.example only (key: server.key)
"""
import os
import select
import socket
import ssl
import subprocess
import threading


def make_certificates(folder):
    def run(*args):
        subprocess.run(["openssl"] + list(args), check=True, capture_output=True, cwd=folder)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    for ca in ("ca", "other"):
        run("req", "-x509", *ec, "-keyout", ca + ".key", "-out", ca + ".pem", "-days", "2", "-subj", "/CN=" + ca)
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    for name, ca, san in (("server", "ca", "IP:127.0.0.1,DNS:localhost"), ("stranger", "other", "IP:127.0.0.1"),
                          ("misnamed", "ca", "DNS:camera.example")):
        with open(os.path.join(folder, name + ".ext"), "w") as f:
            f.write(f"subjectAltName={san}\n")
        run("x509", "-req", "-in", "server.csr", "-CA", ca + ".pem", "-CAkey", ca + ".key", "-CAcreateserial",
            "-out", name + ".pem", "-days", "2", "-extfile", name + ".ext")
    return {n: os.path.join(folder, n + ".pem") for n in ("ca", "other", "server", "stranger", "misnamed")} | \
        {"key": os.path.join(folder, "server.key")}


class TlsFront:
    MAX_PENDING = 1 << 20  # bytes from the plain server not yet written to the client

    def __init__(self, target_port, certfile, keyfile):
        self.target_port = target_port
        self.handshakes = 0
        self.refused = 0
        self.relayed = 0
        self.names = []
        self._context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self._context.load_cert_chain(certfile, keyfile)
        self._context.sni_callback = lambda _sock, name, _context: self.names.append(name)
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._threads = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def close(self):
        self._stopping.set()
        self._thread.join()
        self._sock.close()
        for t in list(self._threads):
            t.join(timeout=5)

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            t = threading.Thread(target=self._serve, args=(conn,), daemon=True)
            with self._lock:
                self._threads.append(t)
            t.start()

    def _serve(self, conn):
        conn.settimeout(5)
        try:
            tls = self._context.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            with self._lock:
                self.refused += 1
            conn.close()
            return
        with self._lock:
            self.handshakes += 1
        try:
            plain = socket.create_connection(("127.0.0.1", self.target_port), timeout=5)
        except OSError:
            tls.close()
            return
        try:
            self._relay(tls, plain)
        except (OSError, ValueError):
            pass
        finally:
            for s in (tls, plain):
                try:
                    s.close()
                except OSError:
                    pass

    def _relay(self, tls, plain):
        tls.setblocking(False)
        plain.setblocking(False)
        to_client = b""  # from the plain server, for the TLS client
        to_server = b""  # from the TLS client, for the plain server
        while not self._stopping.is_set():
            reads = []
            if len(to_client) < self.MAX_PENDING:
                reads.append(plain)
            if len(to_server) < self.MAX_PENDING and not tls.pending():
                reads.append(tls)
            writes = ([tls] if to_client else []) + ([plain] if to_server else [])
            ready_r, ready_w, _ = select.select(reads, writes, [], 0 if tls.pending() else 0.2)
            if tls.pending() or tls in ready_r:
                try:
                    data = tls.recv(65536)
                    if not data:
                        return
                    to_server += data
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    pass
            if plain in ready_r:
                try:
                    data = plain.recv(65536)
                    if not data:
                        return
                    to_client += data
                except BlockingIOError:
                    pass
            if to_client:
                try:
                    # The same first bytes again after a wait: what a TLS write asks of its retry.
                    sent = tls.send(to_client[:16384])
                    to_client = to_client[sent:]
                    with self._lock:
                        self.relayed += sent
                except (ssl.SSLWantReadError, ssl.SSLWantWriteError):
                    pass
            if to_server:
                try:
                    to_server = to_server[plain.send(to_server):]
                except BlockingIOError:
                    pass
