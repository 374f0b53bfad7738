#!/bin/sh
# The running detector on the demo camera, video on and detection running, under Xvfb.
# Usage: bench/detector/run_detector_bench.sh [build-dir] [seconds]   (defaults: build 60)
set -eu
build=${1:-build}
seconds=${2:-60}
cmake --build "$build" --target bench_detector_window TorvDetect torv_assets >/dev/null
QT_QPA_PLATFORM=xcb exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    "$build/bench/detector/bench_detector_window" "$seconds"
