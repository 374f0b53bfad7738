#!/usr/bin/env python3
"""Synthesizes the alarm sound of Torv Detect as a 16-bit mono WAV file.

Three rising two-tone chirps with a soft attack and decay, about 2.4 seconds in all.
Usage: make_alarm.py out.wav
"""
import math
import struct
import sys
import wave

RATE = 44100


def tone(f0, f1, seconds, volume=0.6):
    """A chirp from f0 to f1 Hz with a short attack and an exponential decay, plus an octave."""
    n = int(RATE * seconds)
    out = []
    phase = 0.0
    for i in range(n):
        t = i / n
        f = f0 + (f1 - f0) * t
        phase += 2 * math.pi * f / RATE
        attack = min(1.0, i / (0.01 * RATE))
        decay = math.exp(-3.0 * t)
        s = math.sin(phase) + 0.35 * math.sin(2 * phase) + 0.15 * math.sin(3 * phase)
        out.append(volume * attack * decay * s / 1.5)
    return out


def silence(seconds):
    return [0.0] * int(RATE * seconds)


def main():
    samples = []
    for _ in range(3):
        samples += tone(740, 1180, 0.32)
        samples += silence(0.04)
        samples += tone(980, 1560, 0.32)
        samples += silence(0.12)
    with wave.open(sys.argv[1], "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(b"".join(struct.pack("<h", int(max(-1.0, min(1.0, s)) * 32767)) for s in samples))


if __name__ == "__main__":
    main()
