#!/usr/bin/env python3
"""A hostile camera on 127.0.0.1: an RTSP or HTTP server that answers with one scripted fault.

Used in-process (HostileServer(case)) by the sources tests, or run by hand:
    hostile_server.py --case http-endless-part [--peer-port Q] [--port-file F]
Behind a TLS front (tls_front.py), HostileServer(case, rtsp_scheme="rtsps") names rtsps:// in the
redirects it sends, as a camera that speaks TLS would.
Every connection, and every request line and header it received, is kept in `seen` (raw bytes),
so a test can tell whether a password reached this server.

Cases (CASES lists them):
  rtsp-silent, http-silent              accept, never answer
  rtsp-endless-headers, http-endless-headers
  rtsp-huge-length                      an answer announcing a 4 GiB body, then bytes without end
  http-huge-length                      a multipart part announcing 4 GiB, then bytes without end
  http-endless-part                     a part without length whose body never ends
  http-huge-picture                     a multipart stream of JPEG headers of 8192x8192
  http-stray-byte                       decodable 8192x8192 JPEG pictures, grey and white in turn,
                                        with a stray byte after APP0 (a decoder skips it)
  rtsp-audio-only                       a description with an audio stream only
  rtsp-fua-endless                      H.264: an FU-A fragment that never ends
  rtsp-rtp-endless                      RTP JPEG: a picture's packets without the marker bit
  rtsp-h264-huge-sps                    H.264 whose SPS (in the description and the stream) says
                                        8192x8192, before key frames
  rtsp-session-timeout                  Session timeout=8589936; counts the requests after PLAY
  {rtsp,http}-redirect-host             a redirect to a host under .invalid
  {rtsp,http}-redirect-port             a redirect to 127.0.0.1:peer-port (which asks for Basic)
  {rtsp,http}-redirect-self             a redirect to the same address, again and again
  http-ask-basic                        the peer of a redirect: 401 asking for Basic, forever
"""
import argparse
import base64
import os
import socket
import struct
import sys
import threading
import time

CASES = [
    "rtsp-silent", "http-silent", "rtsp-endless-headers", "http-endless-headers", "rtsp-huge-length",
    "http-huge-length", "http-endless-part", "http-huge-picture", "http-stray-byte", "rtsp-h264-huge-sps", "rtsp-audio-only", "rtsp-fua-endless",
    "rtsp-rtp-endless", "rtsp-session-timeout", "rtsp-redirect-host", "http-redirect-host",
    "rtsp-redirect-port", "http-redirect-port", "rtsp-redirect-self", "http-redirect-self", "http-ask-basic",
]
BOUNDARY = b"hostileboundary"
RATE = 16 * 1024 * 1024  # bytes a second of the endless cases: well past every bound in a second


def huge_jpeg_header(width=8192, height=8192):
    """SOI, a quantisation table, a baseline frame header of that size, EOI: the size is all a reader
    that checks before decoding needs."""
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + bytes([16] * 64)
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 17, 8, height, width, 3) + b"\x01\x22\x00\x02\x11\x00\x03\x11\x00"
    return b"\xff\xd8" + dqt + sof + b"\xff\xd9"


