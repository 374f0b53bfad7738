#!/usr/bin/env bash
# Makes assets/program/Son/Torv.mp3, the alarm sound: synthesized by make_alarm.py, encoded with
# GStreamer's LAME encoder (gstreamer1.0-plugins-good), then checked by decoding it again. The
# mp3 is committed, so the build does not run this.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$here/../program/Son/Torv.mp3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_alarm.py" "$work/alarm.wav"
mkdir -p "$(dirname "$out")"
gst-launch-1.0 -q filesrc location="$work/alarm.wav" ! wavparse ! audioconvert ! audioresample \
  ! lamemp3enc target=bitrate bitrate=128 cbr=true ! xingmux ! id3v2mux ! filesink location="$work/Torv.mp3"
gst-launch-1.0 -q filesrc location="$work/Torv.mp3" ! decodebin ! fakesink
mv "$work/Torv.mp3" "$out"
echo "make_sound: $out"
