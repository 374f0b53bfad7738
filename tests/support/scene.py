"""The scene the test servers and the test clip show: a white box on a dark grey room.

Timeline, in seconds from the first frame of each stream (every client connection, every
reconnection after a server restart, and the start of the clip, begins again at 0):

  0 .. still                  the box stands still at the left (position A)
  still .. still+move         the box moves at a constant speed from A to the right (position B)
  still+move ..               the box stands still at B (for ever on a stream; for --after
                              seconds at the end of a clip)

With --repeat the scene is periodic: after --after seconds at B the box moves back to A in
--move seconds, and the whole cycle (still + move + after + move) starts again; a clip made
with --repeat loops without a jump. With --moving the box never stops: it goes from A to B
and back, --move seconds for each crossing (what the benchmark uses).

Frame n of a stream is shown at time n / fps, so "still" is pixel-still: a still frame is the
same bytes every time (only a lossy encoder adds its own noise). The box is a quarter of the
picture's height (60 x 60 at 320 x 240), centred vertically; the room has a few fixed grey
blocks above and below the box's path, so a decoder's picture is not a flat colour.
"""
import argparse

WHITE = 235
ROOM = 48


class Scene:
    def __init__(self, width=320, height=240, fps=30, still=5.0, move=4.0, after=5.0,
                 repeat=False, moving=False):
        if width % 8 or height % 8 or width < 64 or height < 48:
            raise ValueError("width and height must be multiples of 8, at least 64 x 48")
        if fps <= 0 or move <= 0 or still < 0 or after < 0:
            raise ValueError("fps and --move must be positive, --still and --after not negative")
        self.width, self.height, self.fps = width, height, fps
        self.still, self.move, self.after = still, move, after
        self.repeat, self.moving = repeat, moving
        self.box = height // 4
        self.left = width // 10
        self.right = width - width // 10 - self.box
        self.top = (height - self.box) // 2
        self._room_rows = self._draw_room()
        # I420: chroma planes are neutral grey everywhere.
        self._chroma = bytes([128]) * (width * height // 2)

    def _draw_room(self):
        """Rows of the empty room (luma), with fixed blocks above and below the box's path."""
        w, h = self.width, self.height
        rows = []
        for y in range(h):
            row = bytearray([ROOM]) * w
            in_top = h // 12 <= y < h // 12 + h // 8
            in_bottom = h - h // 12 - h // 8 <= y < h - h // 12
            if in_top or in_bottom:
                # Five blocks of different greys, one tenth of the width each, evenly spread.
                for i in range(5):
                    x0 = w // 20 + i * (w // 5)
                    shade = 80 + 30 * ((i + (1 if in_bottom else 0)) % 5)
                    row[x0 : x0 + w // 10] = bytes([shade]) * (w // 10)
            rows.append(bytes(row))
        return rows

    def period(self):
        """Length of one cycle of a periodic scene, in seconds (None when not periodic)."""
        if self.moving:
            return 2 * self.move
        if self.repeat:
            return self.still + self.move + self.after + self.move
        return None

    def clip_seconds(self):
        """Length of a clip of this scene: one cycle, or still + move + after."""
        return self.period() or (self.still + self.move + self.after)

    def box_x(self, t):
        """Left edge of the box at time t (seconds from the start of the stream)."""
        span = self.right - self.left
        if self.moving:
            p = t % (2 * self.move)
            f = p / self.move if p < self.move else 2 - p / self.move
            return self.left + round(span * f)
        if self.repeat:
            t = t % self.period()
        if t < self.still:
            return self.left
        t -= self.still
        if t < self.move:
            return self.left + round(span * t / self.move)
        if not self.repeat:
            return self.right
        t -= self.move
        if t < self.after:
            return self.right
        t -= self.after
        return self.right - round(span * t / self.move)

    def frame_x(self, n):
        return self.box_x(n / self.fps)

    def i420(self, x):
        """One I420 frame with the box's left edge at x."""
        rows = self._room_rows
        b, top = self.box, self.top
        band = rows[top][:x] + bytes([WHITE]) * b + rows[top][x + b :]
        luma = b"".join(rows[:top]) + band * b + b"".join(rows[top + b :])
        return luma + self._chroma


def add_arguments(ap, width=320, height=240):
    ap.add_argument("--size", default=f"{width}x{height}", help="WIDTHxHEIGHT (default %(default)s)")
    ap.add_argument("--fps", type=int, default=30, help="frames a second (default 30)")
    ap.add_argument("--still", type=float, default=5.0,
                    help="seconds the box stands still at the start (default 5)")
    ap.add_argument("--move", type=float, default=4.0,
                    help="seconds the box takes to cross the picture (default 4)")
    ap.add_argument("--after", type=float, default=5.0,
                    help="seconds still at the end of a clip, or before moving back with --repeat")
    ap.add_argument("--repeat", action="store_true", help="move back and start again, for ever")
    ap.add_argument("--moving", action="store_true", help="the box never stops (benchmarks)")


def from_arguments(a):
    try:
        w, h = (int(v) for v in a.size.lower().split("x"))
    except ValueError:
        raise SystemExit(f"--size: expected WIDTHxHEIGHT, got {a.size!r}")
    try:
        return Scene(w, h, a.fps, a.still, a.move, a.after, a.repeat, a.moving)
    except ValueError as e:
        raise SystemExit(str(e))


if __name__ == "__main__":
    # Prints where the box is, second by second: a quick look at a timeline.
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    add_arguments(ap)
    ap.add_argument("--seconds", type=float, default=15)
    a = ap.parse_args()
    s = from_arguments(a)
    t = 0.0
    while t <= a.seconds:
        print(f"{t:6.2f} s  box x={s.box_x(t)}")
        t += 0.5