def gray_jpeg(width, height, bright, stray=True):
    """A baseline grayscale JPEG that decodes to one shade (mid grey, or near white when bright):
    every block's DC difference 0 after the first's, no AC (one-bit Huffman codes), so an
    8192x8192 picture takes 256 KiB. With stray, a byte that is no marker sits after APP0."""
    app0 = b"\xff\xe0" + struct.pack(">H", 16) + b"JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
    dqt = b"\xff\xdb" + struct.pack(">H", 67) + b"\x00" + bytes([1] * 64)
    sof = b"\xff\xc0" + struct.pack(">HBHHB", 11, 8, height, width, 1) + b"\x01\x11\x00"
    # DC: category 0 is '0', category 10 is '10'; AC: end of block is '0'.
    dht = (b"\xff\xc4" + struct.pack(">H", 2 + 17 + 2) + b"\x00" + bytes([1, 1] + [0] * 14) + b"\x00\x0a"
           + b"\xff\xc4" + struct.pack(">H", 2 + 17 + 1) + b"\x10" + bytes([1] + [0] * 15) + b"\x00")
    sos = b"\xff\xda" + struct.pack(">HB", 8, 1) + b"\x01\x00\x00\x3f\x00"
    blocks = (width // 8) * (height // 8)
    # The first block: its DC (1000 in category 10: +125 on every pixel, or 0), end of block.
    first = ("10" + format(1000, "010b") if bright else "0") + "0"
    bits = first + "0" * (2 * (blocks - 1))
    bits += "1" * (-len(bits) % 8)
    data = int(bits, 2).to_bytes(len(bits) // 8, "big").replace(b"\xff", b"\xff\x00")
    return b"\xff\xd8" + app0 + (b"\x00" if stray else b"") + dqt + sof + dht + sos + data + b"\xff\xd9"


def h264_huge_sps():
    """A baseline SPS of 8192x8192 (512x512 macroblocks), with its PPS."""
    bits = format(66, "08b") + "00000000" + format(40, "08b")
    ue = lambda v: "0" * ((v + 1).bit_length() - 1) + format(v + 1, "b")
    bits += ue(0) + ue(0) + ue(2) + ue(1) + "0" + ue(511) + ue(511) + "1" + "1" + "0" + "0" + "1"
    bits += "0" * (-len(bits) % 8)
    sps = b"\x67" + int(bits, 2).to_bytes(len(bits) // 8, "big")
    return sps, b"\x68\xce\x38\x80"


class HostileServer:
    def __init__(self, case, peer_port=None, port=0, rtsp_scheme="rtsp"):
        if case not in CASES:
            raise ValueError(case)
        self.case = case
        self.peer_port = peer_port
        self.rtsp_scheme = rtsp_scheme
        self.seen = bytearray()
        self.connections = 0
        self.after_play = []  # rtsp-session-timeout: the requests after PLAY (method, monotonic time)
        self._lock = threading.Lock()
        self._stopping = threading.Event()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind(("127.0.0.1", port))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self._clients = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def url(self, user=None, password=None):
        scheme = self.rtsp_scheme if self.case.startswith("rtsp") else "http"
        cred = f"{user}:{password}@" if user else ""
        path = "/live" if scheme == "rtsp" else "/video.mjpg"
        return f"{scheme}://{cred}127.0.0.1:{self.port}{path}"

    def close(self):
        self._stopping.set()
        self._thread.join()
        self._sock.close()
        for c in list(self._clients):
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            c.close()

    # --- plumbing

    def _accept(self):
        while not self._stopping.is_set():
            try:
                conn, _ = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            with self._lock:
                self.connections += 1
                self._clients.append(conn)
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        conn.settimeout(0.2)
        try:
            if self.case.endswith("silent"):
                while not self._stopping.is_set():
                    self._recv(conn)
                return
            if self.case.startswith("http"):
                self._http(conn)
            else:
                self._rtsp(conn)
        except (OSError, ConnectionError):
            pass

    def _recv(self, conn):
        try:
            data = conn.recv(65536)
        except socket.timeout:
            return b""
        if not data:
            raise ConnectionError("closed")
        with self._lock:
            self.seen += data
        return data

    def _read_request(self, conn, buf):
        """(head, rest): one request's line and headers; its body, if any, is not read."""
        while b"\r\n\r\n" not in buf:
            if self._stopping.is_set():
                raise ConnectionError("stopping")
            buf += self._recv(conn)
        head, _, rest = buf.partition(b"\r\n\r\n")
        return head.decode("latin-1"), rest

    def _endless(self, conn, chunk):
        """Sends chunk again and again at RATE until the peer goes or the server stops."""
        start, sent = time.monotonic(), 0
        while not self._stopping.is_set():
            conn.sendall(chunk)
            sent += len(chunk)
            ahead = sent / RATE - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)

    # --- HTTP

    def _http(self, conn):
        buf = b""
        while not self._stopping.is_set():
            head, buf = self._read_request(conn, buf)
            path = head.split(" ")[1] if " " in head else "/"
            c = self.case
            if c == "http-endless-headers":
                conn.sendall(b"HTTP/1.0 200 OK\r\n")
                self._endless(conn, b"X-Padding: " + b"a" * 1000 + b"\r\n")
            elif c == "http-huge-length":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY
                             + b"\r\n\r\n--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\nContent-Length: 4294967296\r\n\r\n")
                self._endless(conn, b"\xab" * 65536)
            elif c == "http-endless-part":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY
                             + b"\r\n\r\n--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\n\r\n\xff\xd8")
                self._endless(conn, b"\xab" * 65536)
            elif c == "http-huge-picture":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY
                             + b"\r\n\r\n")
                jpeg = huge_jpeg_header()
                while not self._stopping.is_set():
                    conn.sendall(b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\nContent-Length: "
                                 + str(len(jpeg)).encode() + b"\r\n\r\n" + jpeg + b"\r\n")
                    time.sleep(0.1)
            elif c == "http-stray-byte":
                conn.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=" + BOUNDARY
                             + b"\r\n\r\n")
                pictures = [gray_jpeg(8192, 8192, False), gray_jpeg(8192, 8192, True)]
                turn = 0
                while not self._stopping.is_set():
                    jpeg = pictures[turn % 2]
                    turn += 1
                    conn.sendall(b"--" + BOUNDARY + b"\r\nContent-Type: image/jpeg\r\nContent-Length: "
                                 + str(len(jpeg)).encode() + b"\r\n\r\n" + jpeg + b"\r\n")
                    time.sleep(0.2)
            elif c.startswith("http-redirect"):
                target = {"http-redirect-host": "http://camera.invalid/video.mjpg",
                          "http-redirect-port": f"http://127.0.0.1:{self.peer_port}/video.mjpg",
                          "http-redirect-self": path}[c]
                conn.sendall(f"HTTP/1.1 302 Found\r\nLocation: {target}\r\nContent-Length: 0\r\n\r\n".encode())
                continue
            elif c == "http-ask-basic":
                conn.sendall(b"HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"cam\"\r\n"
                             b"Content-Length: 0\r\n\r\n")
                continue
            return

    # --- RTSP

    def _answer(self, conn, cseq, status="200 OK", headers=(), body=b""):
        lines = [f"RTSP/1.0 {status}", f"CSeq: {cseq}", *headers]
        if body:
            lines.append(f"Content-Length: {len(body)}")
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)

    def _rtsp(self, conn):
        buf = b""
        playing = False
        while not self._stopping.is_set():
            head, buf = self._read_request(conn, buf)
            lines = head.split("\r\n")
            method, uri = (lines[0].split(" ") + ["", ""])[:2]
            cseq = next((ln.split(":", 1)[1].strip() for ln in lines if ln.lower().startswith("cseq:")), "0")
            if playing:
                with self._lock:
                    self.after_play.append((method, time.monotonic()))
            c = self.case
            if c == "rtsp-endless-headers":
                conn.sendall(f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\n".encode())
                self._endless(conn, b"X-Padding: " + b"a" * 1000 + b"\r\n")
                return
            if c == "rtsp-huge-length":
                conn.sendall(f"RTSP/1.0 200 OK\r\nCSeq: {cseq}\r\nContent-Length: 4294967296\r\n\r\n".encode())
                self._endless(conn, b"\xab" * 65536)
                return
            if c.startswith("rtsp-redirect") and method in ("OPTIONS", "DESCRIBE"):
                scheme = self.rtsp_scheme
                target = {"rtsp-redirect-host": f"{scheme}://camera.invalid/live",
                          "rtsp-redirect-port": f"{scheme}://127.0.0.1:{self.peer_port}/live",
                          "rtsp-redirect-self": uri}[c]
                self._answer(conn, cseq, "302 Moved Temporarily", [f"Location: {target}"])
                continue
            if method == "OPTIONS":
                self._answer(conn, cseq, headers=["Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER"])
            elif method == "DESCRIBE":
                if c == "rtsp-audio-only":
                    media = "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track1\r\n"
                elif c == "rtsp-rtp-endless":
                    media = "m=video 0 RTP/AVP 26\r\na=control:track1\r\n"
                elif c == "rtsp-h264-huge-sps":
                    sps, pps = h264_huge_sps()
                    sets = base64.b64encode(sps).decode() + "," + base64.b64encode(pps).decode()
                    media = ("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                             f"a=fmtp:96 packetization-mode=1;sprop-parameter-sets={sets}\r\na=control:track1\r\n")
                else:
                    media = ("m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                             "a=fmtp:96 packetization-mode=1\r\na=control:track1\r\n")
                sdp = ("v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=hostile\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\n"
                       "a=control:*\r\n" + media).encode()
                self._answer(conn, cseq, headers=["Content-Type: application/sdp",
                                                  f"Content-Base: {uri.rstrip('/')}/"], body=sdp)
            elif method == "SETUP":
                timeout = 8589936 if c == "rtsp-session-timeout" else 60
                self._answer(conn, cseq, headers=[f"Session: 4711;timeout={timeout}",
                                                  "Transport: RTP/AVP/TCP;unicast;interleaved=0-1"])
            elif method == "PLAY":
                self._answer(conn, cseq, headers=["Session: 4711"])
                playing = True
                if c == "rtsp-fua-endless":
                    threading.Thread(target=self._fragments, args=(conn, 96, True), daemon=True).start()
                elif c == "rtsp-rtp-endless":
                    threading.Thread(target=self._fragments, args=(conn, 26, False), daemon=True).start()
                elif c == "rtsp-h264-huge-sps":
                    threading.Thread(target=self._huge_sps_pictures, args=(conn,), daemon=True).start()
            else:
                self._answer(conn, cseq, headers=["Session: 4711"])

    def _huge_sps_pictures(self, conn):
        """Key frames of 8192x8192: the SPS and PPS, then an IDR slice (its first macroblock), 5 a second."""
        sps, pps = h264_huge_sps()
        idr = b"\x65\x88\x84\x00\x33\xff\x80"
        seq, ts = 0, 0
        try:
            while not self._stopping.is_set():
                for nal, marker in ((sps, False), (pps, False), (idr, True)):
                    rtp = struct.pack(">BBHII", 0x80, 96 | (0x80 if marker else 0), seq & 0xFFFF, ts, 0x51CE)
                    conn.sendall(b"$\x00" + struct.pack(">H", len(rtp) + len(nal)) + rtp + nal)
                    seq += 1
                ts += 18000
                time.sleep(0.2)
        except OSError:
            pass

    def _fragments(self, conn, pt, h264):
        """RTP packets of one picture that never ends (no marker bit, one time stamp)."""
        seq, offset = 0, 0
        start, sent = time.monotonic(), 0
        try:
            while not self._stopping.is_set():
                rtp = struct.pack(">BBHII", 0x80, pt, seq & 0xFFFF, 1234, 0x51CE)
                if h264:
                    payload = bytes([0x7C, 0x85 if seq == 0 else 0x05]) + b"\x88" * 1400
                else:
                    payload = struct.pack(">I", offset & 0xFFFFFF) + bytes([1, 50, 40, 30]) + b"\x88" * 1400
                    offset += 1400
                packet = rtp + payload
                conn.sendall(b"$\x00" + struct.pack(">H", len(packet)) + packet)
                seq += 1
                sent += len(packet)
                ahead = sent / RATE - (time.monotonic() - start)
                if ahead > 0:
                    time.sleep(ahead)
        except OSError:
            pass


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--case", required=True, choices=CASES)
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--peer-port", type=int)
    ap.add_argument("--port-file")
    a = ap.parse_args()
    server = HostileServer(a.case, a.peer_port, a.port)
    if a.port_file:
        with open(a.port_file + ".tmp", "w") as f:
            f.write(str(server.port))
        os.replace(a.port_file + ".tmp", a.port_file)
    print(server.url(), flush=True)
    try:
        while True:
            time.sleep(3600)
    except KeyboardInterrupt:
        server.close()


if __name__ == "__main__":
    sys.exit(main())
